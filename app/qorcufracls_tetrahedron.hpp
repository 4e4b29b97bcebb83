// Records that carry geometry between the grid cell, the triangulation and
// the STL writer: a triangle with its unit normal and area, a tetrahedron
// with its signed volume, and the point numbers and field values of a
// tetrahedron's corners.
#ifndef QORCUFRACLS_TETRAHEDRON_HPP
#define QORCUFRACLS_TETRAHEDRON_HPP

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_misc.hpp"

namespace qorcuda::fractallevelset {

// A triangle buffer holds 9 floats a triangle: the first, second and third
// vertex, each x, y, z.
constexpr int floats_per_triangle = 9;

// A cell's 24 tetrahedra cut at most two triangles each.
constexpr int max_triangles_per_cell = 48;

// The vertex order is the winding: the normal follows the right-hand rule
// over p0 -> p1 -> p2.
class triangle {
public:
    cuvec3f p0;
    cuvec3f p1;
    cuvec3f p2;

    QORCU_HD triangle() {}
    QORCU_HD triangle(const cuvec3f& _p0, const cuvec3f& _p1, const cuvec3f& _p2) : p0(_p0), p1(_p1), p2(_p2) {}

    // A degenerate triangle has a zero cross product and so a zero normal.
    QORCU_HD inline cuvec3f normal() const { return cuvec3f_normalize(cuvec3f_cross(p1 - p0, p2 - p0)); }

    QORCU_HD inline float area() const { return cuvec3f_norm(cuvec3f_cross(p1 - p0, p2 - p0)) * 0.5f; }
};

class tetrahedron {
public:
    cuvec3f p0;  // for the tetrahedra of a cell, always the cell centre
    cuvec3f p1;
    cuvec3f p2;
    cuvec3f p3;

    QORCU_HD tetrahedron() {}
    QORCU_HD tetrahedron(const cuvec3f& _p0, const cuvec3f& _p1, const cuvec3f& _p2, const cuvec3f& _p3)
        : p0(_p0), p1(_p1), p2(_p2), p3(_p3)
    {
    }

    // Positive when p3 lies on the side toward which the normal of the
    // triangle (p0, p1, p2) points. The multiplier is the float nearest 1/6.
    QORCU_HD inline float volume()
    {
        const cuvec3f e1 = p1 - p0;
        const cuvec3f e2 = p2 - p0;
        const cuvec3f e3 = p3 - p0;
        return cuvec3f_dot(e3, cuvec3f_cross(e1, e2)) * 0.16666667f;
    }

    // 0 for a flat tetrahedron and for a NaN volume.
    QORCU_HD inline int volume_sign() { return isignf(volume()); }
};

// For each corner of a tetrahedron, its point number in the cell (0 to 14)
// and the field value there, in corner order.
class tetrahedron_feinds {
public:
    int inds[4];
    float fvals[4];

    QORCU_HD tetrahedron_feinds()
    {
        for (int k = 0; k < 4; ++k) {
            inds[k] = 0;
            fvals[k] = 0.0f;
        }
    }
};

} // namespace qorcuda::fractallevelset

#endif
