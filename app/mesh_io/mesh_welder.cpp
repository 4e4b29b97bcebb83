// Welding in parallel passes over a block's corners: every corner claims the
// slot of its coordinates in an open-addressing table, keeping the lowest
// position (first appearance); each corner then reads its slot back. Counts
// of new vertices per chunk give every chunk its first vertex number, so
// chunks can be numbered (and written) independently.
#include "mesh_io/mesh_welder.hpp"

#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

namespace {

constexpr uint32_t none = 0xFFFFFFFFu;

inline mesh_welder::vertex_key key_at(const float* d, int64_t pos)
{
    mesh_welder::vertex_key k;
    memcpy(&k, d + 3 * pos, sizeof k);
    return k;
}

// Vertices two blocks share lie on the plane between them as
// mesh_on_shared_plane tells them (welding still compares all bits, so a
// point merely near the plane costs only memory).

inline uint32_t mix(const mesh_welder::vertex_key& k)
{
    uint64_t h = uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(k.y) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= (uint64_t(k.z) + 0x165667B19E3779F9ull) * 0x85EBCA77C2B2AE63ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

} // namespace

size_t mesh_welder::vertex_key_hash::operator()(const vertex_key& k) const { return mix(k); }

void mesh_welder::weld(const mesh_block& block)
{
    d_ = block.tris;
    zshared_ = block.zshared;
    ntri_ = block.ntri > 0 ? block.ntri : 0;
    npos_ = 3 * ntri_;
    nchunks_ = (npos_ + chunk_corners - 1) / chunk_corners;
    base_.assign(size_t(nchunks_) + 1, 0);
    face_base_.assign(size_t(nchunks_) + 1, 0);
    base_[0] = nvertices_;
    if (ntri_ == 0) return;
    const float* d = d_;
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

    // A triangle two of whose corners have the same bits would weld onto
    // fewer than three vertices: it is dropped, and its corners take no part
    // in welding. The kept ones are counted per chunk.
    uint8_t* kept_tri = kept_.get();
    int64_t* fbase = face_base_.data();
    util::cpupool_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int64_t kept = 0;
            const int64_t end = std::min(ntri, (c + 1) * chunk_tris);
            for (int64_t t = c * chunk_tris; t < end; ++t) {
                const vertex_key a = key_at(d, 3 * t), b = key_at(d, 3 * t + 1), e = key_at(d, 3 * t + 2);
                const bool keep = !(a == b || b == e || a == e);
                kept_tri[t] = keep ? 1 : 0;
                kept += keep ? 1 : 0;
            }
            fbase[c + 1] = kept;
        }
    });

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
        util::cpupool_for(int64_t(size), 1 << 16, [table](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i) table[i].store(none, std::memory_order_relaxed);
        });
        // Threads add their new vertices to `filled` every 1024 corners and
        // stop once it passes half the table.
        const int64_t limit = size >= max_slots ? INT64_MAX : int64_t(size / 2);
        std::atomic<int64_t> filled{0};
        std::atomic<bool> overflow{false};
        util::cpupool_for(npos, 1 << 14, [&](int64_t b, int64_t e) {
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
                const vertex_key k = key_at(d, p);
                const uint32_t pos = uint32_t(p);
                uint32_t s = mix(k) & mask;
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
                        if (!(key_at(d, held) == k)) break;  // another vertex: probe on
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
    util::cpupool_for(npos, 1 << 14, [table, first](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p)
            if (first[p] != none) first[p] = table[first[p]].load(std::memory_order_relaxed);
    });

    // New vertices: first appearances that the previous block did not number
    // already, counted per chunk.
    const bool carry = carry_;
    const float carried_z = carried_z_;
    const auto& carried = carried_;
    util::cpupool_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int64_t fresh = 0;
            const int64_t end = std::min(npos, (c + 1) * chunk_corners);
            for (int64_t p = c * chunk_corners; p < end; ++p) {
                index[p] = none;
                if (first[p] != uint32_t(p)) continue;
                if (carry) {
                    if (mesh_on_shared_plane(d[3 * p + 2], carried_z)) {
                        const vertex_key k = key_at(d, p);
                        const auto it = carried.find(k);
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
    // What the next block may share: this block's vertices on its upper plane.
    carried_.clear();
    carry_ = false;
    if (ntri_ > 0 && !std::isnan(zshared_)) {
        carried_z_ = zshared_;
        carry_ = true;
        for_each_on_plane(carried_z_, [this](const vertex_key& k, uint32_t number) { carried_.emplace(k, number); });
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
        util::cpupool_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
            for (int64_t c = cb; c < ce; ++c) {
                float* o = vout + 3 * w.chunk_first_vertex(c);
                w.number_chunk(c, [&o](const float* xyz) {
                    memcpy(o, xyz, 3 * sizeof(float));
                    o += 3;
                });
            }
        });
        util::cpupool_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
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
