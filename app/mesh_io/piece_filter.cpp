// The piece filter's two passes.
#include "mesh_io/piece_filter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include "qorcu_cpupool.hpp"
#include "mesh_io/ply_sink.hpp"
#include "mesh_io/welded_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

// A vertex of a kept piece, marked in its root's entry in PASS 2.
constexpr uint32_t kept_bit = 0x80000000u;
// Stands for a vertex of a dropped piece in the table of new numbers. New numbers stay at or below
// 2147483646, so none can equal it.
constexpr uint32_t unnumbered = 0xFFFFFFFFu;
// The most vertices: numbers leave the top bit for the mark.
constexpr int64_t max_vertices = int64_t(kept_bit) - 1;
// Faces (or vertices) read back from a spool at a time.
constexpr int64_t replay_batch = int64_t(1) << 18;

// Works on the text of the path alone: "mesh.ply" gives ".", "/mesh.ply" gives "/" and
// "out/mesh.ply" gives "out".
std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// With faces {5, 9, 5, 2}, min_triangles 3 and largest 2, the last piece is too small, the rest
// sort to indices 1, 0, 2, and the cut leaves 1 and 0: the result is {true, true, false, false}. A
// `largest` of 0 or less sets no limit on the number of pieces.
std::vector<bool> pieces_kept(const std::vector<int64_t>& faces_per_piece, const piece_rule& rule)
{
    std::vector<bool> kept(faces_per_piece.size(), false);
    std::vector<size_t> order;
    for (size_t i = 0; i < faces_per_piece.size(); ++i)
        if (faces_per_piece[i] >= rule.min_triangles) order.push_back(i);
    if (rule.largest > 0 && int64_t(order.size()) > rule.largest) {
        // Larger first; of equal ones, the one that appears first.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return faces_per_piece[a] > faces_per_piece[b]; });
        order.resize(size_t(rule.largest));
    }
    for (size_t i : order) kept[i] = true;
    return kept;
}

// target_ owns its sink, while `welded` is a plain pointer that is never deleted here. Non-null,
// it selects replay as numbered vertices and faces; null selects replay as plain triangles through
// target_->put. In both cases finish is called on target_ alone.
piece_filter_sink::piece_filter_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded, piece_rule rule)
    : target_(std::move(target)), welded_(welded), rule_(rule)
{
}

piece_filter_sink::~piece_filter_sink() = default;

bool piece_filter_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    // Faces are spooled in either mode, since they carry the connectivity. The second spool holds
    // whatever the target will be fed: welded vertices or whole triangles.
    std::vector<outputfile*> spools = {&face_spool_, welded_ != nullptr ? &vertex_spool_ : &triangle_spool_};
    for (outputfile* s : spools) {
        // A device's directory (/dev) holds no spool: the temporary directory does.
        if (!s->open_spool(directory_of(path_)) && !s->open_spool(P_tmpdir)) {
            // open_spool clears the earlier error when it starts, so this is the reason the
            // temporary directory failed, not the first directory.
            const int code = s->error();
            target_.reset();
            return fail_file(path_, code);
        }
    }
    open_ = true;
    return true;
}

bool piece_filter_sink::target_failed()
{
    // The code and the text are both copied out before target_ is reset, because the sink that
    // holds them is destroyed there.
    const int code = target_->error_code() != 0 ? target_->error_code() : EIO;
    const std::string line = target_->error().empty() ? write_failure(path_) + "the file's sink failed" : target_->error();
    open_ = false;
    target_.reset();
    return fail_with(code, line);
}

bool piece_filter_sink::spool_failed(const outputfile& f)
{
    const int code = f.error();
    open_ = false;
    target_.reset();
    return fail_file(path_, code);
}

// Returns the root of v's piece and shortens the path on the way. For the chain 7, 5, 2, 0 it
// points 7 at 2, steps to 2, then reaches 0; the next lookup of 7 skips 5. It ends because a
// parent never has a higher number than its child.
uint32_t piece_filter_sink::find(uint32_t v)
{
    uint32_t* p = parent_.data();
    while (p[v] != v) {
        p[v] = p[p[v]];  // path halving
        v = p[v];
    }
    return v;
}

bool piece_filter_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "mesh", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    if (block.ntri > mesh_welder::max_block_tris) {
        open_ = false;
        target_.reset();
        return fail_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    }
    try {
        return pass1(block);
    } catch (const std::bad_alloc&) {
        open_ = false;
        target_.reset();
        return fail_file(path_, ENOMEM);
    }
}

// PASS 1: weld, join, spool.
bool piece_filter_sink::pass1(const mesh_block& block)
{
    mesh_welder& w = welder_;
    w.weld(block);
    // Tested before parent_ grows or anything of this block is spooled: a larger number would run
    // into kept_bit and would not fit the int32_t corners.
    if (w.vertices_after() > max_vertices) {
        open_ = false;
        target_.reset();
        return fail_with(EFBIG, write_failure(path_) + "the mesh has more than " + std::to_string(max_vertices) +
                                    " distinct vertices, more than the piece filter numbers");
    }
    gather_welded(w, vbuf_, fbuf_);
    if (welded_ != nullptr) {
        // Vertices are appended in number order with nothing between them, so vertex v lies at
        // byte 12 * v, where pass 2 looks for it.
        if (!vertex_spool_.write(vbuf_.data(), vbuf_.size() * sizeof(float))) return spool_failed(vertex_spool_);
    } else {
        // The triangle of each kept face, as meshed.
        tbuf_.resize(size_t(floats_per_triangle) * size_t(w.kept_faces()));
        float* out = tbuf_.data();
        const float* in = block.tris;
        // Each chunk starts writing at its own first face, so threads fill separate ranges and the
        // triangles end up in face order. Pass 2 relies on that: face f at byte 12 * f and its
        // triangle at byte 36 * f must belong together.
        mesh_welder::parallel_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
            for (int64_t c = cb; c < ce; ++c) {
                float* o = out + floats_per_triangle * w.chunk_first_face(c);
                w.faces_chunk_with_triangle(c, [&o, in](const int32_t*, int64_t t) {
                    std::memcpy(o, in + floats_per_triangle * t, floats_per_triangle * sizeof(float));
                    o += floats_per_triangle;
                });
            }
        });
        if (!triangle_spool_.write(tbuf_.data(), tbuf_.size() * sizeof(float))) return spool_failed(triangle_spool_);
    }
    if (!face_spool_.write(fbuf_.data(), fbuf_.size() * sizeof(int32_t))) return spool_failed(face_spool_);

    const size_t before = parent_.size();
    parent_.resize(size_t(w.vertices_after()));
    // Only the new vertices start as their own roots. Older entries keep their joins, which is how
    // a piece that spans several blocks becomes one.
    std::iota(parent_.begin() + before, parent_.end(), uint32_t(before));
    // The later root goes under the earlier, so a piece's root is its
    // first vertex.
    for (size_t f = 0; f < fbuf_.size(); f += 3) {
        // `a` stays the lowest root met so far. For a face (8, 3, 5) of unjoined vertices, 8 goes
        // under 3 and `a` becomes 3, then 5 goes under 3.
        uint32_t a = find(uint32_t(fbuf_[f]));
        for (int k = 1; k < 3; ++k) {
            const uint32_t b = find(uint32_t(fbuf_[f + k]));
            if (b == a) continue;
            if (a < b) {
                parent_[b] = a;
            } else {
                parent_[a] = b;
                a = b;
            }
        }
    }
    w.done();
    return true;
}

bool piece_filter_sink::finish()
{
    if (!ready(path_, open_, "mesh")) return false;
    try {
        // On a false return the failing helper has already closed this sink and destroyed target_,
        // so target_ must not be used here.
        if (!pass2()) return false;
    } catch (const std::bad_alloc&) {
        open_ = false;
        target_.reset();
        return fail_file(path_, ENOMEM);
    }
    open_ = false;
    if (!target_->finish()) return target_failed();
    return true;
}

// PASS 2: count, choose, number again, replay.
bool piece_filter_sink::pass2()
{
    const size_t nv = parent_.size();
    // Roots precede their vertices, so one ascending pass flattens every tree.
    for (size_t v = 0; v < nv; ++v) parent_[v] = parent_[parent_[v]];

    // Between those two uses the root entries also hold the verdicts, 1 for keep and 0 for drop.
    // Each use overwrites the last, so the order of the loops below matters.
    std::vector<uint32_t> number(nv, 0);  // first the faces of each piece, then the new numbers
    const int64_t nfaces = welder_.faces();
    fbuf_.resize(size_t(3 * replay_batch));
    for (int64_t f0 = 0; f0 < nfaces; f0 += replay_batch) {
        const int64_t n = std::min(replay_batch, nfaces - f0);
        if (!face_spool_.read_at(uint64_t(f0) * 12, fbuf_.data(), size_t(n) * 12)) return spool_failed(face_spool_);
        for (int64_t i = 0; i < n; ++i) {
            // One corner is enough to find the piece, because pass 1 joined all three corners of
            // each face.
            uint32_t& c = number[parent_[uint32_t(fbuf_[size_t(3 * i)])]];
            // The count stops at 4294967294 instead of wrapping, which would make a huge piece
            // look small and could drop it.
            if (c != unnumbered - 1) ++c;
        }
    }
    std::vector<int64_t> faces_per_piece;
    std::vector<uint32_t> roots;
    for (size_t v = 0; v < nv; ++v) {
        // Roots are met in ascending order, so pieces are listed by first vertex; pieces_kept
        // settles ties by that order.
        if (parent_[v] != v) continue;
        roots.push_back(uint32_t(v));
        faces_per_piece.push_back(number[v]);
    }
    pieces_ = int64_t(roots.size());
    const std::vector<bool> kept = pieces_kept(faces_per_piece, rule_);
    for (size_t i = 0; i < roots.size(); ++i) {
        number[roots[i]] = kept[i] ? 1 : 0;
        if (!kept[i]) {
            ++dropped_pieces_;
            dropped_faces_ += faces_per_piece[i];
        }
    }
    // A vertex's entry holds its root until the vertex itself is marked, and
    // `number` each root's verdict.
    for (size_t v = 0; v < nv; ++v)
        if (number[parent_[v]] != 0) parent_[v] |= kept_bit;
    uint32_t next = 0;
    // Kept vertices are numbered in their old order, the same order in which they are replayed
    // below. If 1 and 2 of five vertices are dropped, 0, 3 and 4 become 0, 1 and 2. This
    // overwrites the verdicts, so the marks must be set first.
    for (size_t v = 0; v < nv; ++v) number[v] = (parent_[v] & kept_bit) != 0 ? next++ : unnumbered;
    // Swapping with an empty vector gives the memory back before the replay buffers are allocated;
    // clear() would keep the capacity.
    std::vector<uint32_t>().swap(roots);

    if (welded_ != nullptr) {
        // The kept vertices, in order, then the kept faces.
        vbuf_.resize(size_t(3 * replay_batch));
        std::vector<float> keep(size_t(3 * replay_batch));
        for (int64_t v0 = 0; v0 < int64_t(nv); v0 += replay_batch) {
            const int64_t n = std::min(replay_batch, int64_t(nv) - v0);
            if (!vertex_spool_.read_at(uint64_t(v0) * 12, vbuf_.data(), size_t(n) * 12))
                return spool_failed(vertex_spool_);
            int64_t k = 0;
            for (int64_t i = 0; i < n; ++i) {
                if ((parent_[size_t(v0 + i)] & kept_bit) == 0) continue;
                std::memcpy(&keep[size_t(3 * k)], &vbuf_[size_t(3 * i)], 12);
                ++k;
            }
            if (k > 0 && !welded_->add_vertices(keep.data(), k)) return target_failed();
        }
    }
    // Room for a full batch, since all of its faces may be kept. The triangle buffers stay empty
    // in welded mode.
    std::vector<int32_t> faces_out(size_t(3 * replay_batch));
    std::vector<float> tris_out(welded_ != nullptr ? 0 : size_t(floats_per_triangle * replay_batch));
    tbuf_.resize(welded_ != nullptr ? 0 : size_t(floats_per_triangle * replay_batch));
    for (int64_t f0 = 0; f0 < nfaces; f0 += replay_batch) {
        const int64_t n = std::min(replay_batch, nfaces - f0);
        if (!face_spool_.read_at(uint64_t(f0) * 12, fbuf_.data(), size_t(n) * 12)) return spool_failed(face_spool_);
        if (welded_ == nullptr &&
            !triangle_spool_.read_at(uint64_t(f0) * 36, tbuf_.data(), size_t(n) * 36))
            return spool_failed(triangle_spool_);
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            const int32_t* f = &fbuf_[size_t(3 * i)];
            // The mark on the first corner decides for the whole face, so the other two corners of
            // a kept face have new numbers as well.
            if ((parent_[uint32_t(f[0])] & kept_bit) == 0) continue;
            if (welded_ != nullptr) {
                for (int j = 0; j < 3; ++j) faces_out[size_t(3 * k + j)] = int32_t(number[uint32_t(f[j])]);
            } else {
                std::memcpy(&tris_out[size_t(floats_per_triangle * k)], &tbuf_[size_t(floats_per_triangle * i)], 36);
            }
            ++k;
        }
        // A batch that lies wholly in dropped pieces sends nothing to the target.
        if (k == 0) continue;
        if (welded_ != nullptr) {
            if (!welded_->add_faces(faces_out.data(), k)) return target_failed();
        } else {
            // Kept triangles go on as a block of at most 262144, in the order they were meshed,
            // whatever the size of the blocks that came in.
            mesh_block b;
            b.tris = tris_out.data();
            b.ntri = k;
            if (!target_->put(b)) return target_failed();
        }
    }
    return true;
}

} // namespace qorcuda::fractallevelset
