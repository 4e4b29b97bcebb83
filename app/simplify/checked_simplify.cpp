// One part's checked pass: the part renumbered onto its own vertices,
// meshoptimizer's edge collapse with the border locked, the result checked
// and simplified again around its faults.
#include "simplify/checked_simplify.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <unordered_map>

namespace qorcuda::fractallevelset::simplify_internal {

namespace {

// Removes the folds edge collapse can leave on a closed surface: two faces
// on the same three vertices, back to back. Each pair covers no area and
// uses each of its edges once in each direction, so the surface without
// the pair is closed wherever it was with it.
void drop_folds(std::vector<uint32_t>& faces)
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
// surface at its corners c: a face without area has; else it must not point
// away, by more than a right angle (cosine below -turn_cosine), from the
// mean of its corners' normals, where those agree (their unit vectors' sum
// at least 3/2 long). On a rough surface the corners of a large face may
// face anywhere; there the face's side is not defined by them. Slivers
// standing across the surface (a cell face cutting it) sit near a right
// angle in the full mesh itself.
constexpr double turn_cosine = 0.1;

inline bool turned_over(const double n[3], const std::vector<double>& vn, const uint32_t* c)
{
    const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nn == 0) return true;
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

// Tries before the faces that still go wrong are written as they are.
constexpr int max_attempts = 12;
// Faces set aside stay as the full mesh has them: at most this share of
// the target, or of the faces given if more (a small round), so the budget
// holds; faults beyond it are left and counted.
constexpr double max_aside_share = 0.2;
constexpr double max_aside_share_given = 0.03;

// meshopt_simplify of the faces `idx` over the vertices `pos` to `target`
// corners and relative error `rel`, checked: a face that turned over or
// lost its area (turned_over, against the full surface's normal at its
// corners `vn`: the area-weighted normal of the full mesh's faces there) or
// that uses a directed edge another face uses already (one outside the
// part: `frozen`, or one of this result) is a fault. The faces given around
// a fault's corners are then set aside (kept as given) and the rest
// simplified again: their vertices are now the border, locked, so no
// collapse can reach the place again. The faces of idx that `full` marks
// are the full mesh's own: one of them that comes out as it went in is no
// fault. fault_of gets, per face of the result, whether it is a fault after
// the last try (or once the faces set aside reach their share), full_of
// whether it is one of the full mesh's faces.
void checked_simplify(const std::vector<uint32_t>& idx, const std::vector<uint8_t>& full, const std::vector<float>& pos,
                      const std::vector<double>& vn, size_t target, float rel, const std::vector<uint64_t>& frozen,
                      std::vector<uint32_t>& out, std::vector<uint8_t>& fault_of, std::vector<uint8_t>& full_of,
                      float* result_error)
{
    const size_t nv = pos.size() / 3, nf = idx.size() / 3;
    auto normal = [&](const uint32_t* c, double n[3]) {
        const float* a = &pos[3 * size_t(c[0])];
        const float* b = &pos[3 * size_t(c[1])];
        const float* d = &pos[3 * size_t(c[2])];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
    };
    // The full mesh's faces given, by their corners in order, sorted (sorted
    // arrays rather than hash sets: 8 or 12 bytes an entry).
    std::vector<std::array<uint32_t, 3>> given;
    for (size_t f = 0; f < nf; ++f)
        if (full[f]) given.push_back(face_key(&idx[3 * f]));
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
    auto is_given = [&](const uint32_t* c) { return std::binary_search(given.begin(), given.end(), face_key(c)); };
    std::vector<uint8_t> aside(nf, 0), bad(nv, 0);
    std::vector<uint32_t> input, result;
    size_t naside = 0;
    int64_t faults = 0;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        input.clear();
        for (size_t f = 0; f < nf; ++f)
            if (!aside[f]) input.insert(input.end(), &idx[3 * f], &idx[3 * f] + 3);
        result.resize(input.size());
        const size_t want = target > 3 * naside ? target - 3 * naside : 0;
        const size_t n = meshopt_simplify(result.data(), input.data(), input.size(), pos.data(), nv,
                                          3 * sizeof(float), want, rel, meshopt_SimplifyLockBorder, result_error);
        result.resize(n);
        drop_folds(result);
        // The set-aside faces join the result; then every face is checked.
        for (size_t f = 0; f < nf; ++f)
            if (aside[f]) result.insert(result.end(), &idx[3 * f], &idx[3 * f] + 3);
        // Every directed edge of the result and of the faces written, by
        // key and face (-1 for a written one), sorted: a key twice is a
        // fault of the later face unless the faces given repeat it too.
        std::vector<std::pair<uint64_t, int64_t>> edges;
        edges.reserve(frozen.size() + result.size());
        for (uint64_t e : frozen) edges.emplace_back(e, -1);
        for (size_t f = 0; f < result.size(); f += 3)
            for (int k = 0; k < 3; ++k) edges.emplace_back(edge_key(result[f + k], result[f + (k + 1) % 3]), int64_t(f / 3));
        std::sort(edges.begin(), edges.end());
        faults = 0;
        fault_of.assign(result.size() / 3, 0);
        for (size_t i = 1; i < edges.size(); ++i)
            if (edges[i].first == edges[i - 1].first && edges[i].second >= 0 &&
                !std::binary_search(repeated.begin(), repeated.end(), edges[i].first))
                fault_of[size_t(edges[i].second)] = 1;
        std::vector<std::pair<uint64_t, int64_t>>().swap(edges);
        const size_t simplified_end = result.size() - 3 * naside;
        for (size_t f = 0; f < result.size(); f += 3) {
            const uint32_t* c = &result[f];
            bool fault = fault_of[f / 3] != 0;
            if (!fault && f < simplified_end && !is_given(c)) {
                double n[3];
                normal(c, n);
                fault = turned_over(n, vn, c);
            }
            if (!fault) continue;
            ++faults;
            fault_of[f / 3] = 1;
            for (int k = 0; k < 3; ++k) bad[c[k]] = 1;
        }
        if (faults == 0 || attempt + 1 == max_attempts) break;
        size_t more = 0;
        for (size_t f = 0; f < nf; ++f) {
            const uint32_t* c = &idx[3 * f];
            if (!aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]])) ++more;
        }
        if (double(3 * (naside + more)) >
            std::max(max_aside_share * double(target), max_aside_share_given * double(idx.size())))
            break;
        for (size_t f = 0; f < nf; ++f) {
            const uint32_t* c = &idx[3 * f];
            if (!aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]])) {
                aside[f] = 1;
                ++naside;
            }
        }
    }
    full_of.resize(result.size() / 3);
    for (size_t f = 0; f < result.size(); f += 3) full_of[f / 3] = is_given(&result[f]) ? 1 : 0;
    out.swap(result);
}

} // namespace

void simplify_part(const union_vertices& u, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& full_of,
                   size_t target, float rel, const std::vector<uint64_t>& frozen, part_result& out)
{
    // The part's vertices, in the union's order: local number = rank.
    std::vector<uint32_t> verts(faces);
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    auto local = [&](uint32_t v) {
        const auto it = std::lower_bound(verts.begin(), verts.end(), v);
        return it != verts.end() && *it == v ? uint32_t(it - verts.begin()) : UINT32_MAX;
    };
    std::vector<uint32_t> idx(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) idx[i] = local(faces[i]);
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
    float part_error = 0;
    checked_simplify(idx, full_of, pos, vn, target, part_rel, fz, out.faces, out.fault_of, out.full_of, &part_error);
    out.error = ratio > 0 ? part_error / ratio : part_error;
    for (uint32_t& c : out.faces) c = verts[c];
}

} // namespace qorcuda::fractallevelset::simplify_internal
