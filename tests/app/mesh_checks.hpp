// Properties of triangle soups used by the pipeline tests: watertightness of
// smooth surfaces, closure of rough ones, area and enclosed volume.
#ifndef QORCU_TESTS_MESH_CHECKS_HPP
#define QORCU_TESTS_MESH_CHECKS_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace meshcheck {

using vertex = std::array<float, 3>;

struct edge_key {
    vertex a, b;
    bool operator<(const edge_key& o) const
    {
        int c = std::memcmp(a.data(), o.a.data(), sizeof(vertex));
        if (c != 0) return c < 0;
        return std::memcmp(b.data(), o.b.data(), sizeof(vertex)) < 0;
    }
};

inline vertex vtx(const float* t, int k) { return {t[3 * k], t[3 * k + 1], t[3 * k + 2]}; }

inline bool degenerate(const float* t)
{
    const double ux = t[3] - t[0], uy = t[4] - t[1], uz = t[5] - t[2];
    const double vx = t[6] - t[0], vy = t[7] - t[1], vz = t[8] - t[2];
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return cx == 0.0 && cy == 0.0 && cz == 0.0;
}

// Directed-edge multiplicities, over the non-degenerate triangles only or
// over all of them.
inline std::map<edge_key, int> directed_edges(const float* tris, long ntri, bool skip_degenerate)
{
    std::map<edge_key, int> edges;
    for (long i = 0; i < ntri; ++i) {
        const float* t = tris + 9 * i;
        if (skip_degenerate && degenerate(t)) continue;
        for (int k = 0; k < 3; ++k) edges[{vtx(t, k), vtx(t, (k + 1) % 3)}] += 1;
    }
    return edges;
}

// Every edge of a non-degenerate triangle is used exactly twice, once in
// each direction (comparing floats exactly). Returns the number of edges
// that break this.
inline long unpaired_edges(const float* tris, long ntri)
{
    const auto edges = directed_edges(tris, ntri, true);
    long bad = 0;
    for (const auto& e : edges) {
        auto rev = edges.find({e.first.b, e.first.a});
        if (e.second != 1 || rev == edges.end() || rev->second != 1) ++bad;
    }
    return bad;
}

// Every directed edge has its reverse as often as itself.
inline long unclosed_edges(const float* tris, long ntri)
{
    const auto edges = directed_edges(tris, ntri, false);
    long bad = 0;
    for (const auto& e : edges) {
        if (e.first.a == e.first.b) continue;
        auto rev = edges.find({e.first.b, e.first.a});
        if (rev == edges.end() || rev->second != e.second) ++bad;
    }
    return bad;
}

inline double area(const float* tris, long ntri)
{
    double s = 0.0;
    for (long i = 0; i < ntri; ++i) {
        const float* t = tris + 9 * i;
        const double ux = t[3] - t[0], uy = t[4] - t[1], uz = t[5] - t[2];
        const double vx = t[6] - t[0], vy = t[7] - t[1], vz = t[8] - t[2];
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        s += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    return s;
}

// Signed volume enclosed (divergence theorem); positive when the normals
// point outward.
inline double volume(const float* tris, long ntri)
{
    double s = 0.0;
    for (long i = 0; i < ntri; ++i) {
        const float* t = tris + 9 * i;
        const double ax = t[0], ay = t[1], az = t[2], bx = t[3], by = t[4], bz = t[5], cx = t[6], cy = t[7], cz = t[8];
        s += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return s / 6.0;
}

// The triangles as a sorted multiset, for comparing meshes whose order differs.
inline std::vector<std::array<float, 9>> as_sorted_set(const float* tris, long ntri)
{
    std::vector<std::array<float, 9>> v(static_cast<size_t>(ntri));
    for (long i = 0; i < ntri; ++i) std::memcpy(v[i].data(), tris + 9 * i, sizeof(float) * 9);
    std::sort(v.begin(), v.end(), [](const std::array<float, 9>& a, const std::array<float, 9>& b) {
        return std::memcmp(a.data(), b.data(), sizeof(a)) < 0;
    });
    return v;
}

} // namespace meshcheck

#endif
