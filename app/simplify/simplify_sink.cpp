// The simplifying sink's rounds: gather, weld, simplify the union with the
// band, write what is final, keep the band.
#include "simplify/simplify_sink.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "mesh_io/output_file.hpp"
#include "mesh_io/welded_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Removes the folds edge collapse can leave on a closed surface: two faces
// on the same three vertices, back to back. Each pair covers no area and
// uses each of its edges once in each direction, so the surface without
// the pair is closed wherever it was with it. Not so where a face written
// already uses one of the pair's edges (`frozen`, sorted): that face would
// lose its partner, so such a pair stays, for the checks to repair.
inline uint64_t edge_key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

void drop_folds(std::vector<uint32_t>& faces, const std::vector<uint64_t>& frozen)
{
    struct key_hash {
        size_t operator()(const std::array<uint32_t, 3>& k) const
        {
            return size_t(k[0]) * 0x9E3779B97F4A7C15ull ^ size_t(k[1]) * 0xC2B2AE3D27D4EB4Full ^ size_t(k[2]);
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, std::vector<size_t>, key_hash> by_vertices;
    const size_t n = faces.size() / 3;
    for (size_t f = 0; f < n; ++f) {
        std::array<uint32_t, 3> k = {faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
        std::sort(k.begin(), k.end());
        by_vertices[k].push_back(f);
    }
    std::vector<uint8_t> gone(n, 0);
    bool any = false;
    for (auto& entry : by_vertices) {
        // Named, not a structured binding: C++17 lambdas cannot capture those.
        const std::array<uint32_t, 3>& k = entry.first;
        const std::vector<size_t>& fs = entry.second;
        if (fs.size() < 2) continue;
        // Pairs of opposite winding cancel; faces of one winding stay.
        auto even = [&](size_t f) {
            const uint32_t* c = &faces[3 * f];
            return (c[0] == k[0] && c[1] == k[1]) || (c[1] == k[0] && c[2] == k[1]) || (c[2] == k[0] && c[0] == k[1]);
        };
        auto written_edge = [&]() {
            for (int i = 0; i < 3; ++i)
                for (const uint64_t e : {edge_key(k[i], k[(i + 1) % 3]), edge_key(k[(i + 1) % 3], k[i])})
                    if (std::binary_search(frozen.begin(), frozen.end(), e)) return true;
            return false;
        };
        if (!frozen.empty() && written_edge()) continue;
        std::vector<size_t> a, b;
        for (size_t f : fs) (even(f) ? a : b).push_back(f);
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            gone[a[i]] = gone[b[i]] = 1;
            any = true;
        }
    }
    if (!any) return;
    size_t w = 0;
    for (size_t f = 0; f < n; ++f) {
        if (gone[f]) continue;
        for (int k = 0; k < 3; ++k) faces[3 * w + k] = faces[3 * f + k];
        ++w;
    }
    faces.resize(3 * w);
}

// A face by its corners, turned to start at the smallest (the winding kept).
inline std::array<uint32_t, 3> face_key(const uint32_t* c)
{
    const int m = c[0] < c[1] ? (c[0] < c[2] ? 0 : 2) : (c[1] < c[2] ? 1 : 2);
    return {c[m], c[(m + 1) % 3], c[(m + 2) % 3]};
}

// Whether a face of normal n (not normalised) turned over against the full
// surface at its corners c. A face without area has when its corners are
// three points on a line (a collapse flattened it); one with two corners on
// one point has no side to turn: the full mesh has such faces where
// crossings of different grid edges round to one point (apart by id), and
// meshoptimizer keeps the two vertices (one position, two vertices), so the
// face stays as degenerate as it came. Else a face must not point
// away, by more than a right angle (cosine below -turn_cosine), from the
// mean of its corners' normals, where those agree (their unit vectors' sum
// at least 3/2 long). On a rough surface the corners of a large face may
// face anywhere; there the face's side is not defined by them. Slivers
// standing across the surface (a cell face cutting it) sit near a right
// angle in the full mesh itself.
constexpr double turn_cosine = 0.1;

inline bool turned_over(const double n[3], const std::vector<double>& vn, const std::vector<float>& pos,
                        const uint32_t* c)
{
    const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nn == 0) {
        auto at = [&](int k) { return &pos[3 * size_t(c[k])]; };
        auto same = [&](int a, int b) { return std::memcmp(at(a), at(b), 3 * sizeof(float)) == 0; };
        return !(same(0, 1) || same(1, 2) || same(2, 0));
    }
    double m[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const double* v = &vn[3 * size_t(c[k])];
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l == 0) return false;
        for (int j = 0; j < 3; ++j) m[j] += v[j] / l;
    }
    const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (ml < 1.5) return false;
    return n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < -turn_cosine * nn * ml;
}

// The positions meshoptimizer is given: its own, except that vertices at
// one point (crossings of different grid edges that round to one point,
// apart by id) are moved apart by a few units in the last place of x.
// meshoptimizer takes vertices at one position for the two sides of an
// attribute seam and moves them together; here they are not, and moving
// them as one can leave a hole. Apart, each is an ordinary vertex whose
// edge to the other is nearly free to collapse. The result keeps the
// vertices' own positions.
std::vector<float> apart_coincident(const std::vector<float>& pos)
{
    const size_t nv = pos.size() / 3;
    std::vector<uint32_t> order(nv);
    for (size_t v = 0; v < nv; ++v) order[v] = uint32_t(v);
    auto at = [&](uint32_t v) { return &pos[3 * size_t(v)]; };
    auto less = [&](uint32_t a, uint32_t b) {
        const float *p = at(a), *q = at(b);
        if (p[0] != q[0]) return p[0] < q[0];
        if (p[1] != q[1]) return p[1] < q[1];
        if (p[2] != q[2]) return p[2] < q[2];
        return a < b;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<float> moved(pos);
    for (size_t i = 1, run = 0; i < nv; ++i) {
        const float *p = at(order[i - 1]), *q = at(order[i]);
        run = (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) ? run + 1 : 0;
        float& x = moved[3 * size_t(order[i])];
        for (size_t k = 0; k < run; ++k) x = std::nextafter(x, FLT_MAX);
    }
    return moved;
}

// Tries before the faces that still turn over are written as they are.
constexpr int max_attempts = 12;
// Faces set aside for turned-over faces stay as the full mesh has them: at
// most this share of the target, or of the faces given if more (a small
// round), so the budget holds; turned-over faces beyond it are left and
// counted. Faces set aside for a break of the manifold have no cap.
constexpr double max_aside_share = 0.2;
constexpr double max_aside_share_given = 0.03;

// Rings of full faces added around a break of the manifold that a try
// left, per try after the first.
constexpr int max_extra_rings = 3;

// What is wrong with a face of a pass's result.
enum fault_kind : uint8_t {
    fault_none = 0,
    // It uses a directed edge that another face (of the result, or one
    // written) uses too: the edge is then in more than two faces, or in two
    // that run the same way. Always repaired.
    fault_manifold = 1,
    // It has no area, or it points away from the full surface's normal at
    // its corners (turned_over).
    fault_turned = 2,
};

// The faults of `result`, whose last `naside` faces are the ones set aside
// (the full mesh's or the band's own, never turned over by the pass):
// per face its fault_kind in kind_of, and the two vertices of every edge
// that breaks the manifold marked in on_broken_edge. Every face on a directed edge used
// twice is a manifold fault (both, so the faces around either are set
// aside), unless the faces given repeat that edge too (`repeated`).
// Returns the number of faces of each kind.
std::array<int64_t, 3> find_faults(const std::vector<uint32_t>& result, size_t naside,
                                   const std::vector<uint64_t>& frozen, const std::vector<uint64_t>& repeated,
                                   const std::vector<std::array<uint32_t, 3>>& given, const std::vector<float>& pos,
                                   const std::vector<double>& vn, std::vector<uint8_t>& kind_of,
                                   std::vector<uint8_t>& on_broken_edge)
{
    const size_t nr = result.size() / 3;
    kind_of.assign(nr, fault_none);
    // Every directed edge of the result and of the faces written, by key
    // and face (-1 for a written one), sorted.
    std::vector<std::pair<uint64_t, int64_t>> edges;
    edges.reserve(frozen.size() + result.size());
    for (uint64_t e : frozen) edges.emplace_back(e, -1);
    for (size_t f = 0; f < nr; ++f)
        for (int k = 0; k < 3; ++k)
            edges.emplace_back(edge_key(result[3 * f + k], result[3 * f + (k + 1) % 3]), int64_t(f));
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        if (j - i > 1 && !std::binary_search(repeated.begin(), repeated.end(), edges[i].first)) {
            for (size_t k = i; k < j; ++k)
                if (edges[k].second >= 0) kind_of[size_t(edges[k].second)] = fault_manifold;
            on_broken_edge[uint32_t(edges[i].first >> 32)] = on_broken_edge[uint32_t(edges[i].first)] = 1;
        }
        i = j;
    }
    std::vector<std::pair<uint64_t, int64_t>>().swap(edges);
    std::array<int64_t, 3> count = {0, 0, 0};
    const size_t simplified_end = nr - naside;
    for (size_t f = 0; f < nr; ++f) {
        const uint32_t* c = &result[3 * f];
        if (kind_of[f] == fault_none && f < simplified_end &&
            !std::binary_search(given.begin(), given.end(), face_key(c))) {
            const float* a = &pos[3 * size_t(c[0])];
            const float* b = &pos[3 * size_t(c[1])];
            const float* d = &pos[3 * size_t(c[2])];
            const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            if (turned_over(n, vn, pos, c)) kind_of[f] = fault_turned;
        }
        ++count[kind_of[f]];
    }
    return count;
}

// meshopt_simplify of the faces `idx` over the vertices `pos` to `target`
// corners and relative error `rel`, checked (find_faults, against the full
// surface's normal at the corners `vn`: the area-weighted normal of the
// full mesh's faces there, and the directed edges of the faces written,
// `frozen`). The faces given around a fault's corners are then set aside
// (kept as given) and the rest simplified again: their vertices are now
// the border, locked, so no collapse can reach the place again. The faces
// of idx from corner full_from on are the full mesh's own: one of them that
// comes out as it went in is no fault.
//
// PASS 1 repairs both kinds, up to max_attempts tries and while the faces
// set aside stay within their share. PASS 2 then repairs the manifold
// faults alone, without a cap, until none is left: setting every face
// aside gives back the faces given, which break nothing, and each try sets
// aside at least one more face (a fault's corners are used by a face still
// simplified), so it ends. fault_of gets, per face of the result, whether
// it is still turned over; the faces set aside beyond the share go to
// `over_share`.
void checked_simplify(const std::vector<uint32_t>& idx, size_t full_from, const std::vector<float>& pos,
                      const std::vector<double>& vn, size_t target, float rel, const std::vector<uint64_t>& frozen,
                      std::vector<uint32_t>& out, std::vector<uint8_t>& fault_of, float* result_error,
                      int64_t* over_share)
{
    const size_t nv = pos.size() / 3, nf = idx.size() / 3;
    // The full mesh's faces given, by their corners in order, sorted (sorted
    // arrays rather than hash sets: 8 or 12 bytes an entry).
    std::vector<std::array<uint32_t, 3>> given;
    given.reserve(nf - full_from / 3);
    for (size_t f = full_from / 3; f < nf; ++f) given.push_back(face_key(&idx[3 * f]));
    std::sort(given.begin(), given.end());
    // Directed edges the faces given (and those written) use more than once
    // already (a pinch of a mesh welded by coordinates): using them again is
    // no new fault.
    std::vector<uint64_t> repeated(frozen);
    repeated.reserve(frozen.size() + idx.size());
    for (size_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) repeated.push_back(edge_key(idx[3 * f + k], idx[3 * f + (k + 1) % 3]));
    std::sort(repeated.begin(), repeated.end());
    {
        size_t w = 0;
        for (size_t i = 1; i < repeated.size(); ++i)
            if (repeated[i] == repeated[i - 1] && (w == 0 || repeated[w - 1] != repeated[i])) repeated[w++] = repeated[i];
        repeated.resize(w);
    }
    const std::vector<float> apart = apart_coincident(pos);
    std::vector<uint64_t> frozen_sorted(frozen);
    std::sort(frozen_sorted.begin(), frozen_sorted.end());
    const double share = std::max(max_aside_share * double(target), max_aside_share_given * double(idx.size()));
    std::vector<uint8_t> aside(nf, 0), bad(nv, 0);
    std::vector<uint32_t> input, result;
    size_t naside = 0, naside_at_cap = 0;
    bool capped = false;
    for (int attempt = 0;; ++attempt) {
        input.clear();
        for (size_t f = 0; f < nf; ++f)
            if (!aside[f]) input.insert(input.end(), &idx[3 * f], &idx[3 * f] + 3);
        result.resize(input.size());
        // PASS 2 keeps the target it started with: fewer faces each try
        // would move every collapse on and make new breaks elsewhere; the
        // next round makes up for the faces kept.
        const size_t aside_counted = capped ? naside_at_cap : naside;
        const size_t want = target > 3 * aside_counted ? target - 3 * aside_counted : 0;
        const size_t n = meshopt_simplify(result.data(), input.data(), input.size(), apart.data(), nv,
                                          3 * sizeof(float), want, rel, meshopt_SimplifyLockBorder, result_error);
        result.resize(n);
        drop_folds(result, frozen_sorted);
        // The set-aside faces join the result; then every face is checked.
        for (size_t f = 0; f < nf; ++f)
            if (aside[f]) result.insert(result.end(), &idx[3 * f], &idx[3 * f] + 3);
        std::fill(bad.begin(), bad.end(), 0);
        const std::array<int64_t, 3> count =
            find_faults(result, naside, frozen, repeated, given, pos, vn, fault_of, bad);
        if (!capped && attempt + 1 >= max_attempts) {
            capped = true;
            naside_at_cap = naside;
        }
        if (count[fault_manifold] == 0 && (capped || count[fault_turned] == 0)) break;
        // A break that comes back after a try gets a wider region: a ring
        // of full faces more each try, up to max_extra_rings (each try is a
        // whole meshopt_simplify call; a few more full faces cost less).
        for (int ring = 0; ring < std::min(attempt, max_extra_rings); ++ring) {
            std::vector<uint8_t> grown(bad);
            for (size_t f = 0; f < nf; ++f) {
                const uint32_t* c = &idx[3 * f];
                if (!aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]])) grown[c[0]] = grown[c[1]] = grown[c[2]] = 1;
            }
            bad.swap(grown);
        }
        // PASS 1 takes both kinds while the share allows (a turned face by
        // its corners, a break by its edge's two vertices); PASS 2 the
        // breaks alone.
        std::vector<uint8_t> broken;
        if (!capped) {
            broken = bad;
            for (size_t f = 0; f < fault_of.size(); ++f)
                if (fault_of[f] == fault_turned)
                    for (int k = 0; k < 3; ++k) bad[result[3 * f + k]] = 1;
        }
        auto touches = [&](size_t f) {
            const uint32_t* c = &idx[3 * f];
            return !aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]]);
        };
        if (!capped) {
            size_t more = 0;
            for (size_t f = 0; f < nf; ++f) more += touches(f) ? 1 : 0;
            if (double(3 * (naside + more)) > share) {
                capped = true;
                naside_at_cap = naside;
                if (count[fault_manifold] == 0) break;
                bad.swap(broken);
            }
        }
        const size_t before = naside;
        for (size_t f = 0; f < nf; ++f)
            if (touches(f)) {
                aside[f] = 1;
                ++naside;
            }
        // Cannot happen (see above), but the guarantee must not rest on
        // it: with nothing more to set aside, every face is.
        if (naside == before) {
            std::fill(aside.begin(), aside.end(), 1);
            naside = nf;
        }
    }
    for (uint8_t& k : fault_of) k = k == fault_turned ? 1 : 0;
    *over_share = capped ? int64_t(naside - naside_at_cap) : 0;
    out.swap(result);
}

// Small pieces. The pieces of a round's faces (the band's and the full
// ones) and whether each lies wholly in the round: none of its vertices is
// `tied`, used by a face written already or on the block's upper plane
// (where the next block welds on), so no face of it came before or comes
// later.
struct round_pieces {
    std::vector<uint32_t> of_vertex;  // piece of each vertex (UINT32_MAX: no face uses it)
    std::vector<int64_t> full_faces;  // the full mesh's faces of each piece
    std::vector<int64_t> faces;       // all its faces
    std::vector<uint8_t> whole;       // whether the piece lies wholly in the round
};

round_pieces find_round_pieces(const std::vector<uint32_t>& idx, size_t full_from, const std::vector<uint8_t>& tied)
{
    const size_t nv = tied.size();
    std::vector<uint32_t> parent(nv);
    for (size_t v = 0; v < nv; ++v) parent[v] = uint32_t(v);
    auto find = [&](uint32_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    for (size_t f = 0; f < idx.size(); f += 3) {
        const uint32_t a = find(idx[f]);
        for (int k = 1; k < 3; ++k) {
            const uint32_t b = find(idx[f + k]);
            if (a != b) parent[b] = a;
        }
    }
    round_pieces p;
    p.of_vertex.assign(nv, UINT32_MAX);
    std::vector<uint32_t> number(nv, UINT32_MAX);
    for (size_t f = 0; f < idx.size(); f += 3) {
        const uint32_t r = find(idx[f]);
        if (number[r] == UINT32_MAX) {
            number[r] = uint32_t(p.faces.size());
            p.faces.push_back(0);
            p.full_faces.push_back(0);
            p.whole.push_back(1);
        }
        const uint32_t i = number[r];
        ++p.faces[i];
        if (f >= full_from) ++p.full_faces[i];
        for (int k = 0; k < 3; ++k) {
            p.of_vertex[idx[f + k]] = i;
            if (tied[idx[f + k]]) p.whole[i] = 0;
        }
    }
    return p;
}

// A closed piece needs four faces: a piece of full faces lying wholly in
// the round whose share of the budget (`keep` of its faces) is below that
// is removed from
// the round's faces before the pass, whole, rather than left to collapse
// into scraps; its faces go back to the budget of the rest. Returns the
// pieces and faces removed.
constexpr double min_piece_faces = 4;

std::pair<int64_t, int64_t> remove_small_pieces(std::vector<uint32_t>& idx, size_t full_from,
                                                const round_pieces& p, double keep)
{
    std::vector<uint8_t> gone(p.faces.size(), 0);
    std::pair<int64_t, int64_t> removed = {0, 0};
    for (size_t i = 0; i < p.faces.size(); ++i)
        if (p.whole[i] && p.faces[i] == p.full_faces[i] && keep * double(p.faces[i]) < min_piece_faces) {
            gone[i] = 1;
            ++removed.first;
            removed.second += p.faces[i];
        }
    if (removed.first == 0) return removed;
    size_t w = full_from;
    for (size_t f = full_from; f < idx.size(); f += 3) {
        if (gone[p.of_vertex[idx[f]]]) continue;  // a piece is all full faces or none
        for (int k = 0; k < 3; ++k) idx[w + k] = idx[f + k];
        w += 3;
    }
    idx.resize(w);
    return removed;
}

// The pieces lying wholly in the round that the pass collapsed to nothing
// (folds dropped to the last face): removed all the same, and counted with
// their faces of the round.
std::pair<int64_t, int64_t> vanished_pieces(const std::vector<uint32_t>& idx, const round_pieces& p,
                                            const std::vector<uint32_t>& result)
{
    std::vector<uint8_t> seen(p.faces.size(), 0), present(p.faces.size(), 0);
    for (uint32_t v : result)
        if (p.of_vertex[v] != UINT32_MAX) present[p.of_vertex[v]] = 1;
    std::pair<int64_t, int64_t> vanished = {0, 0};
    for (size_t f = 0; f < idx.size(); f += 3) {
        const uint32_t i = p.of_vertex[idx[f]];
        if (seen[i] || present[i] || !p.whole[i]) continue;
        seen[i] = 1;
        ++vanished.first;
        vanished.second += p.faces[i];
    }
    return vanished;
}

} // namespace

simplify_sink::simplify_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded,
                             const simplify_request& req)
    : target_(std::move(target)), welded_(welded), req_(req)
{
}

simplify_sink::~simplify_sink() = default;

bool simplify_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    open_ = target_ != nullptr;
    return open_ || fail_with(EBADF, write_failure(path_) + "the mesh file is not open");
}

bool simplify_sink::target_failed()
{
    const int code = target_->error_code() != 0 ? target_->error_code() : EIO;
    const std::string line = target_->error().empty() ? write_failure(path_) + "the file's sink failed" : target_->error();
    open_ = false;
    target_.reset();
    return fail_with(code, line);
}

bool simplify_sink::failed_with(int code, const std::string& line)
{
    open_ = false;
    target_.reset();
    return fail_with(code, line);
}

bool simplify_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "mesh", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    if (block.ntri > mesh_welder::max_block_tris) return failed_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    try {
        const int64_t gathered = int64_t(gathered_tris_.size()) / floats_per_triangle;
        // The welder takes a bounded block: what is gathered goes first.
        if (gathered > 0 && gathered + block.ntri > mesh_welder::max_block_tris && !flush(last_zshared_))
            return false;
        const size_t nfloats = size_t(block.ntri) * floats_per_triangle;
        gathered_tris_.insert(gathered_tris_.end(), block.tris, block.tris + nfloats);
        // A block whose non-finite triangles were left out has lost the
        // match of its ids to its corners: the welder then goes by
        // coordinates for the whole gathered block.
        const bool ids = block.ids != nullptr && block.tris == whole.tris;
        if (ids && gathered_have_ids_)
            gathered_ids_.insert(gathered_ids_.end(), block.ids, block.ids + 3 * size_t(block.ntri));
        else if (block.ntri > 0)
            gathered_have_ids_ = false;
        gathered_cell_end_ = block.cell_end;
        last_zshared_ = block.zshared;
        const bool last = !(block.zshared == block.zshared);
        if (last || int64_t(gathered_tris_.size()) / floats_per_triangle >= req_.accumulate_tris)
            return flush(block.zshared);
        return true;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
}

bool simplify_sink::finish()
{
    if (!ready(path_, open_, "mesh")) return false;
    try {
        if ((!gathered_tris_.empty() || !band_faces_.empty() || !pos_.empty()) &&
            !flush(std::numeric_limits<float>::quiet_NaN()))
            return false;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
    open_ = false;
    if (req_.keep < 1) report_.over_budget = std::max<int64_t>(0, report_.triangles_out - std::llround(budget_));
    if (!target_->finish()) return target_failed();
    return true;
}

// Welds what is gathered and runs a round on it (a round without a new
// block when nothing is gathered: finish writes the band out).
bool simplify_sink::flush(float zshared)
{
    new_vertices_.clear();
    new_faces_.clear();
    int64_t before = welder_.vertices_after();
    const int64_t ntri = int64_t(gathered_tris_.size()) / floats_per_triangle;
    if (ntri > 0) {
        mesh_block b;
        b.tris = gathered_tris_.data();
        b.ntri = ntri;
        b.zshared = zshared;
        b.ids = gathered_have_ids_ && int64_t(gathered_ids_.size()) == 3 * ntri ? gathered_ids_.data() : nullptr;
        b.cell_end = b.ids != nullptr ? gathered_cell_end_ : -1;
        welder_.weld(b);
        before = welder_.vertices_before();
        gather_welded(welder_, new_vertices_, new_faces_);
        welder_.done();
    }
    gathered_tris_.clear();
    gathered_ids_.clear();
    gathered_have_ids_ = true;
    gathered_cell_end_ = -1;
    budget_ += req_.keep * double(req_.of_meshed ? ntri : int64_t(new_faces_.size() / 3));
    return round(zshared, before);
}

// ROUND: the band and the new block as one submesh, simplified with its
// border locked; the final faces written, the rest kept as the band.
bool simplify_sink::round(float zshared, int64_t welded_before)
{
    const uint32_t nband = uint32_t(pos_.size() / 3);
    const int64_t nnew = int64_t(new_vertices_.size() / 3);
    pos_.insert(pos_.end(), new_vertices_.begin(), new_vertices_.end());
    for (int64_t i = 0; i < nnew; ++i) {
        welded_no_.push_back(welded_before + i);
        file_no_.push_back(-1);
    }
    std::vector<uint32_t>& idx = band_faces_;  // grows into the union's faces
    const int64_t band_faces = int64_t(idx.size() / 3);
    const int64_t new_faces = int64_t(new_faces_.size() / 3);
    idx.reserve(idx.size() + new_faces_.size());
    for (int32_t g : new_faces_) {
        if (g >= welded_before) {
            idx.push_back(nband + uint32_t(g - welded_before));
            continue;
        }
        const auto it = band_index_.find(g);
        if (it == band_index_.end())
            return failed_with(EIO, write_failure(path_) + "a vertex of the seam between two blocks was lost");
        idx.push_back(it->second);
    }
    report_.triangles_in += new_faces;
    const bool last = !(zshared == zshared);
    const bool simplifies = (req_.keep < 1 || req_.max_error > 0) && !idx.empty();
    // Small pieces go under a budget alone: a bound asks every full vertex
    // to stay near the simplified surface, which a removed piece is not.
    round_pieces pieces;
    if (simplifies) {
        std::vector<uint8_t> tied(pos_.size() / 3, 0);
        for (size_t v = 0; v < tied.size(); ++v)
            tied[v] = file_no_[v] >= 0 || (!last && v >= nband && mesh_on_shared_plane(pos_[3 * v + 2], zshared));
        pieces = find_round_pieces(idx, size_t(3 * band_faces), tied);
        if (req_.max_error <= 0) {
            const auto removed = remove_small_pieces(idx, size_t(3 * band_faces), pieces, req_.keep);
            report_.pieces_removed += removed.first;
            report_.piece_faces_removed += removed.second;
        }
    }
    // The full surface's normal at each vertex: the new block's faces are
    // the full mesh's, the band's already simplified, so only the new ones
    // add to it; a vertex on the plane between blocks gets both sides'.
    normal_.resize(pos_.size(), 0.0);
    for (size_t f = size_t(3 * band_faces); f < idx.size(); f += 3) {
        const uint32_t* c = &idx[f];
        const float* a = &pos_[3 * size_t(c[0])];
        const float* b = &pos_[3 * size_t(c[1])];
        const float* d = &pos_[3 * size_t(c[2])];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) normal_[3 * size_t(c[k]) + j] += n[j];
    }

    const size_t nv = pos_.size() / 3;
    double pass_error = 0;
    std::vector<uint8_t> fault_of;
    if (simplifies && !idx.empty()) {
        const float scale = meshopt_simplifyScale(pos_.data(), nv, 3 * sizeof(float));
        // A bound alone (the whole fraction kept) asks for as few faces as
        // the bound allows.
        const bool bound_alone = req_.keep >= 1 && req_.max_error > 0;
        // The budget so far less what is written: a round that ends above
        // or below its share is made up by the next.
        const int64_t want =
            bound_alone ? 0 : std::max<int64_t>(0, std::llround(budget_) - report_.triangles_out);
        const size_t target = std::min(idx.size(), size_t(3 * want));
        // Each face may pass twice (as new, then in the band): half the
        // bound each time.
        float rel = FLT_MAX;
        if (req_.max_error > 0 && scale > 0) rel = float(0.5 * req_.max_error * req_.cell_size / double(scale));
        float result_error = 0;
        int64_t over_share = 0;
        checked_simplify(idx, size_t(3 * band_faces), pos_, normal_, target, rel, frozen_, simplified_, fault_of,
                         &result_error, &over_share);
        report_.kept_for_manifold += over_share;
        const auto vanished = vanished_pieces(idx, pieces, simplified_);
        report_.pieces_removed += vanished.first;
        report_.piece_faces_removed += vanished.second;
        pass_error = double(result_error) * double(scale);
    } else {
        simplified_.assign(idx.begin(), idx.end());
        fault_of.assign(simplified_.size() / 3, 0);
    }
    report_.error = std::max(report_.error, pass_error + (band_faces > 0 ? band_error_ : 0.0));

    // The split: final faces out, the rest into the band.
    const double split = last ? 0.0 : double(zshared) - req_.hold_cells * req_.cell_size;
    std::vector<uint32_t> final_faces, held;
    final_faces.reserve(simplified_.size());
    for (size_t f = 0; f < simplified_.size(); f += 3) {
        const uint32_t* c = &simplified_[f];
        bool old = true, low = true;
        for (int k = 0; k < 3; ++k) {
            old = old && c[k] < nband;
            low = low && double(pos_[3 * size_t(c[k]) + 2]) < split;
        }
        const bool final = last || old || low;
        (final ? final_faces : held).insert((final ? final_faces : held).end(), c, c + 3);
        // A held face is checked again in the next round; a final one's
        // fault stays.
        if (final && fault_of[f / 3]) ++report_.faults;
    }
    if (!emit(final_faces)) return false;

    // The next band: the vertices the held faces use, and every new vertex
    // on the upper plane, which the next block welds onto.
    std::vector<uint32_t> remap(nv, UINT32_MAX);
    std::vector<float> pos;
    std::vector<int64_t> welded_no, file_no;
    std::vector<double> normal;
    auto keep_vertex = [&](uint32_t v) {
        if (remap[v] != UINT32_MAX) return remap[v];
        remap[v] = uint32_t(welded_no.size());
        pos.insert(pos.end(), &pos_[3 * size_t(v)], &pos_[3 * size_t(v)] + 3);
        normal.insert(normal.end(), &normal_[3 * size_t(v)], &normal_[3 * size_t(v)] + 3);
        welded_no.push_back(welded_no_[v]);
        file_no.push_back(file_no_[v]);
        return remap[v];
    };
    for (uint32_t& c : held) c = keep_vertex(c);
    if (!last)
        for (size_t v = nband; v < nv; ++v)
            if (mesh_on_shared_plane(pos_[3 * v + 2], zshared)) keep_vertex(uint32_t(v));
    // Directed edges of written faces between two vertices that stay: a
    // later face must not use them again.
    std::vector<uint64_t> frozen;
    auto keep_edge = [&](uint32_t a, uint32_t b) {
        if (remap[a] != UINT32_MAX && remap[b] != UINT32_MAX) frozen.push_back(edge_key(remap[a], remap[b]));
    };
    for (uint64_t e : frozen_) keep_edge(uint32_t(e >> 32), uint32_t(e));
    for (size_t f = 0; f < final_faces.size(); f += 3)
        for (int k = 0; k < 3; ++k) keep_edge(final_faces[f + k], final_faces[f + (k + 1) % 3]);
    frozen_.swap(frozen);
    band_index_.clear();
    for (size_t v = 0; v < welded_no.size(); ++v) band_index_.emplace(welded_no[v], uint32_t(v));
    pos_.swap(pos);
    normal_.swap(normal);
    welded_no_.swap(welded_no);
    file_no_.swap(file_no);
    band_faces_.swap(held);
    band_error_ = pass_error;
    return true;
}

// Writes the final faces, numbering in the file the vertices they are the
// first to use.
bool simplify_sink::emit(const std::vector<uint32_t>& faces)
{
    const size_t n = faces.size() / 3;
    if (n == 0) return true;
    report_.triangles_out += int64_t(n);
    if (welded_ == nullptr) {
        // Triangles, with their vertices' welded numbers for ids: a sink
        // after this one that welds (the piece filter) keeps apart what
        // the simplification kept apart. Without the grid those ids do not
        // say when a vertex is done (cell_end 0), so such a welder keeps
        // every vertex: the simplified mesh's, not the full one's.
        out_tris_.resize(n * floats_per_triangle);
        out_ids_.resize(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            std::memcpy(&out_tris_[3 * i], &pos_[3 * size_t(faces[i])], 12);
            out_ids_[i] = uint64_t(welded_no_[faces[i]]);
        }
        mesh_block b;
        b.tris = out_tris_.data();
        b.ntri = int64_t(n);
        b.ids = out_ids_.data();
        b.cell_end = 0;
        if (!target_->put(b)) return target_failed();
        return true;
    }
    out_vertices_.clear();
    out_faces_.resize(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        const uint32_t v = faces[i];
        if (file_no_[v] < 0) {
            file_no_[v] = written_vertices_++;
            out_vertices_.insert(out_vertices_.end(), &pos_[3 * size_t(v)], &pos_[3 * size_t(v)] + 3);
        }
        out_faces_[i] = int32_t(file_no_[v]);
    }
    if (!out_vertices_.empty() && !welded_->add_vertices(out_vertices_.data(), int64_t(out_vertices_.size() / 3)))
        return target_failed();
    if (!welded_->add_faces(out_faces_.data(), int64_t(n))) return target_failed();
    return true;
}

} // namespace qorcuda::fractallevelset
