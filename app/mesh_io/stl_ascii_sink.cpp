// The streamed ASCII STL writer.
#include "mesh_io/stl_ascii_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cuvec3f.hpp"
#include "mesh_io/chunk_writer.hpp"
#include "mesh_io/format_float.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

constexpr char stl_header[] = "solid levelset\n";
constexpr char stl_footer[] = "endsolid levelset\n";
constexpr char facet_open[] = "facet normal ";
constexpr char loop_open[] = "\touter loop\n";
constexpr char vertex_open[] = "\t\tvertex ";
constexpr char facet_close[] = "\tendloop\nendfacet\n";

// The array size includes the closing zero byte, which must not reach the file: "facet normal " is
// an array of 14 and counts 13.
template <size_t N>
constexpr size_t litlen(const char (&)[N])
{
    return N - 1;
}

// Three numbers, two blanks and a line feed.
constexpr size_t triple_max = 3 * stl_floatchars_max + 3;
// The upper bound for one facet: a normal and three vertices make four triples, and the fixed text
// around them adds 70 bytes. Any change to the text in format_facets must be matched here, or a
// chunk could outgrow its buffer.
constexpr size_t facet_max = litlen(facet_open) + triple_max + litlen(loop_open) +
                             3 * (litlen(vertex_open) + triple_max) + litlen(facet_close);

// Each put function returns the position after its text, so calls chain and the next one carries
// on there.
inline char* put_triple(char* p, float x, float y, float z)
{
    p = put_float_g6(p, x);
    *p++ = ' ';
    p = put_float_g6(p, y);
    *p++ = ' ';
    p = put_float_g6(p, z);
    *p++ = '\n';
    return p;
}

inline char* put_literal(char* p, const char* s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

// Formats triangles [first, last) of d into out (room for facet_max bytes
// per triangle and float_g6_slack more) and returns the number of bytes.
size_t format_facets(char* out, const float* d, int64_t first, int64_t last)
{
    char* p = out;
    for (int64_t i = first; i < last; ++i) {
        const float* t = d + floats_per_triangle * i;
        const triangle tri(cuvec3f(t[0], t[1], t[2]), cuvec3f(t[3], t[4], t[5]), cuvec3f(t[6], t[7], t[8]));
        // The normal is worked out from the corners in their stored order, so the winding sets its
        // direction.
        const cuvec3f n = tri.normal();
        p = put_literal(p, facet_open, litlen(facet_open));
        p = put_triple(p, n.x, n.y, n.z);
        p = put_literal(p, loop_open, litlen(loop_open));
        for (int v = 0; v < 3; ++v) {
            p = put_literal(p, vertex_open, litlen(vertex_open));
            p = put_triple(p, t[3 * v], t[3 * v + 1], t[3 * v + 2]);
        }
        p = put_literal(p, facet_close, litlen(facet_close));
    }
    // Numbers vary in width, so the real length is returned and is normally below the bound.
    return size_t(p - out);
}

// About a megabyte of text per chunk: large writes, and enough chunks to keep
// every thread busy on meshes of a few thousand triangles and up.
constexpr int64_t chunk_facets = 4096;
// The slack is added once per chunk, not per facet, which is the room format_facets asks for.
constexpr size_t chunk_bytes = size_t(chunk_facets) * facet_max + float_g6_slack;

} // namespace

std::string stl_ascii_header() { return std::string(stl_header, litlen(stl_header)); }
std::string stl_ascii_footer() { return std::string(stl_footer, litlen(stl_footer)); }

int stl_ascii_write_facets(byte_sink& out, const mesh_block& block, int nthreads)
{
    return write_triangle_chunks(out, block.tris, block.ntri, chunk_facets, chunk_bytes, nthreads, format_facets);
}

bool stl_ascii_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    // Failing to create the file and failing to write the header end alike. The code is read
    // before abort, and open_ stays false.
    if (!out_.open(path) || !out_.write(stl_header, litlen(stl_header))) {
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool stl_ascii_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "STL", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    // An empty block is a success and adds nothing, so a mesh without triangles still gives a file
    // with header and footer.
    if (block.ntri <= 0) return true;
    const int err = stl_ascii_write_facets(out_, block, nthreads_);
    if (err != 0) {
        out_.abort();
        return fail_file(path_, err);
    }
    return true;
}

bool stl_ascii_sink::finish()
{
    if (!ready(path_, open_, "STL")) return false;
    // Cleared first, so the sink counts as closed even if the footer or the commit fails.
    open_ = false;
    // The footer has to be in place before the commit, and a failed footer skips the commit.
    if (!out_.write(stl_footer, litlen(stl_footer)) || !out_.commit()) {
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    return true;
}

} // namespace qorcuda::fractallevelset
