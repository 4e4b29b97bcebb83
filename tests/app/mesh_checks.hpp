// Properties of triangle soups used by the pipeline tests: watertightness of
// smooth surfaces, closure of rough ones, area and enclosed volume.
#ifndef QORCU_TESTS_MESH_CHECKS_HPP
#define QORCU_TESTS_MESH_CHECKS_HPP

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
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

// What keeps indexed faces from being an oriented 2-manifold: edges in
// other than two faces (one is allowed where `open_ok` says both ends may
// lie on a boundary), directed edges used twice (two faces of an edge
// using it the same way), and vertices whose faces make more than one fan.
struct manifold_faults {
    long edges = 0, orientation = 0, fans = 0;
    bool none() const { return edges == 0 && orientation == 0 && fans == 0; }
};

template <typename OpenOk>
manifold_faults indexed_manifold_faults(const std::vector<int32_t>& faces, OpenOk open_ok)
{
    manifold_faults f;
    std::map<std::pair<int32_t, int32_t>, int> directed;
    // Per vertex, the link: for face (a, b, c), a sees b -> c, and so on.
    std::map<int32_t, std::map<int32_t, std::vector<int32_t>>> link;
    for (size_t i = 0; i + 3 <= faces.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            const int32_t a = faces[i + size_t(k)], b = faces[i + size_t(k + 1) % 3], c = faces[i + size_t(k + 2) % 3];
            directed[{a, b}] += 1;
            link[a][b].push_back(c);
        }
    }
    for (const auto& e : directed) {
        if (e.second > 1) ++f.orientation;
        const auto rev = directed.find({e.first.second, e.first.first});
        const int n = e.second + (rev == directed.end() ? 0 : rev->second);
        if (e.first.first < e.first.second || rev == directed.end())
            if (n > 2 || (n == 1 && !open_ok(e.first.first, e.first.second))) ++f.edges;
    }
    for (const auto& v : link) {
        // Walk the fan from a start (a 'from' that is nobody's 'to') or
        // anywhere on a cycle; every link entry must be reached.
        std::map<int32_t, int> to_count;
        size_t entries = 0;
        for (const auto& e : v.second) {
            entries += e.second.size();
            for (const int32_t t : e.second) to_count[t] += 1;
        }
        int32_t start = v.second.begin()->first;
        for (const auto& e : v.second)
            if (!to_count.count(e.first)) start = e.first;
        size_t walked = 0;
        int32_t at = start;
        while (walked <= entries) {
            const auto it = v.second.find(at);
            if (it == v.second.end() || it->second.size() != 1) break;
            ++walked;
            at = it->second[0];
            if (at == start) break;
        }
        if (walked != entries) ++f.fans;
    }
    return f;
}

} // namespace meshcheck

#endif
