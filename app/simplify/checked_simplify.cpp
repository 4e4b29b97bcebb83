// One part's checked pass: the part renumbered onto its own vertices,
// meshoptimizer's edge collapse with the border locked, the result checked
// and simplified again around its faults.
#include "simplify/checked_simplify.hpp"

#include "simplify/key_sort.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace qorcuda::fractallevelset::simplify_internal {

namespace {

// Removes the folds edge collapse can leave on a closed surface: two faces
// on the same three vertices, back to back. Each pair covers no area and
// uses each of its edges once in each direction, so the surface without
// the pair is closed wherever it was with it. Not so where a face written
// already uses one of the pair's edges (`frozen`, sorted): that face would
// lose its partner, so such a pair stays, for the checks to repair.
void drop_folds(std::vector<uint32_t>& faces, const std::vector<uint64_t>& frozen)
{
    // Faces by their sorted corners, then by number: a sorted array, not a
    // hash map of lists (this runs after every try of every part).
    const size_t n = faces.size() / 3;
    std::vector<std::pair<std::array<uint32_t, 3>, uint32_t>> by_vertices(n);
    for (size_t f = 0; f < n; ++f) {
        std::array<uint32_t, 3> k = {faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
        std::sort(k.begin(), k.end());
        by_vertices[f] = {k, uint32_t(f)};
    }
    std::sort(by_vertices.begin(), by_vertices.end());
    std::vector<uint8_t> gone(n, 0);
    bool any = false;
    std::vector<size_t> a, b;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && by_vertices[j].first == by_vertices[i].first) ++j;
        const std::array<uint32_t, 3> k = by_vertices[i].first;
        const size_t first = i;
        i = j;
        if (j - first < 2) continue;
        // Pairs of opposite winding cancel; faces of one winding stay.
        auto even = [&](size_t f) {
            const uint32_t* c = &faces[3 * f];
            return (c[0] == k[0] && c[1] == k[1]) || (c[1] == k[0] && c[2] == k[1]) || (c[2] == k[0] && c[0] == k[1]);
        };
        auto written_edge = [&]() {
            for (int e = 0; e < 3; ++e)
                for (const uint64_t key : {edge_key(k[e], k[(e + 1) % 3]), edge_key(k[(e + 1) % 3], k[e])})
                    if (std::binary_search(frozen.begin(), frozen.end(), key)) return true;
            return false;
        };
        if (!frozen.empty() && written_edge()) continue;
        a.clear();
        b.clear();
        for (size_t g = first; g < j; ++g) (even(by_vertices[g].second) ? a : b).push_back(by_vertices[g].second);
        for (size_t m = 0; m < std::min(a.size(), b.size()); ++m) {
            gone[a[m]] = gone[b[m]] = 1;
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


// Faces by their corners in order (the winding kept): bucketed by the
// smallest corner, where face_key starts, so a lookup reads a bucket of a
// few faces.
class face_set {
public:
    // The faces of idx that `keep` marks, over nv vertices.
    face_set(const std::vector<uint32_t>& idx, const std::vector<uint8_t>& keep, size_t nv) : start_(nv + 1, 0)
    {
        const size_t nf = idx.size() / 3;
        for (size_t f = 0; f < nf; ++f)
            if (keep[f]) ++start_[face_key(&idx[3 * f])[0] + 1];
        for (size_t v = 0; v < nv; ++v) start_[v + 1] += start_[v];
        rest_.resize(start_[nv]);
        std::vector<uint32_t> at(start_.begin(), start_.end() - 1);
        for (size_t f = 0; f < nf; ++f)
            if (keep[f]) {
                const std::array<uint32_t, 3> k = face_key(&idx[3 * f]);
                rest_[at[k[0]]++] = {k[1], k[2]};
            }
    }
    bool has(const uint32_t* c) const
    {
        const std::array<uint32_t, 3> k = face_key(c);
        for (uint32_t i = start_[k[0]]; i < start_[k[0] + 1]; ++i)
            if (rest_[i].first == k[1] && rest_[i].second == k[2]) return true;
        return false;
    }

private:
    std::vector<uint32_t> start_;
    std::vector<std::pair<uint32_t, uint32_t>> rest_;
};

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
// ... and never fewer than this many faces: a small part (a tile) would
// otherwise have no room to repair a single turned face.
constexpr double min_aside_faces = 256;

// How a face was set aside: within the share, or beyond it (a break
// repaired whatever it costs).
constexpr uint8_t aside_in_share = 1;
constexpr uint8_t aside_beyond_share = 2;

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

// The faults of `result`: per face its fault_kind in kind_of (a face set
// aside is checked too unless it is the full mesh's own: one simplified
// before, in an earlier pass, may have kept a turned face there, which
// must stay counted), and the two vertices of every edge
// that breaks the manifold marked in on_broken_edge. Every face on a directed edge used
// twice is a manifold fault (both, so the faces around either are set
// aside), unless the faces given repeat that edge too (`repeated`).
// Returns the number of faces of each kind.
std::array<int64_t, 3> find_faults(const std::vector<uint32_t>& result,
                                   const std::vector<uint64_t>& frozen, const std::vector<uint64_t>& repeated,
                                   const face_set& given, const std::vector<float>& pos,
                                   const std::vector<double>& vn, std::vector<uint8_t>& kind_of,
                                   std::vector<uint8_t>& on_broken_edge)
{
    const size_t nr = result.size() / 3, nv = pos.size() / 3;
    kind_of.assign(nr, fault_none);
    // Every directed edge of the result and of the faces written, by key
    // and face (-1 for a written one), grouped by key.
    std::vector<std::pair<uint64_t, int64_t>> edges, scratch;
    edges.reserve(frozen.size() + result.size());
    for (uint64_t e : frozen) edges.emplace_back(e, -1);
    for (size_t f = 0; f < nr; ++f)
        for (int k = 0; k < 3; ++k)
            edges.emplace_back(edge_key(result[3 * f + k], result[3 * f + (k + 1) % 3]), int64_t(f));
    key_sort(edges, scratch, key_bits(uint64_t(nv) * nv),
             [nv](const std::pair<uint64_t, int64_t>& e) { return dense_edge(e.first, nv); });
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        const uint32_t a = uint32_t(edges[i].first >> 32), b = uint32_t(edges[i].first);
        if (j - i > 1 && !std::binary_search(repeated.begin(), repeated.end(), edges[i].first)) {
            for (size_t k = i; k < j; ++k)
                if (edges[k].second >= 0) kind_of[size_t(edges[k].second)] = fault_manifold;
            on_broken_edge[a] = on_broken_edge[b] = 1;
        }
        i = j;
    }
    std::vector<std::pair<uint64_t, int64_t>>().swap(edges);
    std::array<int64_t, 3> count = {0, 0, 0};
    for (size_t f = 0; f < nr; ++f) {
        const uint32_t* c = &result[3 * f];
        if (kind_of[f] == fault_none && !given.has(c)) {
            double n[3];
            face_normal(pos, c, n);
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
// of idx that `full` marks are the full mesh's own: one of them that comes
// out as it went in is no fault.
//
// PASS 1 repairs both kinds, up to max_attempts tries and while the faces
// set aside stay within their share. PASS 2 then repairs the manifold
// faults alone, without a cap, until none is left: setting every face
// aside gives back the faces given, which break nothing, and each try sets
// aside at least one more face (a fault's corners are used by a face still
// simplified), so it ends. fault_of gets, per face of the result, whether
// it is still turned over, full_of whether it is one of the full mesh's
// faces; the faces set aside beyond the share go to `over_share`.
void checked_simplify(const std::vector<uint32_t>& idx, const std::vector<uint8_t>& full, const std::vector<float>& pos,
                      const std::vector<double>& vn, size_t target, float rel, const std::vector<uint64_t>& frozen,
                      std::vector<uint32_t>& out, std::vector<uint8_t>& fault_of, std::vector<uint8_t>& full_of,
                      float* result_error, int64_t* over_share, std::vector<uint8_t>& aside,
                      std::vector<uint8_t>& kept_of)
{
    const size_t nv = pos.size() / 3, nf = idx.size() / 3;
    // The full mesh's faces given, by their corners in order.
    const face_set given(idx, full, nv);
    // Directed edges the faces given (and those written) use more than once
    // already (a pinch of a mesh welded by coordinates): using them again is
    // no new fault.
    std::vector<uint64_t> repeated(frozen), scratch;
    repeated.reserve(frozen.size() + idx.size());
    for (size_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) repeated.push_back(edge_key(idx[3 * f + k], idx[3 * f + (k + 1) % 3]));
    key_sort(repeated, scratch, key_bits(uint64_t(nv) * nv), [nv](uint64_t e) { return dense_edge(e, nv); });
    std::vector<uint64_t>().swap(scratch);
    {
        size_t w = 0;
        for (size_t i = 1; i < repeated.size(); ++i)
            if (repeated[i] == repeated[i - 1] && (w == 0 || repeated[w - 1] != repeated[i])) repeated[w++] = repeated[i];
        repeated.resize(w);
    }
    const std::vector<float> apart = apart_coincident(pos);
    std::vector<uint64_t> frozen_sorted(frozen);
    std::sort(frozen_sorted.begin(), frozen_sorted.end());
    const double share = std::max({max_aside_share * double(target), max_aside_share_given * double(idx.size()),
                                   3.0 * std::min(double(nf), min_aside_faces)});
    // `aside` may come with faces set aside already (a part simplified
    // again: those of its last pass and more).
    aside.resize(nf, 0);
    std::vector<uint8_t> bad(nv, 0);
    std::vector<uint32_t> input, result;
    size_t naside = nf - size_t(std::count(aside.begin(), aside.end(), uint8_t(0))), naside_at_cap = 0;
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
        // Never more than the faces left: meshoptimizer asks for that.
        const size_t want = std::min(input.size(), target > 3 * aside_counted ? target - 3 * aside_counted : 0);
        const size_t n = meshopt_simplify(result.data(), input.data(), input.size(), apart.data(), nv,
                                          3 * sizeof(float), want, rel, meshopt_SimplifyLockBorder, result_error);
        result.resize(n);
        drop_folds(result, frozen_sorted);
        // The set-aside faces join the result; then every face is checked.
        for (size_t f = 0; f < nf; ++f)
            if (aside[f]) result.insert(result.end(), &idx[3 * f], &idx[3 * f] + 3);
        std::fill(bad.begin(), bad.end(), 0);
        const std::array<int64_t, 3> count =
            find_faults(result, frozen, repeated, given, pos, vn, fault_of, bad);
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
                aside[f] = capped ? aside_beyond_share : aside_in_share;
                ++naside;
            }
        // Cannot happen (see above), but the guarantee must not rest on
        // it: with nothing more to set aside, every face is.
        if (naside == before) {
            for (uint8_t& a : aside)
                if (!a) a = capped ? aside_beyond_share : aside_in_share;
            naside = nf;
        }
    }
    for (uint8_t& k : fault_of) k = k == fault_turned ? 1 : 0;
    *over_share = capped ? int64_t(naside - naside_at_cap) : 0;
    // Per face of the result: set aside beyond the share (the set-aside
    // faces follow the simplified ones, in the order given).
    kept_of.assign(result.size() / 3, 0);
    for (size_t f = 0, r = result.size() / 3 - naside; f < nf; ++f)
        if (aside[f]) kept_of[r++] = aside[f] == aside_beyond_share ? 1 : 0;
    full_of.resize(result.size() / 3);
    for (size_t f = 0; f < result.size(); f += 3)
        full_of[f / 3] = given.has(&result[f]) ? 1 : 0;
    out.swap(result);
}

} // namespace

void simplify_part(const union_vertices& u, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& full_of,
                   size_t target, float rel, bool last_round, const std::vector<uint64_t>& frozen, part_result& out,
                   const std::vector<uint8_t>* aside_before, const std::vector<uint32_t>* around)
{
    // The part's vertices, in the union's order: local number = rank. The
    // corners sorted by vertex give both the vertices and each corner's
    // number.
    std::vector<uint32_t> verts, idx(faces.size());
    {
        std::vector<uint64_t> corner(faces.size()), scratch;
        for (size_t i = 0; i < faces.size(); ++i) corner[i] = uint64_t(faces[i]) << 32 | uint64_t(i);
        key_sort(corner, scratch, key_bits(u.pos.size() / 3), [](uint64_t c) { return c >> 32; });
        for (const uint64_t c : corner) {
            const uint32_t v = uint32_t(c >> 32);
            if (verts.empty() || verts.back() != v) verts.push_back(v);
            idx[uint32_t(c)] = uint32_t(verts.size() - 1);
        }
    }
    auto local = [&](uint32_t v) {
        const auto it = std::lower_bound(verts.begin(), verts.end(), v);
        return it != verts.end() && *it == v ? uint32_t(it - verts.begin()) : UINT32_MAX;
    };
    std::vector<float> pos(3 * verts.size());
    std::vector<double> vn(3 * verts.size());
    for (size_t i = 0; i < verts.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            pos[3 * i + k] = u.pos[3 * size_t(verts[i]) + k];
            vn[3 * i + k] = u.normal[3 * size_t(verts[i]) + k];
        }
    std::vector<uint64_t> fz;
    for (uint64_t e : frozen) {
        const uint32_t a = local(uint32_t(e >> 32)), b = local(uint32_t(e));
        if (a != UINT32_MAX && b != UINT32_MAX) fz.push_back(edge_key(a, b));
    }
    // meshoptimizer measures the error relative to the extent of the
    // vertices it is given: the bound is the union's, so it is scaled to
    // the part's.
    const float part_scale = meshopt_simplifyScale(pos.data(), verts.size(), 3 * sizeof(float));
    const float ratio = part_scale > 0 ? u.scale / part_scale : 1.0f;
    const float part_rel = rel >= FLT_MAX / std::max(ratio, 1.0f) ? FLT_MAX : rel * ratio;
    // A part simplified again starts from the faces its last pass set
    // aside, and sets aside those around the vertices given too.
    std::vector<uint8_t> aside0;
    if (aside_before != nullptr && aside_before->size() == faces.size() / 3) aside0 = *aside_before;
    if (around != nullptr && !around->empty()) {
        aside0.resize(faces.size() / 3, 0);
        std::vector<uint8_t> near(verts.size(), 0);
        for (const uint32_t v : *around)
            if (local(v) != UINT32_MAX) near[local(v)] = 1;
        for (size_t f = 0; f < idx.size(); f += 3)
            if (near[idx[f]] || near[idx[f + 1]] || near[idx[f + 2]]) aside0[f / 3] = 1;
    }
    float part_error = 0;
    out.aside = aside0;
    checked_simplify(idx, full_of, pos, vn, target, part_rel, fz, out.faces, out.fault_of, out.full_of, &part_error,
                     &out.kept_for_manifold, out.aside, out.kept_of);
    // Faces kept for breaks beyond the share go over the part's target.
    // The next round's target makes up for them; in the last round one
    // more try from the start asks for that many fewer, and the try that
    // writes fewer faces is kept (both leave no break). In every round it
    // cost a third of the simplification's time at 256 cells a side, for
    // 600 faces fewer in a million (1.2 % fewer at 512).
    if (last_round && out.kept_for_manifold > 0 && target > size_t(3 * out.kept_for_manifold) &&
        out.faces.size() > target) {
        part_result again;
        float again_error = 0;
        again.aside = aside0;
        checked_simplify(idx, full_of, pos, vn, target - size_t(3 * out.kept_for_manifold), part_rel, fz, again.faces,
                         again.fault_of, again.full_of, &again_error, &again.kept_for_manifold, again.aside, again.kept_of);
        if (again.faces.size() < out.faces.size()) {
            out.faces.swap(again.faces);
            out.fault_of.swap(again.fault_of);
            out.full_of.swap(again.full_of);
            out.aside.swap(again.aside);
            out.kept_of.swap(again.kept_of);
            out.kept_for_manifold = again.kept_for_manifold;
            part_error = again_error;
        }
    }
    out.error = ratio > 0 ? part_error / ratio : part_error;
    for (uint32_t& c : out.faces) c = verts[c];
}

} // namespace qorcuda::fractallevelset::simplify_internal
