// Welding in parallel passes over a block's corners: every corner claims the
// slot of its key (its id, or its coordinates' bits) in an open-addressing
// table, keeping the lowest position (first appearance); each corner then
// reads its slot back. Counts of new vertices per chunk give every chunk its
// first vertex number, so chunks can be numbered (and written)
// independently. What a later block can share is kept in a map by key.
#include "mesh_io/mesh_welder.hpp"

#include <climits>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

namespace {

constexpr uint32_t none = 0xFFFFFFFFu;

// Blocks without cell_end share vertices only on the plane between them as
// mesh_on_shared_plane tells them (welding still compares whole keys, so a
// point merely near the plane costs only memory).

inline uint32_t mix64(uint64_t h)
{
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

// The table slot of an id: ids of neighbours along x differ in their low
// bits, so runs of id_run_bits keep them on a few cache lines and mix only
// the rest. A thread's corners (consecutive cells) then write lines that
// other threads rarely touch; spread over the whole table, every line would
// move between the cores at each claim.
constexpr int id_run_bits = 5;
inline uint32_t id_slot_hash(uint64_t id)
{
    constexpr uint64_t run = (uint64_t(1) << id_run_bits) - 1;
    return (mix64(id >> id_run_bits) << id_run_bits) | uint32_t(id & run);
}

inline uint32_t mix(const mesh_welder::vertex_key& k)
{
    if (k.by_id) return mix64(k.a);
    const uint32_t x = uint32_t(k.a), y = uint32_t(k.a >> 32), z = k.b;
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(y) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (uint64_t(z) + 0x165667B19E3779F9ull) * 0x85EBCA77C2B2AE63ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

// The coordinates' bits of corner p, compared and hashed as they are.
struct coordinates_of {
    const float* d;
    bool same(int64_t p, int64_t q) const { return std::memcmp(d + 3 * p, d + 3 * q, 3 * sizeof(float)) == 0; }
    uint32_t hash(int64_t p) const { return mix(mesh_welder::coordinate_key(d + 3 * p)); }
};

// A decoded id: its point of the quadrupled lattice (engines/vertex_ids.hpp).
struct lattice_point {
    uint64_t qx, qy, qz;
};

inline lattice_point decode(const mt_id_lattice& l, uint64_t id)
{
    const uint64_t rem = id % l.sxy;
    return {rem % l.sx, rem / l.sx, id / l.sxy};
}

// Whether an id names a sample point rather than an edge: every residue
// even and not exactly one of them 2.
inline bool names_sample_point(const mt_id_lattice& l, uint64_t id)
{
    const lattice_point q = decode(l, id);
    const uint64_t rx = q.qx % 4, ry = q.qy % 4, rz = q.qz % 4;
    if ((rx | ry | rz) & 1) return false;
    return (rx / 2 + ry / 2 + rz / 2) != 1;
}

// The first cell in cell order that touches the vertex: a vertex on a
// lattice plane 4c is touched from cell c - 1 on.
inline uint64_t first_touching_cell(const mt_id_lattice& l, const int64_t grid[3], uint64_t id)
{
    const lattice_point q = decode(l, id);
    auto lo = [](uint64_t v) { return v == 0 ? uint64_t(0) : (v - 1) / 4; };
    return (lo(q.qz) * uint64_t(grid[1]) + lo(q.qy)) * uint64_t(grid[0]) + lo(q.qx);
}

} // namespace

size_t mesh_welder::vertex_key_hash::operator()(const vertex_key& k) const { return mix(k); }

size_t mesh_welder::face_key_hash::operator()(const face_key& f) const
{
    return mix64(f.v[0] ^ mix64(f.v[1] + 0x632BE59BD9B4E019ull) ^ (uint64_t(mix64(f.v[2])) << 32));
}

// Every kept corner claims the slot of its vertex in an open-addressing
// table, keeping the lowest position; then every corner reads its slot back
// into first_. Same(p, q) tells whether corners p and q are one vertex,
// hash(p) hashes corner p's key.
template <typename Same, typename Hash>
void mesh_welder::claim(Same same, Hash hash)
{
    const int64_t npos = npos_;
    uint32_t* first = first_.get();
    const uint8_t* kept_tri = kept_.get();

    // The table starts at about one slot per two corners, small enough to
    // stay in cache: meshes share each vertex among about six corners. It is
    // doubled and filled again should it pass half full (a soup that shares
    // little); at 2^32 slots it cannot fill, positions being 32-bit.
    // Each thread adds fewer than 1024 vertices before it looks at `filled`,
    // so a table of at least 4096 slots per thread keeps a quarter free.
    constexpr size_t max_slots = size_t(1) << 32;
    const size_t min_slots = size_t(4096) * size_t(util::cpupool_size());
    size_t size = 1024;
    while ((size < size_t(npos) / 2 || size < min_slots) && size < max_slots) size *= 2;
    std::atomic<uint32_t>* table = nullptr;
    uint32_t mask = 0;
    for (;;) {
        if (size > table_size_) {
            table_.reset();
            table_size_ = 0;
            table_.reset(new std::atomic<uint32_t>[size]);
            table_size_ = size;
        }
        table = table_.get();
        mask = uint32_t(size - 1);
        parallel_for(int64_t(size), 1 << 16, [table](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i) table[i].store(none, std::memory_order_relaxed);
        });
        // Threads add their new vertices to `filled` every 1024 corners and
        // stop once it passes half the table.
        const int64_t limit = size >= max_slots ? INT64_MAX : int64_t(size / 2);
        std::atomic<int64_t> filled{0};
        std::atomic<bool> overflow{false};
        parallel_for(npos, 1 << 14, [&](int64_t b, int64_t e) {
            int64_t mine_new = 0;
            for (int64_t p = b; p < e; ++p) {
                if (((p - b) & 1023) == 0) {
                    if (filled.fetch_add(mine_new, std::memory_order_relaxed) + mine_new > limit) overflow = true;
                    mine_new = 0;
                    if (overflow.load(std::memory_order_relaxed)) return;
                }
                if (kept_tri[p / 3] == 0) {
                    first[p] = none;
                    continue;
                }
                const uint32_t pos = uint32_t(p);
                uint32_t s = hash(p) & mask;
                for (;; s = (s + 1) & mask) {
                    uint32_t held = table[s].load(std::memory_order_relaxed);
                    bool found = false;  // the slot of this vertex
                    for (;;) {
                        if (held == none) {
                            if (table[s].compare_exchange_weak(held, pos, std::memory_order_relaxed)) {
                                found = true;
                                ++mine_new;
                                break;
                            }
                            continue;  // held now says who came first
                        }
                        if (!same(int64_t(held), p)) break;  // another vertex: probe on
                        found = true;
                        if (held <= pos || table[s].compare_exchange_weak(held, pos, std::memory_order_relaxed)) break;
                    }
                    if (found) break;
                }
                first[p] = s;
            }
            if (filled.fetch_add(mine_new, std::memory_order_relaxed) + mine_new > limit) overflow = true;
        });
        if (!overflow.load()) break;
        size *= 2;
    }

    // Every corner learns its vertex's first position from its slot.
    parallel_for(npos, 1 << 14, [table, first](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p)
            if (first[p] != none) first[p] = table[first[p]].load(std::memory_order_relaxed);
    });
}

// Faces of three sample points, in block order: a face whose three ids an
// earlier kept face has (in this block or one before, in either winding)
// is dropped. Such faces are rare (a field exactly zero on the sample
// points), so one thread looks at them, which keeps "earlier" the block
// order whatever the chunks.
void mesh_welder::drop_duplicate_faces()
{
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const uint64_t* ids = ids_;
    uint8_t* kept_tri = kept_.get();
    int64_t* fbase = face_base_.data();
    // Candidates per chunk, in order; most chunks have none.
    auto candidates = std::vector<std::vector<int64_t>>(size_t(nchunks_));
    const int64_t ntri = ntri_;
    parallel_for(nchunks_, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            const int64_t end = std::min(ntri, (c + 1) * chunk_tris);
            for (int64_t t = c * chunk_tris; t < end; ++t) {
                if (kept_tri[t] == 0) continue;
                if (names_sample_point(l, ids[3 * t]) && names_sample_point(l, ids[3 * t + 1]) &&
                    names_sample_point(l, ids[3 * t + 2]))
                    candidates[size_t(c)].push_back(t);
            }
        }
    });
    for (int64_t c = 0; c < nchunks_; ++c) {
        for (const int64_t t : candidates[size_t(c)]) {
            face_key f{{ids[3 * t], ids[3 * t + 1], ids[3 * t + 2]}};
            std::sort(f.v, f.v + 3);
            if (zero_faces_.emplace(f, uint8_t(1)).second) continue;
            kept_tri[t] = 0;
            --fbase[c + 1];
            ++nduplicates_;
        }
    }
}

void mesh_welder::weld(const mesh_block& block)
{
    d_ = block.tris;
    ids_ = block.ids;
    zshared_ = block.zshared;
    cell_end_ = block.ids != nullptr ? block.cell_end : -1;
    const bool grid = block.ids != nullptr && block.id_grid[0] > 0 && block.id_grid[1] > 0 && block.id_grid[2] > 0 &&
                      mt_id_lattice_fits(long(block.id_grid[0]), long(block.id_grid[1]), long(block.id_grid[2]));
    for (int a = 0; a < 3; ++a) grid_[a] = grid ? block.id_grid[a] : 0;
    ntri_ = block.ntri > 0 ? block.ntri : 0;
    npos_ = 3 * ntri_;
    nchunks_ = (npos_ + chunk_corners - 1) / chunk_corners;
    base_.assign(size_t(nchunks_) + 1, 0);
    face_base_.assign(size_t(nchunks_) + 1, 0);
    base_[0] = nvertices_;
    if (ntri_ == 0) return;
    const float* d = d_;
    const uint64_t* ids = ids_;
    const int64_t ntri = ntri_, npos = npos_, nchunks = nchunks_;

    if (positions_room_ < size_t(npos)) {
        first_.reset();
        index_.reset();
        kept_.reset();
        positions_room_ = 0;
        first_.reset(new uint32_t[size_t(npos)]);
        index_.reset(new uint32_t[size_t(npos)]);
        kept_.reset(new uint8_t[size_t(ntri)]);
        positions_room_ = size_t(npos);
    }
    uint32_t* first = first_.get();
    uint32_t* index = index_.get();
    int64_t* base = base_.data();

    // A triangle two of whose corners are one vertex would weld onto fewer
    // than three vertices: it is dropped, and its corners take no part in
    // welding. The kept ones are counted per chunk.
    uint8_t* kept_tri = kept_.get();
    int64_t* fbase = face_base_.data();
    parallel_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int64_t kept = 0;
            const int64_t end = std::min(ntri, (c + 1) * chunk_tris);
            for (int64_t t = c * chunk_tris; t < end; ++t) {
                bool keep;
                if (ids != nullptr) {
                    const uint64_t a = ids[3 * t], b = ids[3 * t + 1], e = ids[3 * t + 2];
                    keep = !(a == b || b == e || a == e);
                } else {
                    const vertex_key a = coordinate_key(d + 9 * t), b = coordinate_key(d + 9 * t + 3),
                                     e = coordinate_key(d + 9 * t + 6);
                    keep = !(a == b || b == e || a == e);
                }
                kept_tri[t] = keep ? 1 : 0;
                kept += keep ? 1 : 0;
            }
            fbase[c + 1] = kept;
        }
    });
    if (grid) drop_duplicate_faces();

    if (ids != nullptr) {
        claim([ids](int64_t p, int64_t q) { return ids[p] == ids[q]; }, [ids](int64_t p) { return id_slot_hash(ids[p]); });
    } else {
        const coordinates_of c{d};
        claim([c](int64_t p, int64_t q) { return c.same(p, q); }, [c](int64_t p) { return c.hash(p); });
    }

    // New vertices: first appearances that an earlier block did not number
    // already, counted per chunk. Only a vertex on the carried plane, or
    // (by recurrence) one that a cell before this block touches, can be a
    // carried one.
    const bool carry = carry_ && !carried_.empty();
    const bool by_plane = carry_by_plane_;
    const float carried_z = carried_z_;
    const auto& carried = carried_;
    const bool filter_cells = grid && !by_plane;
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const int64_t* g = grid_;
    parallel_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int64_t fresh = 0;
            const int64_t end = std::min(npos, (c + 1) * chunk_corners);
            for (int64_t p = c * chunk_corners; p < end; ++p) {
                index[p] = none;
                if (first[p] != uint32_t(p)) continue;
                if (carry) {
                    bool may = true;
                    if (by_plane) may = mesh_on_shared_plane(d[3 * p + 2], carried_z);
                    // A vertex whose cells all come in this block or later
                    // was never seen before.
                    if (filter_cells && ids != nullptr) may = may && first_touching_cell(l, g, ids[p]) < carried_cells_;
                    if (may) {
                        const auto it = carried.find(key_of(p));
                        if (it != carried.end()) {
                            index[p] = it->second;
                            continue;
                        }
                    }
                }
                ++fresh;
            }
            base[c + 1] = fresh;
        }
    });
    for (int64_t c = 0; c < nchunks; ++c) base[c + 1] += base[c];
    for (int64_t c = 0; c < nchunks; ++c) fbase[c + 1] += fbase[c];
}

void mesh_welder::done()
{
    nvertices_ = vertices_after();
    nfaces_ += kept_faces();
    ndropped_ += ntri_ - kept_faces();
    if (ids_ != nullptr && grid_[0] > 0 && cell_end_ >= 0) {
        // Every vertex a cell from cell_end on can touch: this block's and
        // those carried before that still can be; the same for the faces
        // of sample points, whose copy can only come from a cell that
        // touches all three corners.
        const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
        const long nx = long(grid_[0]), ny = long(grid_[1]), nz = long(grid_[2]);
        const int64_t cell_end = cell_end_;
        auto recurs = [&](uint64_t id) { return mt_vertex_id_recurs(l, nx, ny, nz, id, cell_end); };
        for (auto it = carried_.begin(); it != carried_.end();) {
            if (it->first.by_id && recurs(it->first.a))
                ++it;
            else
                it = carried_.erase(it);
        }
        // The test decodes the id (divisions): the chunks run it in
        // parallel, the map takes their finds in order.
        auto found = std::vector<std::vector<std::pair<uint64_t, uint32_t>>>(size_t(nchunks_));
        const uint32_t* first = first_.get();
        const uint32_t* index = index_.get();
        const uint64_t* ids = ids_;
        const int64_t npos = npos_;
        parallel_for(nchunks_, 1, [&](int64_t cb, int64_t ce) {
            for (int64_t c = cb; c < ce; ++c) {
                const int64_t end = std::min(npos, (c + 1) * chunk_corners);
                for (int64_t p = c * chunk_corners; p < end; ++p)
                    if (first[p] == uint32_t(p) && recurs(ids[p])) found[size_t(c)].push_back({ids[p], index[p]});
            }
        });
        for (const auto& chunk : found)
            for (const auto& v : chunk) carried_.emplace(id_key(v.first), v.second);
        for (auto it = zero_faces_.begin(); it != zero_faces_.end();) {
            const face_key& f = it->first;
            if (recurs(f.v[0]) && recurs(f.v[1]) && recurs(f.v[2]))
                ++it;
            else
                it = zero_faces_.erase(it);
        }
        carry_ = true;
        carry_by_plane_ = false;
        carried_cells_ = uint64_t(cell_end);
        return;
    }
    if (ids_ != nullptr && cell_end_ >= 0) {
        // Ids and cell_end without the grid: nothing tells which vertices
        // recur, and the block may end within a layer, so every vertex is
        // kept (exact; memory then grows with the mesh's vertices).
        for (int64_t p = 0; p < npos_; ++p)
            if (first_[p] == uint32_t(p)) carried_.emplace(id_key(ids_[p]), index_[p]);
        carry_ = true;
        carry_by_plane_ = false;
        carried_cells_ = UINT64_MAX;  // any vertex may be a carried one
        return;
    }
    // What the next block may share: this block's vertices on its upper
    // plane, and the faces of sample points all of whose corners are there.
    carried_.clear();
    carry_ = false;
    carry_by_plane_ = false;
    if (ntri_ > 0 && !std::isnan(zshared_)) {
        carried_z_ = zshared_;
        carry_ = true;
        carry_by_plane_ = true;
        for_each_on_plane(carried_z_, [this](const vertex_key& k, uint32_t number) { carried_.emplace(k, number); });
    }
    for (auto it = zero_faces_.begin(); it != zero_faces_.end();) {
        const face_key& f = it->first;
        if (carried_.count(id_key(f.v[0])) && carried_.count(id_key(f.v[1])) && carried_.count(id_key(f.v[2])))
            ++it;
        else
            it = zero_faces_.erase(it);
    }
}

bool welded_mesh_collector::put(const mesh_block& block)
{
    if (!error().empty()) return false;
    if (block.ntri > 0 && block.tris == nullptr) return fail("triangles without their buffer");
    if (block.ntri > mesh_welder::max_block_tris)
        return fail("a block of " + std::to_string(block.ntri) + " triangles is more than the welder takes at once");
    try {
        welder_.weld(block);
        const int64_t v1 = welder_.vertices_after();
        if (v1 > int64_t(INT32_MAX)) {
            return fail("the mesh has more than " + std::to_string(INT32_MAX) +
                        " distinct vertices, more than 32-bit indices can number");
        }
        const size_t face0 = faces.size();
        vertices.resize(3 * size_t(v1));
        faces.resize(face0 + 3 * size_t(welder_.kept_faces()));
        mesh_welder& w = welder_;
        float* vout = vertices.data();
        int32_t* fout = faces.data() + face0;
        mesh_welder::parallel_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
            for (int64_t c = cb; c < ce; ++c) {
                float* o = vout + 3 * w.chunk_first_vertex(c);
                w.number_chunk(c, [&o](const float* xyz) {
                    memcpy(o, xyz, 3 * sizeof(float));
                    o += 3;
                });
            }
        });
        mesh_welder::parallel_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
            for (int64_t c = cb; c < ce; ++c) {
                int32_t* o = fout + 3 * w.chunk_first_face(c);
                w.faces_chunk(c, [&o](const int32_t* v) {
                    memcpy(o, v, 3 * sizeof(int32_t));
                    o += 3;
                });
            }
        });
        welder_.done();
    } catch (const std::bad_alloc&) {
        std::vector<float>().swap(vertices);
        std::vector<int32_t>().swap(faces);
        return fail("not enough memory to hold the mesh");
    }
    return true;
}

} // namespace qorcuda::fractallevelset
