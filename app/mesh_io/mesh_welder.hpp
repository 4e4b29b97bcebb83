// Welding a streamed mesh into indexed vertices and faces.
//
// Vertices whose coordinates are bit-identical are one vertex, numbered in
// the order of their first appearance in a kept face. Edge points of the
// mesh are computed bit-identically by every cell that shares them, so a
// closed level set gives a closed indexed surface. A triangle two or three
// of whose corners weld onto one vertex has no area and no use in an
// indexed mesh: it is dropped (and counted), and so is a vertex that only
// such triangles use.
//
// Blocks come one after the other (see mesh_block): a block's vertices are
// welded among themselves and with the vertices of the previous block that
// lay on its shared plane (zshared, or within a few ulps of it: points
// interpolated on an edge in the plane may round off it); nothing else is
// remembered, so memory follows the block, not the mesh.
//
// One block, in three steps: weld() finds every corner's vertex and counts
// the new vertices per chunk of corners; number_chunk() numbers and hands
// out the new vertices of one chunk, and faces_chunk() the kept faces of
// one chunk once every chunk is numbered (both may run on several threads,
// for different chunks); done() commits the block and keeps what the next
// block may share. The PLY writer and the collecting welded sink share it.
#ifndef QORCUFRACLS_WELDER_HPP
#define QORCUFRACLS_WELDER_HPP

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class mesh_welder {
public:
    // Corners per chunk of the numbering passes.
    static constexpr int64_t chunk_corners = 3 * (1 << 16);
    static constexpr int64_t chunk_tris = chunk_corners / 3;
    // The most triangles one block may have (positions are 32-bit).
    static constexpr int64_t max_block_tris = int64_t(0xFFFFFFFFu / 3) - 1;

    // Welds the block (at most max_block_tris triangles); the pool does the
    // work. Throws std::bad_alloc when its work space cannot be allocated.
    void weld(const mesh_block& block);

    // Chunks of the block welded last.
    int64_t chunks() const { return nchunks_; }
    // Vertices numbered by earlier blocks, and with this block's new ones.
    int64_t vertices_before() const { return base_[0]; }
    int64_t vertices_after() const { return base_[size_t(nchunks_)]; }
    // Number of the first new vertex of chunk c, and of its first kept face
    // among the block's kept faces.
    int64_t chunk_first_vertex(int64_t c) const { return base_[size_t(c)]; }
    int64_t chunk_first_face(int64_t c) const { return face_base_[size_t(c)]; }
    // Kept faces of the block.
    int64_t kept_faces() const { return face_base_[size_t(nchunks_)]; }

    // Numbers the new vertices of chunk c in order, calling
    // put(const float* xyz) for each.
    template <typename Put>
    void number_chunk(int64_t c, Put&& put)
    {
        uint32_t next = uint32_t(base_[size_t(c)]);
        const int64_t end = std::min(npos_, (c + 1) * chunk_corners);
        uint32_t* first = first_.get();
        uint32_t* index = index_.get();
        for (int64_t p = c * chunk_corners; p < end; ++p) {
            if (first[p] != uint32_t(p) || index[p] != none) continue;
            index[p] = next++;
            put(d_ + 3 * p);
        }
    }

    // The kept faces of chunk c in order, calling put(const int32_t v[3])
    // for each, with the triangle's winding. Every chunk must be numbered.
    template <typename Put>
    void faces_chunk(int64_t c, Put&& put) const
    {
        faces_chunk_with_triangle(c, [&put](const int32_t* v, int64_t) { put(v); });
    }

    // The same, calling put(const int32_t v[3], int64_t t) with the
    // number t of the block's triangle the face is.
    template <typename Put>
    void faces_chunk_with_triangle(int64_t c, Put&& put) const
    {
        const int64_t end = std::min(ntri_, (c + 1) * chunk_tris);
        const uint32_t* first = first_.get();
        const uint32_t* index = index_.get();
        const uint8_t* kept = kept_.get();
        for (int64_t t = c * chunk_tris; t < end; ++t) {
            if (kept[t] == 0) continue;
            const int32_t v[3] = {int32_t(index[first[3 * t]]), int32_t(index[first[3 * t + 1]]),
                                  int32_t(index[first[3 * t + 2]])};
            put(v, t);
        }
    }

    // Commits the block welded last (its vertices numbered) and remembers
    // its vertices on its shared plane for the next block.
    void done();

    // Calls f(key, number) for each vertex of the block welded last (and
    // numbered) that lies on plane z as mesh_on_shared_plane tells it, in
    // order of position.
    template <typename F>
    void for_each_on_plane(float z, F&& f) const
    {
        for (int64_t p = 0; p < npos_; ++p) {
            if (first_[p] != uint32_t(p) || index_[p] == none) continue;
            if (mesh_on_shared_plane(d_[3 * p + 2], z)) {
                vertex_key k;
                std::memcpy(&k, d_ + 3 * p, sizeof k);
                f(k, index_[p]);
            }
        }
    }

    int64_t vertices() const { return nvertices_; }
    int64_t faces() const { return nfaces_; }
    int64_t dropped_triangles() const { return ndropped_; }

    // A vertex by the bit patterns of its coordinates.
    struct vertex_key {
        uint32_t x, y, z;
        bool operator==(const vertex_key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct vertex_key_hash {
        size_t operator()(const vertex_key& k) const;
    };

    // The vertices done() kept for the next block, by their numbers.
    const std::unordered_map<vertex_key, uint32_t, vertex_key_hash>& carried() const { return carried_; }

private:
    static constexpr uint32_t none = 0xFFFFFFFFu;

    int64_t nvertices_ = 0;
    int64_t nfaces_ = 0;
    int64_t ndropped_ = 0;

    // The block welded last.
    const float* d_ = nullptr;
    float zshared_ = 0;
    int64_t ntri_ = 0, npos_ = 0, nchunks_ = 0;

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
    std::unique_ptr<uint8_t[]> kept_;    // triangle -> kept (not collapsed)
    size_t positions_room_ = 0;
    std::vector<int64_t> base_ = std::vector<int64_t>(1, 0);
    std::vector<int64_t> face_base_ = std::vector<int64_t>(1, 0);
};

// Collects the welded mesh of a run: vertices (3 floats each) and faces
// (3 vertex numbers each, int32), for callers that want indexed arrays.
// Memory grows with the mesh. Welded as the PLY file is: the same vertices
// in the same order, the same faces, the same dropped triangles.
class welded_mesh_collector : public mesh_sink {
public:
    std::vector<float> vertices;  // x, y, z of each vertex
    std::vector<int32_t> faces;   // 3 vertex numbers per face

    bool put(const mesh_block& block) override;
    bool finish() override { return error().empty(); }
    int64_t dropped_triangles() const { return welder_.dropped_triangles(); }

private:
    mesh_welder welder_;
};

} // namespace qorcuda::fractallevelset

#endif
