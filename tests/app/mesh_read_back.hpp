// Reading a mesh file of any format back into triangles, for tests that
// compare formats: ASCII STL (6 digits), binary STL, PLY, OBJ and 3MF
// (exact), and for the welded formats also their vertices and faces.
#ifndef QORCU_TESTS_MESH_READ_BACK_HPP
#define QORCU_TESTS_MESH_READ_BACK_HPP

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/mesh_file_fixture.hpp"
#include "mesh_io/mesh_formats.hpp"

namespace qorcuda::fractallevelset {

// Cases over formats show by name in test listings.
inline void PrintTo(mesh_format f, std::ostream* os) { *os << mesh_format_name(f); }

} // namespace qorcuda::fractallevelset

namespace meshfile {

// Result of reading one file. The number lists are flat, so vertex k starts at vertices[3k], face
// k at faces[3k] and triangle k at tris[9k]. Formats that store no shared vertices leave vertices
// and faces empty.
struct read_mesh {
    bool ok = false;
    std::string why;              // when not ok
    std::vector<float> vertices;  // welded formats: 3 floats each
    std::vector<int64_t> faces;   // welded formats: 3 numbers each, from 0
    std::vector<float> tris;      // every format: 9 floats each
};

// Leaves ok at its default of false and every list empty, so nothing half read reaches a
// comparison.
inline read_mesh read_failed(const std::string& why)
{
    read_mesh m;
    m.why = why;
    return m;
}

// One entry of a zip archive; `found` false when it has none of that name.
inline std::string zip_entry(const fs::path& archive, const char* name, bool* found)
{
    *found = false;
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (za == nullptr) return "";
    std::string text;
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name, 0);
        if (f != nullptr) {
            // The buffer takes the uncompressed size from the entry's stat, and found turns true
            // only if that many bytes arrive. An empty entry therefore counts as found, while a
            // short read does not, whatever text is returned.
            text.resize(size_t(st.size));
            *found = zip_fread(f, text.data(), st.size) == zip_int64_t(st.size);
            zip_fclose(f);
        }
    }
    // Closed after the entry's own handle, on every path once the archive is open.
    zip_close(za);
    return text;
}

namespace detail {

// The value of attribute `name` ("x=\"") after `at` in `s`.
inline const char* attribute(const std::string& s, size_t at, const char* name)
{
    // The result points into s just past the opening quote, ready for strtof or strtoll, which
    // stop at the closing quote. It is valid only while s lives unchanged.
    const size_t p = s.find(name, at);
    return p == std::string::npos ? nullptr : s.c_str() + p + std::strlen(name);
}

// Expands the indexed faces into plain corners, so welded formats can be compared with STL. Each f
// is one corner, not a whole face: f = 2 copies vertices[6] to vertices[8].
inline void triangles_of(read_mesh& m)
{
    for (int64_t f : m.faces) {
        // With 9 floats (3 vertices), f = 3 gives 11 >= 9 and is refused. The negative test also
        // catches an OBJ index of 0, which has become -1 by now.
        if (f < 0 || size_t(3 * f + 2) >= m.vertices.size()) {
            m.ok = false;
            m.why = "a face names vertex " + std::to_string(f) + ", which does not exist";
            return;
        }
        m.tris.insert(m.tris.end(), &m.vertices[size_t(3 * f)], &m.vertices[size_t(3 * f)] + 3);
    }
}

} // namespace detail

// Starts from ok = true, which a failed check takes back. Structural failures return an empty mesh
// through read_failed; a bad face number keeps the vertices and faces already read.
inline read_mesh read_back(qorcuda::fractallevelset::mesh_format f, const fs::path& path)
{
    using qorcuda::fractallevelset::mesh_format;
    read_mesh m;
    m.ok = true;
    switch (f) {
    case mesh_format::stl: {
        const std::string text = read_file(path);
        for (size_t at = text.find("vertex "); at != std::string::npos; at = text.find("vertex ", at + 1)) {
            const char* p = text.c_str() + at + 7;
            // strtof moves p past each number, so the three calls walk along x, y and z.
            for (int k = 0; k < 3; ++k) m.tris.push_back(std::strtof(p, const_cast<char**>(&p)));
        }
        break;
    }
    case mesh_format::stlbinary: {
        const std::string text = read_file(path);
        uint32_t n = 0;
        if (text.size() < 84) return read_failed("shorter than the header");
        std::memcpy(&n, text.data() + 80, 4);
        // Demanding the exact size before the copies keeps them inside the text and also catches
        // trailing bytes.
        if (text.size() != 84 + 50 * size_t(n)) return read_failed("the size does not match the count");
        m.tris.resize(9 * size_t(n));
        // A record is 50 bytes: a 12-byte normal, 36 bytes of corners and 2 more bytes. Triangle 1
        // has its corners at 84 + 50 + 12 = 146. memcpy is used because such offsets need not be
        // aligned for floats.
        for (uint32_t t = 0; t < n; ++t) std::memcpy(&m.tris[9 * size_t(t)], text.data() + 84 + 50 * size_t(t) + 12, 36);
        break;
    }
    case mesh_format::ply: {
        const std::string text = read_file(path);
        const size_t end = text.find("end_header\n");
        if (end == std::string::npos) return read_failed("no end_header");
        const long nv = std::atol(text.c_str() + text.find("element vertex ") + 15);
        const long nf = std::atol(text.c_str() + text.find("element face ") + 13);
        const char* body = text.c_str() + end + 11;
        // Vertices take 12 bytes and faces 13, a leading byte and three 32-bit indices. With 4
        // vertices and 2 faces, 48 + 26 = 74 bytes must follow the header.
        if (text.size() != end + 11 + 12 * size_t(nv) + 13 * size_t(nf)) return read_failed("the size does not match");
        m.vertices.resize(3 * size_t(nv));
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (nv > 0) std::memcpy(m.vertices.data(), body, 12 * size_t(nv));
        for (long i = 0; i < nf; ++i) {
            int32_t v[3];
            std::memcpy(v, body + 12 * nv + 13 * i + 1, 12);
            m.faces.insert(m.faces.end(), v, v + 3);
        }
        detail::triangles_of(m);
        break;
    }
    case mesh_format::obj: {
        const std::string text = read_file(path);
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            // A last line without a newline is still read, and the loop then ends.
            if (nl == std::string::npos) nl = text.size();
            const std::string line = text.substr(at, nl - at);
            at = nl + 1;
            const char* p = line.c_str() + 2;
            if (line.rfind("v ", 0) == 0) {
                for (int k = 0; k < 3; ++k) m.vertices.push_back(std::strtof(p, const_cast<char**>(&p)));
            } else if (line.rfind("f ", 0) == 0) {
                // OBJ counts vertices from 1, so "f 1 2 3" is stored as 0, 1, 2.
                for (int k = 0; k < 3; ++k) m.faces.push_back(std::strtoll(p, const_cast<char**>(&p), 10) - 1);
            }
        }
        detail::triangles_of(m);
        break;
    }
    case mesh_format::threemf: {
        bool found = false;
        const std::string s = zip_entry(path, "3D/3dmodel.model", &found);
        if (!found) return read_failed("no 3D/3dmodel.model in the archive");
        // The space after the tag name keeps the enclosing <vertices> element from matching, as it
        // does for <triangles> below. Indices here already count from 0 and are stored as they
        // are.
        for (size_t at = s.find("<vertex "); at != std::string::npos; at = s.find("<vertex ", at + 1))
            for (const char* a : {"x=\"", "y=\"", "z=\""}) m.vertices.push_back(std::strtof(detail::attribute(s, at, a), nullptr));
        for (size_t at = s.find("<triangle "); at != std::string::npos; at = s.find("<triangle ", at + 1))
            for (const char* a : {"v1=\"", "v2=\"", "v3=\""})
                m.faces.push_back(std::strtoll(detail::attribute(s, at, a), nullptr, 10));
        detail::triangles_of(m);
        break;
    }
    }
    return m;
}

// True for the formats whose case in read_back fills vertices and faces and then calls
// triangles_of; the two must be kept in step.
inline bool welded_format(qorcuda::fractallevelset::mesh_format f)
{
    using qorcuda::fractallevelset::mesh_format;
    return f == mesh_format::ply || f == mesh_format::obj || f == mesh_format::threemf;
}

} // namespace meshfile

#endif
