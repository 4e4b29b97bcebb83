// Welding a streamed mesh into indexed vertices and faces.
//
// What makes two corners one vertex is the block's: corners with equal ids
// (mesh_block::ids, the grid edge a vertex lies on) when the block has ids,
// else corners whose coordinates are bit-identical (a triangle soup from a
// caller). Ids keep crossings of different grid edges apart where they
// round to one point, so the welded surface of a level set is a 2-manifold;
// coordinates merge them. Both go through one code path with one key type
// (vertex_key: an id, or the three coordinates' bits). Vertices are
// numbered in the order of their first appearance in a kept face.
//
// A triangle two of whose corners weld onto one vertex has no use in an
// indexed mesh: it is dropped (and counted), and so is a vertex that only
// such triangles use. With ids that happens only where the ids say so;
// a triangle of three different ids stays even when it has no area. With
// ids and the grid a face whose corners are three sample points (where the
// field is exactly zero) can come from both tetrahedra that share it: the
// first copy in block order is kept, any later copy of the same three
// vertices, in either winding, is dropped (and counted), also across
// blocks.
//
// Blocks come one after the other (see mesh_block): a block's vertices are
// welded among themselves and with the vertices earlier blocks kept for
// it. With ids, the grid and cell_end those are exactly the vertices a
// later cell can touch (mt_vertex_id_recurs), so blocks may end anywhere in
// cell order and memory follows the block, not the mesh. With ids and
// cell_end but no grid, every vertex is kept (blocks may still end
// anywhere; memory grows with the vertices). Otherwise (a block without
// cell_end: whole layers) the previous block's vertices on its shared
// plane (zshared, or within a few ulps of it: points interpolated on an
// edge in the plane may round off it).
//
// A block with ids, the grid and cell_end is welded on the id lattice
// (lattice_welding.cpp: a bit per lattice point of the block's few layers,
// no hash table) unless its surface is thin against the layers it spans;
// every other block by the owners' hash tables (mesh_welder.cpp). Both give
// the same numbers, faces and carried vertices.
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
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/vertex_ids.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

class mesh_welder {
public:
    // Corners per chunk of the numbering passes, unless the welder is made
    // with smaller chunks (a multiple of pass_tris): a writer's chunk is one
    // write of the file, an array's can be smaller, for more threads.
    static constexpr int64_t chunk_corners = 3 * (1 << 16);
    static constexpr int64_t chunk_tris = chunk_corners / 3;
    // Triangles per chunk of the welder's own passes.
    static constexpr int64_t pass_tris = 1 << 12;
    static constexpr int64_t pass_corners = 3 * pass_tris;

    explicit mesh_welder(int64_t tris_per_chunk = chunk_tris)
        : chunk_tris_(std::max<int64_t>(1, (tris_per_chunk + pass_tris - 1) / pass_tris) * pass_tris)
    {
    }
    // The most triangles one block may have (positions are 32-bit).
    static constexpr int64_t max_block_tris = int64_t(0xFFFFFFFFu / 3) - 1;

    // Welds the block (at most max_block_tris triangles); the side pool does
    // the work (parallel_for). Throws std::bad_alloc when its work space cannot be allocated.
    void weld(const mesh_block& block);

    // The parallel loop of the welder's passes, and of a sink's passes over
    // the chunks (number_chunk, faces_chunk): the side pool. A sink welds in
    // put(), on the engine's hand-off thread, while the engine's next block
    // holds the main pool; on the main pool the welding would run on that one
    // thread alone and hold the engine at the next hand-off.
    template <typename F>
    static void parallel_for(int64_t n, int64_t grain, F&& body)
    {
        util::cpupool_side_for(n, grain, std::forward<F>(body));
    }

    // Chunks of the block welded last.
    int64_t chunks() const { return nchunks_; }
    // Triangles per chunk (chunk_tris unless made with fewer).
    int64_t tris_per_chunk() const { return chunk_tris_; }
    // Vertices numbered by earlier blocks, and with this block's new ones.
    int64_t vertices_before() const { return base_[0]; }
    int64_t vertices_after() const { return base_[size_t(npasses_)]; }
    // Number of the first new vertex of chunk c, and of its first kept face
    // among the block's kept faces.
    int64_t chunk_first_vertex(int64_t c) const { return base_[first_pass(c)]; }
    int64_t chunk_first_face(int64_t c) const { return face_base_[first_pass(c)]; }
    // Kept faces of the block.
    int64_t kept_faces() const { return face_base_[size_t(npasses_)]; }

    // Numbers the new vertices of chunk c in order, calling
    // put(const float* xyz) for each.
    template <typename Put>
    void number_chunk(int64_t c, Put&& put)
    {
        uint32_t next = uint32_t(base_[first_pass(c)]);
        const vertex_view v = view();
        const uint8_t* kept = kept_.get();
        for (int64_t t = c * chunk_tris_; t < std::min(ntri_, (c + 1) * chunk_tris_); ++t) {
            if (kept[t] == 0) continue;
            for (int64_t p = 3 * t; p < 3 * t + 3; ++p) {
                const uint32_t s = v.slot[p];
                if (v.first_of(s) != uint32_t(p) || v.number[s] != none) continue;
                v.number[s] = next++;
                put(d_ + 3 * p);
            }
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
        const int64_t end = std::min(ntri_, (c + 1) * chunk_tris_);
        const vertex_view v = view();
        const uint8_t* kept = kept_.get();
        for (int64_t t = c * chunk_tris_; t < end; ++t) {
            if (kept[t] == 0) continue;
            const int32_t f[3] = {int32_t(v.number[v.slot[3 * t]]), int32_t(v.number[v.slot[3 * t + 1]]),
                                  int32_t(v.number[v.slot[3 * t + 2]])};
            put(f, t);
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
        const vertex_view v = view();
        for (int64_t p = 0; p < npos_; ++p) {
            if (kept_[p / 3] == 0) continue;
            const uint32_t s = v.slot[p];
            if (v.first_of(s) != uint32_t(p) || v.number[s] == none) continue;
            if (mesh_on_shared_plane(d_[3 * p + 2], z)) f(key_of(p), v.number[s]);
        }
    }

    int64_t vertices() const { return nvertices_; }
    int64_t faces() const { return nfaces_; }
    // Triangles left out: collapsed ones and later copies of a face.
    int64_t dropped_triangles() const { return ndropped_; }
    // Of those, the later copies of a face of three sample points.
    int64_t duplicate_faces() const { return nduplicates_; }
    // Blocks welded on the id lattice (see lattice_welding.cpp), of those
    // with triangles.
    int64_t blocks_on_lattice() const { return nlattice_; }

    // A vertex by its id (a = the id, b = 0, by_id = 1), or by the bit
    // patterns of its coordinates (a = x | y << 32, b = z, by_id = 0): one
    // key type for both rules, so the carried vertices and the parts of a
    // distributed file need one code path.
    struct vertex_key {
        uint64_t a = 0;
        uint32_t b = 0;
        uint32_t by_id = 0;
        bool operator==(const vertex_key& o) const { return a == o.a && b == o.b && by_id == o.by_id; }
    };
    static vertex_key id_key(uint64_t id)
    {
        vertex_key k;
        k.a = id;
        k.by_id = 1;
        return k;
    }
    static vertex_key coordinate_key(const float* xyz)
    {
        uint32_t u[3];
        std::memcpy(u, xyz, sizeof u);
        vertex_key k;
        k.a = uint64_t(u[0]) | uint64_t(u[1]) << 32;
        k.b = u[2];
        return k;
    }
    struct vertex_key_hash {
        size_t operator()(const vertex_key& k) const;
    };

    // The vertices done() kept for the next block, with their numbers, in
    // no particular order.
    std::vector<std::pair<vertex_key, uint32_t>> carried() const;

private:
    static constexpr uint32_t none = 0xFFFFFFFFu;
    static constexpr uint8_t no_owner = 0xFF;

    vertex_key key_of(int64_t p) const { return ids_ != nullptr ? id_key(ids_[p]) : coordinate_key(d_ + 3 * p); }
    // What both ways of welding give a kept corner: the slot of its vertex,
    // the slot's first corner and its number (none until numbered). The
    // owners' slot of a corner is its vertex's first corner itself.
    struct vertex_view {
        const uint32_t* slot;
        const uint32_t* first;  // null: a slot is its own first corner
        uint32_t* number;
        uint32_t first_of(uint32_t s) const { return first != nullptr ? first[s] : s; }
    };
    vertex_view view() const
    {
        if (on_lattice_) return {slot_of_.get(), slot_first_.get(), slot_number_.get()};
        return {first_.get(), nullptr, index_.get()};
    }
    // The two ways of welding a block (mesh_welder.cpp, lattice_welding.cpp).
    void weld_by_owners(bool grid);
    bool weld_on_lattice();  // false, having changed nothing, for too wide a window
    uint32_t lattice_slot(uint64_t id) const;
    void keep_on_lattice();
    void clear_marks(int64_t from, int64_t to);
    void keep_listed();
    // Moves the carried vertices between the owners' tables and the list.
    void carried_to_list();
    void carried_to_tables();
    void sort_chunk(int64_t c, bool grid);
    void claim(int o);
    void unroute(int64_t c);
    void keep_for_next(int o);
    void drop_duplicate_faces();
    bool carries(const vertex_key& k) const;

    // A face of three vertices by their ids, lowest first.
    struct face_key {
        uint64_t v[3];
        bool operator==(const face_key& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
    };
    struct face_key_hash {
        size_t operator()(const face_key& f) const;
    };

    int64_t nvertices_ = 0;
    int64_t nfaces_ = 0;
    int64_t ndropped_ = 0;
    int64_t nduplicates_ = 0;
    int64_t nlattice_ = 0;

    // The block welded last.
    const float* d_ = nullptr;
    const uint64_t* ids_ = nullptr;
    float zshared_ = 0;
    int64_t cell_end_ = -1;
    // The cell_end of the block before (-1: none, or one without ids): where
    // this block's cells begin.
    int64_t cells_begin_ = -1;
    int64_t grid_[3] = {0, 0, 0};
    int64_t ntri_ = 0, npos_ = 0, nchunks_ = 0, npasses_ = 0;
    int64_t chunk_tris_;
    // The first of the passes' chunks in chunk c (base_ and face_base_ are
    // kept per pass chunk).
    size_t first_pass(int64_t c) const { return size_t(std::min(npasses_, c * (chunk_tris_ / pass_tris))); }

    // Vertices are owned by key: a key's hash names its owner, and each
    // owner's table holds its vertices of the block welded last (by first
    // position) and those earlier blocks kept for later ones (by number):
    // on the previous block's shared plane, or (ids with cell_end) every
    // vertex a later cell can touch (all of them without the grid). Owners
    // work on their own tables, in parallel, without sharing a line.
    static constexpr int owners = 64;
    struct owned_vertex {
        vertex_key key = empty_key();
        uint32_t pos = none;     // its first position in the block, or none
        uint32_t number = none;  // its number from an earlier block, or none
        bool empty() const { return key.by_id == empty_key().by_id; }
    };
    // A free slot's key, unlike any key of a corner (by_id is 0 or 1).
    static constexpr vertex_key empty_key() { return vertex_key{0, 0, 2}; }
    struct owner_table {
        std::vector<owned_vertex> slots;  // open addressing, a power of two
        int64_t used = 0;
    };
    std::vector<owner_table> owned_ = std::vector<owner_table>(owners);
    // Or, after a block welded on the lattice, the carried vertices as
    // (id, number), sorted by id.
    bool carried_listed_ = false;
    std::vector<std::pair<uint64_t, uint32_t>> carried_ids_;
    // Kept faces of three sample points that a later cell can emit again.
    std::unordered_map<face_key, uint8_t, face_key_hash> zero_faces_;

    // Per-block work space, kept for the next block. Positions are corners:
    // triangle t's corners are positions 3t, 3t+1, 3t+2.
    // Left uninitialised when allocated: every pass writes what it reads.
    std::unique_ptr<uint8_t[]> kept_;    // triangle -> kept (not collapsed)
    size_t kept_room_ = 0;
    // Welding by owners.
    std::unique_ptr<uint32_t[]> first_;  // position -> first position with the same key
    std::unique_ptr<uint32_t[]> index_;  // first position -> vertex number
    std::unique_ptr<uint8_t[]> owner_;   // position -> owner of its key, or no_owner
    // Positions by owner, each owner's in block order (route_at_) with their
    // keys, so that an owner reads its corners' keys in order, and what
    // the owner found for each: its first position and, for a first
    // position, the number an earlier block gave it (or none).
    std::unique_ptr<uint32_t[]> routed_;
    std::unique_ptr<uint64_t[]> routed_a_;  // each routed position's key (a, and b by coordinates)
    std::unique_ptr<uint32_t[]> routed_b_;
    std::unique_ptr<uint32_t[]> routed_first_;
    std::unique_ptr<uint32_t[]> routed_number_;
    size_t owners_room_ = 0;
    // Where chunk c's positions of owner o start among routed_, at
    // [o * chunks + c]; owner o's end at [(o + 1) * chunks].
    std::vector<int64_t> route_at_;
    // Welding on the lattice: whether the block welded last was, the
    // window's first id, one bit per id from there on (nwords_ words; all
    // zero between blocks once done() cleared the marked_words_) with the
    // marks below each word within its chunk of words (rank_) and below
    // each chunk (chunk_marks_), each kept position's slot, and each slot's
    // first position and number (an earlier block's, or number_chunk's;
    // none until then).
    bool on_lattice_ = false;
    uint64_t window_lo_ = 0;
    int64_t nwords_ = 0, nslots_ = 0, marked_words_ = 0;
    std::unique_ptr<uint64_t[]> bits_;
    std::unique_ptr<uint32_t[]> rank_;
    std::vector<uint32_t> chunk_marks_;
    std::unique_ptr<uint32_t[]> slot_of_;
    std::unique_ptr<uint32_t[]> slot_first_;
    std::unique_ptr<uint32_t[]> slot_number_;
    size_t words_room_ = 0, rank_room_ = 0, slot_of_room_ = 0, slot_first_room_ = 0, slot_number_room_ = 0;
    // Per chunk, its kept triangles whose corners are three sample points.
    std::vector<std::vector<int64_t>> candidates_;
    // Per range of slots and chunk, the new vertices (weld_on_lattice).
    std::vector<int64_t> fresh_counts_;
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
    // Welded by id: the engines give ids (with cell_end) to a welding sink,
    // so any block may end within a layer.
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return true; }
    int64_t dropped_triangles() const { return welder_.dropped_triangles(); }

private:
    // Chunks of the welder's passes' size: the arrays are filled on every
    // core, a few chunks each.
    mesh_welder welder_{mesh_welder::pass_tris};
};

} // namespace qorcuda::fractallevelset

#endif
