// Welded binary PLY written block by block: binary little-endian, element
// `vertex` with float x y z and element `face` with `list uchar int
// vertex_indices`, the faces keeping the triangles' winding.
//
// Welding (mesh_io/mesh_welder.hpp): corners with one vertex id are one
// vertex (for blocks without ids: bit-identical coordinates), numbered in
// the order of their first appearance in a written face. A triangle two or
// three of whose corners weld onto one vertex, or a later copy of a face of
// three sample points, is left out of the PLY and counted
// (dropped_triangles), and so is a vertex that only such triangles use. STL
// keeps them. Streamed: memory follows the block, not the mesh.
//
// The header's counts are known only at the end, so the vertices go to the
// target's temporary after room kept for the header, the faces to a second
// temporary beside it; finish copies the faces after the vertices and
// writes the header. A device or pipe as target is refused when opening.
// Indices are 32-bit signed: more than 2^31 - 1 vertices fails the sink.
#ifndef QORCUFRACLS_PLY_HPP
#define QORCUFRACLS_PLY_HPP

#include <cstdint>
#include <string>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/output_file.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/welded_sink.hpp"

namespace qorcuda::fractallevelset {

// Bytes of one vertex (three floats) and of one face (the count byte 3 and
// three 32-bit indices).
constexpr int ply_vertex_bytes = 12;
constexpr int ply_face_bytes = 13;

// The header for these counts; always ply_header_size() bytes (a comment
// line is padded), so the room for it can be kept before they are known.
std::string ply_header(int64_t nvertices, int64_t nfaces);
size_t ply_header_size();

// The line of the PLY writer's vertex limit, for the file at `path` (its
// block limit: welded_sink.hpp).
std::string ply_vertex_limit_line(const std::string& path);

// Numbers and appends the new vertices of the block `w` welded last to
// `vertices`, and its kept faces to `faces` (nthreads as for the sink),
// the coordinates through `scale` when given and on.
// Returns 0 or the reason of the failure (see outputfile::error).
int ply_write_welded(outputfile& vertices, outputfile& faces, mesh_welder& w, int nthreads,
                     const mesh_scale* scale = nullptr);

class ply_sink : public welded_file_sink {
public:
    // nthreads: threads that write, 0 for one per usable CPU (at most 8).
    // Welding runs on the whole CPU pool.
    explicit ply_sink(int nthreads = 0) : nthreads_(nthreads) {}

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    bool add_vertices(const float* xyz, int64_t n) override;
    bool add_faces(const int32_t* v, int64_t n) override;

    int64_t vertices() const { return welder_.vertices() + added_vertices_; }
    int64_t faces() const { return welder_.faces() + added_faces_; }
    int64_t dropped_triangles() const override { return welder_.dropped_triangles(); }

    // The most vertices a file may take: 2^31 - 1 unless lowered below.
    static uint64_t vertex_limit();
    // For tests: lowers the limit (0 restores the format's own).
    static void set_vertex_limit_for_tests(uint64_t limit);

private:
    bool weld_and_write(const mesh_block& block);
    bool weld(const mesh_block& block) override;
    void drop_files() override;
    bool fail_here(int code);

    outputfile out_;    // header room, then the vertices
    outputfile faces_;  // the faces, until finish
    std::string path_;
    int nthreads_;
    bool open_ = false;
    mesh_welder welder_;
    int64_t added_vertices_ = 0, added_faces_ = 0;  // by add_vertices and add_faces
};

} // namespace qorcuda::fractallevelset

#endif
