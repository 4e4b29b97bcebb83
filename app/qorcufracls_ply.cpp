// The streamed welded PLY writer.
//
// A block is welded in parallel passes over its corners: every corner claims
// the slot of its coordinates in an open-addressing table, keeping the lowest
// position (first appearance); each corner then reads its slot back. Counts
// of new vertices per chunk give every chunk its first vertex number, so pool
// threads number and format chunks while the chunks before them are written
// in order.
#include "qorcufracls_ply.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qorcu_cpupool.hpp"
#include "qorcufracls_chunkwriter.hpp"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary mesh writers store host values as little-endian");

namespace qorcuda {
namespace fractallevelset {

namespace {

constexpr uint64_t format_vertex_limit = 0x7FFFFFFFull;
std::atomic<uint64_t> vertex_limit_override{0};

constexpr uint32_t none = 0xFFFFFFFFu;
constexpr int vertex_bytes = 12;
constexpr int face_bytes = 13;  // count byte and three 32-bit indices

// Corners per chunk of the numbering and writing passes.
constexpr int64_t chunk_corners = 3 * (1 << 16);
constexpr int64_t chunk_tris = chunk_corners / 3;

// Widest numbers the header may have to hold.
constexpr int count_digits = 19;

// The header, its comment line padded with blanks so that it always takes
// header_bytes(): the room is kept before the counts are known.
std::string header(int64_t nvertices, int64_t nfaces, size_t length)
{
    auto body = [](const char* vcount, const char* fcount, size_t pad) {
        return std::string("ply\nformat binary_little_endian 1.0\ncomment level set written by qorcufracls") +
               std::string(pad, ' ') + "\nelement vertex " + vcount +
               "\nproperty float x\nproperty float y\nproperty float z\nelement face " + fcount +
               "\nproperty list uchar int vertex_indices\nend_header\n";
    };
    const std::string wide(count_digits, '9');
    if (length == 0) return body(wide.c_str(), wide.c_str(), 0);
    char v[32], f[32];
    snprintf(v, sizeof v, "%lld", static_cast<long long>(nvertices));
    snprintf(f, sizeof f, "%lld", static_cast<long long>(nfaces));
    const size_t unpadded = body(v, f, 0).size();
    return body(v, f, length - unpadded);
}

size_t header_bytes()
{
    static const size_t n = header(0, 0, 0).size();
    return n;
}

inline ply_sink::vertex_key key_at(const float* d, int64_t pos)
{
    ply_sink::vertex_key k;
    memcpy(&k, d + 3 * pos, sizeof k);
    return k;
}

inline uint32_t mix(const ply_sink::vertex_key& k)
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

size_t ply_sink::vertex_key_hash::operator()(const vertex_key& k) const { return mix(k); }

uint64_t ply_sink::vertex_limit()
{
    const uint64_t low = vertex_limit_override.load();
    return low != 0 ? low : format_vertex_limit;
}

void ply_sink::set_vertex_limit_for_tests(uint64_t limit) { vertex_limit_override.store(limit); }

bool ply_sink::fail_here(int code)
{
    out_.abort();
    faces_.abort();
    open_ = false;
    return fail_file(path_, code);
}

bool ply_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    if (!out_.open(path)) return fail_file(path_, out_.error());
    if (out_.in_place()) {
        out_.abort();
        return fail_with(ESPIPE, "cannot write " + path_ + ": PLY needs a regular file (its counts are written last)");
    }
    // Room for the header, written over at the end.
    if (!out_.write(std::string(header_bytes(), ' ').data(), header_bytes())) {
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    if (!faces_.open_scratch(out_)) {
        const int code = faces_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool ply_sink::put(const mesh_block& block)
{
    if (!error().empty()) return false;
    if (!open_) return fail_with(EBADF, "cannot write " + path_ + ": the PLY file is not open");
    if (block.ntri > 0 && block.tris == nullptr)
        return fail_with(EINVAL, "cannot write " + path_ + ": triangles without their buffer");
    if (block.ntri > 0 && block.ntri >= int64_t(none / 3)) {
        out_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, "cannot write " + path_ + ": a block of " + std::to_string(block.ntri) +
                                    " triangles is more than the PLY writer welds at once");
    }
    try {
        if (!weld_and_write(block)) return false;
        // What the next block may share: this block's vertices on its upper
        // plane, as mesh_on_shared_plane tells them (welding still compares
        // all bits, so a vertex merely near the plane costs only memory).
        carried_.clear();
        carry_ = false;
        if (block.ntri > 0 && !std::isnan(block.zshared)) {
            carried_z_ = block.zshared;
            carry_ = true;
            const int64_t npos = 3 * block.ntri;
            for (int64_t p = 0; p < npos; ++p) {
                if (first_[p] != uint32_t(p) || index_[p] == none) continue;
                if (mesh_on_shared_plane(block.tris[3 * p + 2], carried_z_))
                    carried_.emplace(key_at(block.tris, p), index_[p]);
            }
        }
    } catch (const std::bad_alloc&) {
        return fail_here(ENOMEM);
    }
    return true;
}

bool ply_sink::weld_and_write(const mesh_block& block)
{
    const int64_t ntri = block.ntri;
    if (ntri <= 0) return true;
    const float* d = block.tris;
    const int64_t npos = 3 * ntri;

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
    const int64_t nchunks = (npos + chunk_corners - 1) / chunk_corners;
    chunk_base_.assign(size_t(nchunks) + 1, 0);
    face_base_.assign(size_t(nchunks) + 1, 0);
    int64_t* base = chunk_base_.data();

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
    base[0] = nvertices_;
    for (int64_t c = 0; c < nchunks; ++c) base[c + 1] += base[c];
    const int64_t total = base[nchunks];
    if (uint64_t(total) > vertex_limit()) {
        out_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, "cannot write " + path_ + ": the mesh has more than " +
                                    std::to_string(vertex_limit()) + " distinct vertices, more than PLY's "
                                    "32-bit indices can number (use outputformat = stl or stlbinary)");
    }

    // Number and write the new vertices, chunk by chunk.
    int err = write_chunks(
        out_, nchunks, size_t(chunk_corners) * vertex_bytes, nthreads_,
        [&](int64_t c, char* buf) {
            uint32_t next = uint32_t(base[c]);
            char* o = buf;
            const int64_t end = std::min(npos, (c + 1) * chunk_corners);
            for (int64_t p = c * chunk_corners; p < end; ++p) {
                if (first[p] != uint32_t(p) || index[p] != none) continue;
                index[p] = next++;
                memcpy(o, d + 3 * p, vertex_bytes);
                o += vertex_bytes;
            }
            return size_t(o - buf);
        });
    if (err != 0) return fail_here(err);

    // The kept faces.
    fbase[0] = 0;
    for (int64_t c = 0; c < nchunks; ++c) fbase[c + 1] += fbase[c];
    const int64_t kept = fbase[nchunks];
    err = write_chunks(faces_, nchunks, size_t(chunk_tris) * face_bytes, nthreads_,
                       [&](int64_t c, char* buf) {
                           char* o = buf;
                           const int64_t end = std::min(ntri, (c + 1) * chunk_tris);
                           for (int64_t t = c * chunk_tris; t < end; ++t) {
                               if (kept_tri[t] == 0) continue;
                               const int32_t v[3] = {int32_t(index[first[3 * t]]), int32_t(index[first[3 * t + 1]]),
                                                     int32_t(index[first[3 * t + 2]])};
                               *o = 3;
                               memcpy(o + 1, v, 12);
                               o += face_bytes;
                           }
                           return size_t(o - buf);
                       });
    if (err != 0) return fail_here(err);
    nvertices_ = total;
    nfaces_ += kept;
    ndropped_ += ntri - kept;
    return true;
}

bool ply_sink::finish()
{
    if (!error().empty()) return false;
    if (!open_) return fail_with(EBADF, "cannot write " + path_ + ": the PLY file is not open");
    // The faces after the vertices.
    const uint64_t face_total = uint64_t(nfaces_) * face_bytes;
    const uint64_t to = header_bytes() + uint64_t(nvertices_) * vertex_bytes;
    if (!out_.copy_at(faces_, 0, to, face_total)) return fail_here(out_.error());
    faces_.abort();
    const std::string text = header(nvertices_, nfaces_, header_bytes());
    open_ = false;
    if (!out_.write_at(0, text.data(), text.size()) || !out_.commit()) return fail_here(out_.error());
    return true;
}

} // namespace fractallevelset
} // namespace qorcuda
