// Welded binary PLY written block by block: binary little-endian, element
// `vertex` with float x y z and element `face` with `list uchar int
// vertex_indices`, the faces keeping the triangles' winding.
//
// Welding: vertices whose coordinates are bit-identical are one vertex,
// numbered in the order of their first appearance in a written face. Edge points of the mesh
// are computed bit-identically by every cell that shares them, so a closed
// level set gives a closed indexed surface. A triangle two or three of whose
// corners weld onto one vertex has no area and no use in an indexed mesh;
// it is left out of the PLY and counted (dropped_triangles), and so is a
// vertex that only such triangles use. STL keeps them.
//
// Streamed: a block's vertices are welded among themselves and with the
// vertices of the previous block that lay on its shared plane (zshared, or
// within a few ulps of it: points interpolated on an edge in the plane may
// round off it); nothing else is remembered, so memory follows the block,
// not the mesh.
//
// The header's counts are known only at the end, so the vertices go to the
// target's temporary after room kept for the header, the faces to a second
// temporary beside it; finish copies the faces after the vertices and
// writes the header. A device or pipe as target is refused when opening.
// Indices are 32-bit signed: more than 2^31 - 1 vertices fails the sink.
#ifndef QORCUFRACLS_PLY_HPP
#define QORCUFRACLS_PLY_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorcufracls_meshformats.hpp"
#include "qorcufracls_outputfile.hpp"

namespace qorcuda {
namespace fractallevelset {

class ply_sink : public mesh_file_sink {
public:
    // nthreads: threads that write, 0 for one per usable CPU (at most 8).
    // Welding runs on the whole CPU pool.
    explicit ply_sink(int nthreads = 0) : nthreads_(nthreads) {}

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;

    int64_t vertices() const { return nvertices_; }
    int64_t faces() const { return nfaces_; }
    int64_t dropped_triangles() const override { return ndropped_; }

    // The most vertices a file may take: 2^31 - 1 unless lowered below.
    static uint64_t vertex_limit();
    // For tests: lowers the limit (0 restores the format's own).
    static void set_vertex_limit_for_tests(uint64_t limit);

    // A vertex by the bit patterns of its coordinates.
    struct vertex_key {
        uint32_t x, y, z;
        bool operator==(const vertex_key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct vertex_key_hash {
        size_t operator()(const vertex_key& k) const;
    };

private:
    bool weld_and_write(const mesh_block& block);
    bool fail_here(int code);

    outputfile out_;    // header room, then the vertices
    outputfile faces_;  // the faces, until finish
    std::string path_;
    int nthreads_;
    bool open_ = false;
    int64_t nvertices_ = 0;
    int64_t nfaces_ = 0;
    int64_t ndropped_ = 0;

    // Vertices of the previous block's shared plane and their numbers.
    std::unordered_map<vertex_key, uint32_t, vertex_key_hash> carried_;
    float carried_z_ = 0;  // that plane's z
    bool carry_ = false;

    // Per-block work space, kept for the next block. Positions are corners:
    // triangle t's corners are positions 3t, 3t+1, 3t+2.
    std::unique_ptr<std::atomic<uint32_t>[]> table_;  // first position of each vertex, open addressing
    size_t table_size_ = 0;
    // Left uninitialised when allocated: every pass writes what it reads.
    std::unique_ptr<uint32_t[]> first_;  // position -> first position with the same coordinates
    std::unique_ptr<uint32_t[]> index_;  // first position -> vertex number
    std::unique_ptr<uint8_t[]> kept_;    // triangle -> written (not collapsed)
    size_t positions_room_ = 0;
    std::vector<int64_t> chunk_base_;
    std::vector<int64_t> face_base_;
};

} // namespace fractallevelset
} // namespace qorcuda

#endif
