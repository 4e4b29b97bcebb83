// Welding by owners, in parallel passes over a block's corners, without a
// table that threads share: every kept corner is routed to the owner of its
// key (its id, or its coordinates' bits), a hash of the key naming one of
// `owners`; each owner then walks its corners in block order through a
// table of its own, so the first corner of a key it meets is the key's
// first position, and the vertices earlier blocks kept are in the same
// table by number. The corners read their owners' answers back in block
// order. Counts of new vertices per chunk give every chunk its first vertex
// number, so chunks can be numbered (and written) independently. Blocks on
// the id lattice take the other way (lattice_welding.cpp) and share the
// rest: the duplicate faces, the counts, done().
#include "mesh_io/mesh_welder.hpp"

#include <climits>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mesh_io/huge_pages.hpp"
#include "mesh_io/welder_work.hpp"
#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

namespace {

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

// The hash of a key that routes it and places it in its owner's table: the
// top owner_bits name the owner, the low bits the slot. Ids keep their runs
// of 32 on adjacent slots of one owner.
constexpr int owner_bits = 6;
inline uint32_t key_hash(const mesh_welder::vertex_key& k) { return k.by_id ? id_slot_hash(k.a) : mix(k); }
inline int owner_of_hash(uint32_t h) { return int(h >> (32 - owner_bits)); }

} // namespace

size_t mesh_welder::vertex_key_hash::operator()(const vertex_key& k) const { return mix(k); }

size_t mesh_welder::face_key_hash::operator()(const face_key& f) const
{
    return mix64(f.v[0] ^ mix64(f.v[1] + 0x632BE59BD9B4E019ull) ^ (uint64_t(mix64(f.v[2])) << 32));
}

namespace {

// Puts v, whose key the table does not hold, into its first free slot
// (the count of used slots is the caller's).
template <typename Table, typename Vertex>
void place(Table& t, const Vertex& v)
{
    const uint32_t mask = uint32_t(t.slots.size() - 1);
    uint32_t s = key_hash(v.key) & mask;
    while (!t.slots[s].empty()) s = (s + 1) & mask;
    t.slots[s] = v;
}

// An owner's table: open addressing over a power of two of slots, at most
// half of them used.
template <typename Table>
void make_room(Table& t, int64_t want)
{
    size_t size = 64;
    while (size < size_t(2 * want)) size *= 2;
    if (size <= t.slots.size()) return;
    auto old = std::move(t.slots);
    t.slots.assign(size, {});
    for (const auto& v : old)
        if (!v.empty()) place(t, v);
}

} // namespace

// Chunk c's triangles: which are kept (a triangle two of whose corners are
// one vertex would weld onto fewer than three: it is dropped, and its
// corners take no part in welding), which of the kept ones have three
// sample points for corners (with the grid), and the owner of each kept
// corner, counted per owner.
void mesh_welder::sort_chunk(int64_t c, bool grid)
{
    static_assert(owners == 1 << owner_bits && owners <= no_owner, "an owner is the top owner_bits of a hash, in a byte");
    int64_t count[owners] = {};
    int64_t kept = 0;
    const int64_t end = std::min(ntri_, (c + 1) * pass_tris);
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const uint64_t* ids = ids_;
    uint8_t* kept_tri = kept_.get();
    uint8_t* owner = owner_.get();
    std::vector<int64_t>& candidates = candidates_[size_t(c)];
    candidates.clear();
    for (int64_t t = c * pass_tris; t < end; ++t) {
        const vertex_key a = key_of(3 * t), b = key_of(3 * t + 1), e = key_of(3 * t + 2);
        const bool keep = !(a == b || b == e || a == e);
        kept_tri[t] = keep ? 1 : 0;
        if (!keep) {
            owner[3 * t] = owner[3 * t + 1] = owner[3 * t + 2] = no_owner;
            continue;
        }
        ++kept;
        if (grid && welder_work::names_sample_points(l, ids + 3 * t)) candidates.push_back(t);
        const vertex_key corner[3] = {a, b, e};
        for (int v = 0; v < 3; ++v) {
            const int o = owner_of_hash(key_hash(corner[v]));
            owner[3 * t + v] = uint8_t(o);
            ++count[o];
        }
    }
    face_base_[size_t(c + 1)] = kept;
    for (int o = 0; o < owners; ++o) route_at_[size_t(o * npasses_ + c)] = count[o];
}

// Owner o's corners, in block order: the first of each key is its first
// position, and a key an earlier block kept gives that first position the
// number it had.
void mesh_welder::claim(int o)
{
    owner_table& t = owned_[size_t(o)];
    const int64_t b = route_at_[size_t(o * npasses_)], e = route_at_[size_t((o + 1) * npasses_)];
    // Meshes share each vertex among about six corners.
    make_room(t, t.used + (e - b) / 4 + 1);
    uint32_t mask = uint32_t(t.slots.size() - 1);
    const bool by_id = ids_ != nullptr;
    for (int64_t r = b; r < e; ++r) {
        const uint32_t p = routed_[r];
        vertex_key k;
        k.a = routed_a_[r];
        k.b = by_id ? 0 : routed_b_[r];
        k.by_id = by_id ? 1 : 0;
        uint32_t s = key_hash(k) & mask;
        while (!t.slots[s].empty() && !(t.slots[s].key == k)) s = (s + 1) & mask;
        owned_vertex& v = t.slots[s];
        if (v.empty()) {
            if (2 * (t.used + 1) > int64_t(t.slots.size())) {
                make_room(t, 2 * (t.used + 1));
                mask = uint32_t(t.slots.size() - 1);
                --r;  // place it again in the larger table
                continue;
            }
            v.key = k;
            v.pos = p;
            ++t.used;
            routed_first_[r] = p;
            routed_number_[r] = none;
        } else if (v.pos == none) {
            v.pos = p;
            routed_first_[r] = p;
            routed_number_[r] = v.number;
        } else {
            routed_first_[r] = v.pos;
        }
    }
}

// Chunk c's corners take their first positions back from their owners, in
// block order; the new vertices (first positions no earlier block numbered)
// are counted.
void mesh_welder::unroute(int64_t c)
{
    int64_t at[owners];
    for (int o = 0; o < owners; ++o) at[o] = route_at_[size_t(o * npasses_ + c)];
    const int64_t end = std::min(npos_, (c + 1) * pass_corners);
    const uint8_t* owner = owner_.get();
    uint32_t* first = first_.get();
    uint32_t* index = index_.get();
    int64_t fresh = 0;
    for (int64_t p = c * pass_corners; p < end; ++p) {
        index[p] = none;
        const uint8_t o = owner[p];
        if (o == no_owner) {
            first[p] = none;
            continue;
        }
        const int64_t r = at[o]++;
        first[p] = routed_first_[r];
        if (first[p] != uint32_t(p)) continue;
        index[p] = routed_number_[r];
        if (index[p] == none) ++fresh;
    }
    base_[size_t(c + 1)] = fresh;
}

// Faces of three sample points, in block order: a face whose three ids an
// earlier kept face has (in this block or one before, in either winding)
// is dropped. Such faces are rare (a field exactly zero on the sample
// points), so one thread looks at them, which keeps "earlier" the block
// order whatever the chunks.
void mesh_welder::drop_duplicate_faces()
{
    const uint64_t* ids = ids_;
    uint8_t* kept_tri = kept_.get();
    uint8_t* owner = owner_.get();
    for (int64_t c = 0; c < npasses_; ++c) {
        for (const int64_t t : candidates_[size_t(c)]) {
            face_key f{{ids[3 * t], ids[3 * t + 1], ids[3 * t + 2]}};
            std::sort(f.v, f.v + 3);
            if (zero_faces_.emplace(f, uint8_t(1)).second) continue;
            kept_tri[t] = 0;
            --face_base_[size_t(c + 1)];
            ++nduplicates_;
            if (on_lattice_) continue;  // its corners are not routed
            for (int64_t p = 3 * t; p < 3 * t + 3; ++p) {
                --route_at_[size_t(owner[p] * npasses_ + c)];
                owner[p] = no_owner;
            }
        }
    }
}

void mesh_welder::weld(const mesh_block& block)
{
    d_ = block.tris;
    ids_ = block.ids;
    zshared_ = block.zshared;
    cells_begin_ = block.ids != nullptr ? cell_end_ : -1;
    cell_end_ = block.ids != nullptr ? block.cell_end : -1;
    const bool grid = block.ids != nullptr && block.id_grid[0] > 0 && block.id_grid[1] > 0 && block.id_grid[2] > 0 &&
                      mt_id_lattice_fits(long(block.id_grid[0]), long(block.id_grid[1]), long(block.id_grid[2]));
    for (int a = 0; a < 3; ++a) grid_[a] = grid ? block.id_grid[a] : 0;
    ntri_ = block.ntri > 0 ? block.ntri : 0;
    npos_ = 3 * ntri_;
    npasses_ = (ntri_ + pass_tris - 1) / pass_tris;
    nchunks_ = (ntri_ + chunk_tris_ - 1) / chunk_tris_;
    base_.assign(size_t(npasses_) + 1, 0);
    face_base_.assign(size_t(npasses_) + 1, 0);
    base_[0] = nvertices_;
    on_lattice_ = false;
    if (ntri_ == 0) return;

    // Fresh pages, advised to be huge: a page fault per 4 KB costs more
    // than the passes that write them.
    welder_work::make_room_for(kept_, kept_room_, size_t(ntri_));
    candidates_.resize(size_t(npasses_));
    if (!(grid && cell_end_ >= 0 && weld_on_lattice())) {
        carried_to_tables();
        weld_by_owners(grid);
    }
    int64_t* base = base_.data();
    int64_t* fbase = face_base_.data();
    for (int64_t c = 0; c < npasses_; ++c) base[c + 1] += base[c];
    for (int64_t c = 0; c < npasses_; ++c) fbase[c + 1] += fbase[c];
}

// Every kept corner is routed to the owner of its key, and each owner
// claims its corners in block order.
void mesh_welder::weld_by_owners(bool grid)
{
    const int64_t npos = npos_, nchunks = npasses_;
    if (owners_room_ < size_t(npos)) {
        const size_t room = std::max(size_t(npos), 2 * owners_room_);
        first_.reset();
        index_.reset();
        owner_.reset();
        routed_.reset();
        routed_a_.reset();
        routed_b_.reset();
        routed_first_.reset();
        routed_number_.reset();
        owners_room_ = 0;
        first_ = welder_work::fresh_array<uint32_t>(room);
        index_ = welder_work::fresh_array<uint32_t>(room);
        owner_ = welder_work::fresh_array<uint8_t>(room);
        routed_ = welder_work::fresh_array<uint32_t>(room);
        routed_a_ = welder_work::fresh_array<uint64_t>(room);
        if (ids_ == nullptr) routed_b_ = welder_work::fresh_array<uint32_t>(room);
        routed_first_ = welder_work::fresh_array<uint32_t>(room);
        routed_number_ = welder_work::fresh_array<uint32_t>(room);
        owners_room_ = room;
    }
    if (ids_ == nullptr && !routed_b_) routed_b_ = welder_work::fresh_array<uint32_t>(owners_room_);

    // Route the kept corners to their owners: counted per chunk and owner,
    // then placed owner by owner, each owner's chunks in order.
    route_at_.assign(size_t(owners * nchunks) + 1, 0);
    parallel_for(nchunks, 1, [this, grid](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) sort_chunk(c, grid);
    });
    if (grid) drop_duplicate_faces();
    int64_t at = 0;
    for (int64_t& n : route_at_) {
        const int64_t count = n;
        n = at;
        at += count;
    }
    const uint8_t* owner = owner_.get();
    uint32_t* routed = routed_.get();
    uint64_t* routed_a = routed_a_.get();
    uint32_t* routed_b = routed_b_.get();
    const int64_t* route_at = route_at_.data();
    parallel_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int64_t next[owners];
            for (int o = 0; o < owners; ++o) next[o] = route_at[o * nchunks + c];
            const int64_t end = std::min(npos, (c + 1) * pass_corners);
            for (int64_t p = c * pass_corners; p < end; ++p) {
                if (owner[p] == no_owner) continue;
                const int64_t r = next[owner[p]]++;
                routed[r] = uint32_t(p);
                const vertex_key k = key_of(p);
                routed_a[r] = k.a;
                if (routed_b != nullptr) routed_b[r] = k.b;
            }
        }
    });
    parallel_for(owners, 1, [this](int64_t ob, int64_t oe) {
        for (int64_t o = ob; o < oe; ++o) claim(int(o));
    });
    parallel_for(nchunks, 1, [this](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) unroute(c);
    });
}

// An owner's vertices that a later block can share, by number: with ids,
// the grid and cell_end those a cell from cell_end on can touch (this
// block's and those carried before that still can be); with ids and
// cell_end but no grid, every vertex (nothing tells which vertices recur,
// and the block may end within a layer; memory then grows with the mesh's
// vertices); otherwise this block's vertices on its shared plane.
void mesh_welder::keep_for_next(int o)
{
    owner_table& t = owned_[size_t(o)];
    const bool by_id_cells = ids_ != nullptr && cell_end_ >= 0;
    const bool by_grid = by_id_cells && grid_[0] > 0;
    const uint32_t* index = index_.get();
    if (by_id_cells && !by_grid) {
        for (owned_vertex& v : t.slots) {
            if (v.pos == none) continue;
            v.number = index[v.pos];
            v.pos = none;
        }
        return;
    }
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const long nx = long(grid_[0]), ny = long(grid_[1]), nz = long(grid_[2]);
    const bool plane = ntri_ > 0 && !std::isnan(zshared_);
    std::vector<owned_vertex> kept;
    for (const owned_vertex& v : t.slots) {
        if (v.empty()) continue;
        bool keep;
        if (by_grid)
            keep = v.key.by_id && mt_vertex_id_recurs(l, nx, ny, nz, v.key.a, cell_end_);
        else
            keep = plane && v.pos != none && mesh_on_shared_plane(d_[3 * size_t(v.pos) + 2], zshared_);
        if (!keep) continue;
        owned_vertex k;
        k.key = v.key;
        k.number = v.pos != none ? index[v.pos] : v.number;
        kept.push_back(k);
    }
    // The table keeps its size: the next block's vertices take about as
    // many slots as this one's.
    std::fill(t.slots.begin(), t.slots.end(), owned_vertex{});
    t.used = 0;
    make_room(t, int64_t(kept.size()) + 1);
    for (const owned_vertex& v : kept) place(t, v);
    t.used = int64_t(kept.size());
}

void mesh_welder::carried_to_tables()
{
    if (!carried_listed_) return;
    carried_listed_ = false;
    std::vector<int64_t> count(owners, 0);
    for (const auto& v : carried_ids_) ++count[size_t(owner_of_hash(key_hash(id_key(v.first))))];
    for (int o = 0; o < owners; ++o) make_room(owned_[size_t(o)], owned_[size_t(o)].used + count[size_t(o)] + 1);
    for (const auto& v : carried_ids_) {
        owned_vertex carried;
        carried.key = id_key(v.first);
        carried.number = v.second;
        owner_table& t = owned_[size_t(owner_of_hash(key_hash(carried.key)))];
        place(t, carried);
        ++t.used;
    }
    carried_ids_.clear();
}

bool mesh_welder::carries(const vertex_key& k) const
{
    if (carried_listed_) {
        if (!k.by_id) return false;
        const auto at = std::lower_bound(carried_ids_.begin(), carried_ids_.end(), std::make_pair(k.a, uint32_t(0)));
        return at != carried_ids_.end() && at->first == k.a;
    }
    const uint32_t h = key_hash(k);
    const owner_table& t = owned_[size_t(owner_of_hash(h))];
    if (t.slots.empty()) return false;
    const uint32_t mask = uint32_t(t.slots.size() - 1);
    for (uint32_t s = h & mask; !t.slots[s].empty(); s = (s + 1) & mask)
        if (t.slots[s].key == k) return true;
    return false;
}

std::vector<std::pair<mesh_welder::vertex_key, uint32_t>> mesh_welder::carried() const
{
    std::vector<std::pair<vertex_key, uint32_t>> all;
    if (carried_listed_) {
        for (const auto& v : carried_ids_) all.push_back({id_key(v.first), v.second});
        return all;
    }
    for (const owner_table& t : owned_)
        for (const owned_vertex& v : t.slots)
            if (!v.empty()) all.push_back({v.key, v.number});
    return all;
}

void mesh_welder::done()
{
    nvertices_ = vertices_after();
    nfaces_ += kept_faces();
    ndropped_ += ntri_ - kept_faces();
    const bool by_grid = ids_ != nullptr && grid_[0] > 0 && cell_end_ >= 0;
    if (on_lattice_) {
        keep_on_lattice();
    } else if (carried_listed_ && by_grid) {
        keep_listed();  // a block without vertices after one on the lattice
    } else {
        carried_to_tables();
        parallel_for(owners, 1, [this](int64_t ob, int64_t oe) {
            for (int64_t o = ob; o < oe; ++o) keep_for_next(int(o));
        });
    }
    if (by_grid) {
        // The faces of sample points a later cell can emit again: its copy
        // can only come from a cell that touches all three corners.
        const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
        const long nx = long(grid_[0]), ny = long(grid_[1]), nz = long(grid_[2]);
        const int64_t cell_end = cell_end_;
        auto recurs = [&](uint64_t id) { return mt_vertex_id_recurs(l, nx, ny, nz, id, cell_end); };
        for (auto it = zero_faces_.begin(); it != zero_faces_.end();) {
            const face_key& f = it->first;
            if (recurs(f.v[0]) && recurs(f.v[1]) && recurs(f.v[2]))
                ++it;
            else
                it = zero_faces_.erase(it);
        }
        return;
    }
    if (ids_ != nullptr && cell_end_ >= 0) return;
    // The faces of sample points all of whose corners the next block shares.
    for (auto it = zero_faces_.begin(); it != zero_faces_.end();) {
        const face_key& f = it->first;
        if (carries(id_key(f.v[0])) && carries(id_key(f.v[1])) && carries(id_key(f.v[2])))
            ++it;
        else
            it = zero_faces_.erase(it);
    }
}

namespace {

// The share of the grid's cells whose triangles are in the blocks so far,
// when the block tells (ids with the grid and cell_end), else 0.
double share_of_grid(const mesh_block& b)
{
    if (b.ids == nullptr || b.cell_end <= 0 || b.id_grid[0] <= 0 || b.id_grid[1] <= 0 || b.id_grid[2] <= 0) return 0;
    const double cells = double(b.id_grid[0]) * double(b.id_grid[1]) * double(b.id_grid[2]);
    return std::min(1.0, double(b.cell_end) / cells);
}

// Room for an array that holds n elements after a share of the grid: the
// whole grid's at that rate, with a quarter more, but at most 8 times n
// (exactly n after the whole grid).
// Growing copies the array, which costs more than the room it saves: a
// surface spread over the grid then grows it a few times, early, when it is
// small, rather than at every doubling. Only advice for the capacity: pages
// never touched cost nothing.
size_t room_for(size_t n, double share)
{
    if (share <= 0) return 0;
    if (share >= 1) return n;  // the last block: nothing more comes
    const double whole = 1.25 * double(n) / share;
    return size_t(std::min(whole, 8.0 * double(n)));
}

} // namespace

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
        const size_t nv = 3 * size_t(v1), nf = face0 + 3 * size_t(welder_.kept_faces());
        const double share = share_of_grid(block);
        auto side_for = [](int64_t n, int64_t grain, const auto& body) { mesh_welder::parallel_for(n, grain, body); };
        resize_advised(vertices, nv, room_for(nv, share), side_for);
        resize_advised(faces, nf, room_for(nf, share), side_for);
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
