// One checked pass of meshoptimizer's edge collapse over one part of a
// round's union: the part's faces renumbered onto the vertices they use
// (meshoptimizer's work space goes by the vertices it is given), simplified
// with the part's border locked, checked for faces turned over or
// flattened and for breaks of the manifold (a directed edge used twice),
// with retries (checked_simplify.cpp): breaks are repaired until none is
// left, turned-over faces while the faces kept stay within a share of the
// target.
// Separate calls share nothing but the inputs they read, so the parts of a
// round run side by side (tiled_simplify.hpp).
#ifndef QORCUFRACLS_CHECKED_SIMPLIFY_HPP
#define QORCUFRACLS_CHECKED_SIMPLIFY_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorcuda::fractallevelset::simplify_internal {

// A directed edge a -> b as one sortable key.
inline uint64_t edge_key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

// The same edge between two of nv vertices as a key below nv * nv, in the
// same order, for key_sort (key_bits(nv * nv) bits).
inline uint64_t dense_edge(uint64_t e, uint64_t nv) { return (e >> 32) * nv + (e & 0xffffffffu); }

// The normal of the face with corners c over the positions pos (x, y, z
// each), in double, not normalised: twice the face's area long.
inline void face_normal(const std::vector<float>& pos, const uint32_t* c, double n[3])
{
    const float* a = &pos[3 * size_t(c[0])];
    const float* b = &pos[3 * size_t(c[1])];
    const float* d = &pos[3 * size_t(c[2])];
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
}

// The result of one part's pass, corners numbered as the union's vertices.
struct part_result {
    std::vector<uint32_t> faces;
    // Per face: still turned over after every try (or once the faces set
    // aside reached their share); a break of the manifold never stays.
    std::vector<uint8_t> fault_of;
    // Per face: one of the full mesh's faces, as it was meshed.
    std::vector<uint8_t> full_of;
    // meshoptimizer's error of the pass, relative to the part's scale
    // factor `scale` (meshopt_simplifyScale of the whole union, so that the
    // bound means the same in every part).
    float error = 0;
    // Full-mesh faces set aside to repair breaks beyond the share.
    int64_t kept_for_manifold = 0;
    // Per face given: set aside (kept as given) in the end, within the
    // share (1) or beyond it (2).
    std::vector<uint8_t> aside;
    // Per face of the result: set aside beyond the share.
    std::vector<uint8_t> kept_of;
};

// The vertices of the union a round simplifies: positions, and the full
// surface's area-weighted normal at each.
struct union_vertices {
    const std::vector<float>& pos;
    const std::vector<double>& normal;
    float scale;  // meshopt_simplifyScale of the union
};

// Simplifies the faces `faces` (corners into the union) to `target`
// corners within `rel` (relative to the union's scale). full_of marks
// per face the full mesh's own faces (one that comes out as it went in is
// no fault); `frozen` holds directed edges of faces outside the part
// (written, or kept as they are) that no face of the result may use again:
// only those between two of the part's vertices count. A part simplified
// again may start from the faces set aside before (`aside_before`, per face
// given, as its last result's `aside`) with those around the vertices
// `around` (union numbers, sorted) set aside too: a repair then costs a try
// or two rather than the part's whole pass. In the last round
// (`last_round`) no later one makes up for the faces a repair keeps over
// the target: the part then tries again from the start asking for fewer.
void simplify_part(const union_vertices& u, const std::vector<uint32_t>& faces, const std::vector<uint8_t>& full_of,
                   size_t target, float rel, bool last_round, const std::vector<uint64_t>& frozen, part_result& out,
                   const std::vector<uint8_t>* aside_before = nullptr, const std::vector<uint32_t>* around = nullptr);

} // namespace qorcuda::fractallevelset::simplify_internal

#endif
