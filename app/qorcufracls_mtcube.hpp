// One cell of the sampling grid and its marching-tetrahedra triangulation.
//
// The cell knows 15 points (8 corners, the centre, 6 face centres), stores
// the field value at each, and splits itself into 24 tetrahedra: the centre,
// one face centre and one edge of that face. Each tetrahedron yields 0, 1
// or 2 triangles approximating the zero level set, with normals toward the
// positive side of the field.
//
// Watertightness: neighbouring cells compute their shared points from the
// same coordinates, and every edge point is evaluated from the end of its
// edge whose value is negative. Two tetrahedra that share an edge name it
// in opposite directions, and the interpolation formula is not symmetric in
// its last bit, so without that rule their triangles would miss each other
// by an ulp. With it, shared vertices are bit-identical.
#ifndef QORCUFRACLS_MTCUBE_HPP
#define QORCUFRACLS_MTCUBE_HPP

#include <stdint.h>

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_function.hpp"
#include "qorcufracls_misc.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

// Zero crossing of the linear interpolation from a to b, in this exact
// arithmetic form. It returns pa exactly when fa is zero and pb exactly when
// fb is zero.
QORCU_HD inline cuvec3f mt_edgepoint_from(const cuvec3f& pa, const float& fa, const cuvec3f& pb, const float& fb)
{
    const float d = fb - fa;
    const float wa = fa / d + 1.0f;
    const float wb = (-fa) / d;
    return pa * wa + pb * wb;
}

// The edge point of the edge {a, b}, taken from its negative end so that
// the result does not depend on the direction in which a tetrahedron names
// the edge.
QORCU_HD inline cuvec3f mt_edgepoint(const cuvec3f& pa, const float& fa, const cuvec3f& pb, const float& fb)
{
    if (!(fa < 0.0f) && fb < 0.0f) return mt_edgepoint_from(pb, fb, pa, fa);
    return mt_edgepoint_from(pa, fa, pb, fb);
}

// How a tetrahedron's four corner signs are triangulated.
enum mt_case {
    mt_none = 0,
    // A whole face has value zero; the digit is the corner off the face.
    mt_face3,
    mt_face2,
    mt_face1,
    mt_face0,
    // Strict sign changes on the edges 0-1, 0-2, 0-3 (flags c1 c2 c3).
    mt_c123,
    mt_c23,
    mt_c13,
    mt_c3,
    mt_c12,
    mt_c2,
    mt_c1,
    // Corner 0 is zero and corners 1 to 3 take both signs: the zero set
    // runs through corner 0 and cuts the opposite face.
    mt_apex,
};

QORCU_HD inline int mt_classify(const int& s0, const int& s1, const int& s2, const int& s3)
{
    if (s0 == 0 && s1 == 0 && s2 == 0 && s3 != 0) return mt_face3;
    if (s0 == 0 && s1 == 0 && s3 == 0 && s2 != 0) return mt_face2;
    if (s0 == 0 && s2 == 0 && s3 == 0 && s1 != 0) return mt_face1;
    if (s1 == 0 && s2 == 0 && s3 == 0 && s0 != 0) return mt_face0;
    if (s0 == 0) {
        const bool anypos = s1 > 0 || s2 > 0 || s3 > 0;
        const bool anyneg = s1 < 0 || s2 < 0 || s3 < 0;
        return (anypos && anyneg) ? mt_apex : mt_none;
    }
    const bool c1 = s1 == -s0;
    const bool c2 = s2 == -s0;
    const bool c3 = s3 == -s0;
    if (c1 && c2 && c3) return mt_c123;
    if (!c1 && c2 && c3) return mt_c23;
    if (c1 && !c2 && c3) return mt_c13;
    if (!c1 && !c2 && c3) return mt_c3;
    if (c1 && c2 && !c3) return mt_c12;
    if (!c1 && c2 && !c3) return mt_c2;
    if (c1 && !c2 && !c3) return mt_c1;
    return mt_none;
}

QORCU_HD inline int mt_case_count(const int& c)
{
    switch (c) {
    case mt_c23:
    case mt_c13:
    case mt_c12:
        return 2;
    case mt_none:
        return 0;
    default:
        return 1;
    }
}

QORCU_HD inline int mt_count_triangles(const tetrahedron_feinds& feinds)
{
    return mt_case_count(mt_classify(isignf(feinds.fvals[0]), isignf(feinds.fvals[1]), isignf(feinds.fvals[2]),
                                     isignf(feinds.fvals[3])));
}

// All four values of one strict sign: the tetrahedron has no triangle
// (mt_classify gives mt_none), so the triangulating loops skip it before
// building its corners. Most tetrahedra of a cell the surface crosses are
// such. NaN values fail both tests.
QORCU_HD inline bool mt_one_sign(const tetrahedron_feinds& feinds)
{
    const float* f = feinds.fvals;
    return (f[0] > 0.0f && f[1] > 0.0f && f[2] > 0.0f && f[3] > 0.0f) ||
           (f[0] < 0.0f && f[1] < 0.0f && f[2] < 0.0f && f[3] < 0.0f);
}

// Edge point a->b of a tetrahedron given as corner and value arrays.
QORCU_HD inline cuvec3f mt_ep(const cuvec3f p[4], const float f[4], const int& a, const int& b)
{
    return mt_edgepoint(p[a], f[a], p[b], f[b]);
}

QORCU_HD inline void mt_swap_first_two(triangle& t)
{
    const cuvec3f p = t.p0;
    t.p0 = t.p1;
    t.p1 = p;
}

// Where a triangulation's vertices come from: for triangle `tri` (0 or 1)
// and corner c, the two tetrahedron corners (0 to 3) whose edge the vertex
// interpolates, equal for a vertex that is a corner itself (put there by a
// zero face or apex, or the crossing of an edge at its zero end). mt_no_edges
// records nothing and costs nothing; mt_tri_edges keeps the pairs.
struct mt_no_edges {
    QORCU_HD void set(const int&, const int&, const int&, const int&, const int&, const int&, const int&) {}
    QORCU_HD void swap_first_two(const int&) {}
    QORCU_HD void settle(const float*, const int&) {}
};

struct mt_tri_edges {
    int a[2][3];
    int b[2][3];
    QORCU_HD void set(const int& tri, const int& a0, const int& b0, const int& a1, const int& b1, const int& a2,
                      const int& b2)
    {
        a[tri][0] = a0;
        b[tri][0] = b0;
        a[tri][1] = a1;
        b[tri][1] = b1;
        a[tri][2] = a2;
        b[tri][2] = b2;
    }
    QORCU_HD void swap_first_two(const int& tri)
    {
        const int ta = a[tri][0], tb = b[tri][0];
        a[tri][0] = a[tri][1];
        b[tri][0] = b[tri][1];
        a[tri][1] = ta;
        b[tri][1] = tb;
    }
    // An edge with an end whose value is exactly zero crosses at that end
    // (mt_edgepoint returns it exactly): the vertex is the point itself, as
    // the tetrahedra that put it on the corner name it. A NaN end gives no
    // point, so such an edge keeps its name.
    QORCU_HD void settle(const float* f, const int& n)
    {
        for (int t = 0; t < n; ++t) {
            for (int c = 0; c < 3; ++c) {
                if (a[t][c] == b[t][c]) continue;
                if (f[a[t][c]] == 0.0f) b[t][c] = a[t][c];
                else if (f[b[t][c]] == 0.0f) a[t][c] = b[t][c];
            }
        }
    }
};

// Builds the triangles of one tetrahedron; returns how many (0, 1 or 2),
// always the number mt_count_triangles gives for the same values. `edges`
// hears, corner by corner, which edge each vertex lies on (mt_ep(p, f, a,
// b) for an edge, p[a] for a corner a == b), so the triangles and their
// edges come from one case table.
template <typename Edges>
QORCU_HD inline int mt_find_triangles_with(const tetrahedron& tet, const tetrahedron_feinds& feinds, triangle& first,
                                           triangle& second, Edges& edges)
{
    const cuvec3f p[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    const float* f = feinds.fvals;
    const int s[4] = {isignf(f[0]), isignf(f[1]), isignf(f[2]), isignf(f[3])};
    const int c = mt_classify(s[0], s[1], s[2], s[3]);

    switch (c) {
    // A face whose three corners are zero: its normal points away from a
    // positive fourth corner and toward a negative one. Final, no swap below.
    case mt_face3:
        if (s[3] > 0) {
            first = triangle(p[1], p[0], p[2]);
            edges.set(0, 1, 1, 0, 0, 2, 2);
        } else {
            first = triangle(p[0], p[1], p[2]);
            edges.set(0, 0, 0, 1, 1, 2, 2);
        }
        return 1;
    case mt_face2:
        if (s[2] > 0) {
            first = triangle(p[0], p[1], p[3]);
            edges.set(0, 0, 0, 1, 1, 3, 3);
        } else {
            first = triangle(p[1], p[0], p[3]);
            edges.set(0, 1, 1, 0, 0, 3, 3);
        }
        return 1;
    case mt_face1:
        if (s[1] > 0) {
            first = triangle(p[2], p[0], p[3]);
            edges.set(0, 2, 2, 0, 0, 3, 3);
        } else {
            first = triangle(p[0], p[2], p[3]);
            edges.set(0, 0, 0, 2, 2, 3, 3);
        }
        return 1;
    case mt_face0:
        if (s[0] > 0) {
            first = triangle(p[1], p[2], p[3]);
            edges.set(0, 1, 1, 2, 2, 3, 3);
        } else {
            first = triangle(p[2], p[1], p[3]);
            edges.set(0, 2, 2, 1, 1, 3, 3);
        }
        return 1;

    case mt_apex: {
        // Corner k is the one whose sign no other corner among 1 to 3
        // shares; with a zero among them, the positive one. The triangle is
        // corner k's row of the crossing table with the point toward corner
        // 0 (and toward a zero corner) collapsed onto that corner, oriented
        // as if corner 0 had the sign opposite to k's: the normal faces the
        // positive corners. Corners of sign zero are used as they are, so a
        // NaN value there still gives a vertex on the corner.
        const int npos = (s[1] > 0) + (s[2] > 0) + (s[3] > 0);
        const int nneg = (s[1] < 0) + (s[2] < 0) + (s[3] < 0);
        int k = 1;
        if (npos + nneg == 3) {
            const int lone = npos == 1 ? 1 : -1;
            k = s[1] == lone ? 1 : (s[2] == lone ? 2 : 3);
        } else {
            k = s[1] > 0 ? 1 : (s[2] > 0 ? 2 : 3);
        }
        cuvec3f v[4];
        int from[4] = {0, 1, 2, 3};  // v[j] lies on edge from[j]-j
        for (int j = 0; j < 4; ++j) {
            if (j != k) {
                v[j] = (s[j] == 0) ? p[j] : mt_ep(p, f, k, j);
                from[j] = (s[j] == 0) ? j : k;
            }
        }
        if (k == 1) {
            first = triangle(v[0], v[2], v[3]);
            edges.set(0, from[0], 0, from[2], 2, from[3], 3);
        } else if (k == 2) {
            first = triangle(v[1], v[0], v[3]);
            edges.set(0, from[1], 1, from[0], 0, from[3], 3);
        } else {
            first = triangle(v[0], v[1], v[2]);
            edges.set(0, from[0], 0, from[1], 1, from[2], 2);
        }
        if (s[k] < 0) {
            mt_swap_first_two(first);
            edges.swap_first_two(0);
        }
        return 1;
    }

    case mt_c123:
        first = triangle(mt_ep(p, f, 0, 1), mt_ep(p, f, 0, 2), mt_ep(p, f, 0, 3));
        edges.set(0, 0, 1, 0, 2, 0, 3);
        break;
    case mt_c23:
        first = triangle(mt_ep(p, f, 0, 2), mt_ep(p, f, 0, 3), mt_ep(p, f, 3, 1));
        second = triangle(mt_ep(p, f, 1, 2), mt_ep(p, f, 0, 2), mt_ep(p, f, 3, 1));
        edges.set(0, 0, 2, 0, 3, 3, 1);
        edges.set(1, 1, 2, 0, 2, 3, 1);
        break;
    case mt_c13:
        first = triangle(mt_ep(p, f, 0, 1), mt_ep(p, f, 3, 2), mt_ep(p, f, 0, 3));
        second = triangle(mt_ep(p, f, 1, 2), mt_ep(p, f, 3, 2), mt_ep(p, f, 0, 1));
        edges.set(0, 0, 1, 3, 2, 0, 3);
        edges.set(1, 1, 2, 3, 2, 0, 1);
        break;
    case mt_c3:
        first = triangle(mt_ep(p, f, 3, 0), mt_ep(p, f, 3, 1), mt_ep(p, f, 3, 2));
        edges.set(0, 3, 0, 3, 1, 3, 2);
        break;
    case mt_c12:
        first = triangle(mt_ep(p, f, 0, 1), mt_ep(p, f, 0, 2), mt_ep(p, f, 3, 1));
        second = triangle(mt_ep(p, f, 3, 1), mt_ep(p, f, 0, 2), mt_ep(p, f, 3, 2));
        edges.set(0, 0, 1, 0, 2, 3, 1);
        edges.set(1, 3, 1, 0, 2, 3, 2);
        break;
    case mt_c2:
        first = triangle(mt_ep(p, f, 2, 1), mt_ep(p, f, 2, 0), mt_ep(p, f, 2, 3));
        edges.set(0, 2, 1, 2, 0, 2, 3);
        break;
    case mt_c1:
        first = triangle(mt_ep(p, f, 1, 0), mt_ep(p, f, 1, 2), mt_ep(p, f, 1, 3));
        edges.set(0, 1, 0, 1, 2, 1, 3);
        break;
    default:
        return 0;
    }

    // The crossing table is written for a negative corner 0; with a
    // positive one the same triangles face the other way.
    const int n = mt_case_count(c);
    if (s[0] > 0) {
        mt_swap_first_two(first);
        edges.swap_first_two(0);
        if (n == 2) {
            mt_swap_first_two(second);
            edges.swap_first_two(1);
        }
    }
    edges.settle(f, n);
    return n;
}

QORCU_HD inline int mt_find_triangles(const tetrahedron& tet, const tetrahedron_feinds& feinds, triangle& first,
                                      triangle& second)
{
    mt_no_edges none;
    return mt_find_triangles_with(tet, feinds, first, second, none);
}

// The same triangles with, for each vertex, the tetrahedron corners of its
// edge (mt_tri_edges).
QORCU_HD inline int mt_find_triangles(const tetrahedron& tet, const tetrahedron_feinds& feinds, triangle& first,
                                      triangle& second, mt_tri_edges& edges)
{
    return mt_find_triangles_with(tet, feinds, first, second, edges);
}

// Point numbers of the corners of face centre 9 + face, walked as a closed
// cycle, one hex digit per corner with the first corner in the low digit.
// Tetrahedron t joins the centre (8), face centre 9 + t/4 and the edge from
// corner t%4 to corner t%4 + 1 of that cycle.
QORCU_HD inline int mtcube_facecycle(const int& face)
{
    switch (face) {
    case 0: return 0x4510;  // y = pmin.y: 0 1 5 4
    case 1: return 0x6732;  // y = pmax.y: 2 3 7 6
    case 2: return 0x7403;  // x = pmin.x: 3 0 4 7
    case 3: return 0x5621;  // x = pmax.x: 1 2 6 5
    case 4: return 0x2301;  // z = pmin.z: 1 0 3 2
    default: return 0x4765; // z = pmax.z: 5 6 7 4
    }
}

// The point numbers of tetrahedron t's corners; false (and inds untouched)
// for t outside 0 to 23.
QORCU_HD inline bool mtcube_tetinds(const int& t, int inds[4])
{
    if (t < 0 || t > 23) return false;
    const int face = t / 4;
    const int e = t % 4;
    const int cycle = mtcube_facecycle(face);
    inds[0] = 8;
    inds[1] = 9 + face;
    inds[2] = (cycle >> (4 * e)) & 0xF;
    inds[3] = (cycle >> (4 * ((e + 1) % 4))) & 0xF;
    return true;
}

// Writes a triangle as 9 floats: p0, p1, p2, each x, y, z.
QORCU_HD inline void mt_write_triangle(float* b, const triangle& t)
{
    b[0] = t.p0.x;
    b[1] = t.p0.y;
    b[2] = t.p0.z;
    b[3] = t.p1.x;
    b[4] = t.p1.y;
    b[5] = t.p1.z;
    b[6] = t.p2.x;
    b[7] = t.p2.y;
    b[8] = t.p2.z;
}

// The centre coordinate between two cell planes. Code that samples cell
// points without a cube (the CPU meshing path) uses the same rounding.
QORCU_HD inline float mtcube_midpoint(const float& lo, const float& hi) { return (lo + hi) * 0.5f; }

class mtcube {
public:
    cuvec3f pmin;
    cuvec3f pmax;
    float fvals[15];

    QORCU_HD mtcube()
    {
        for (int i = 0; i < 15; ++i) fvals[i] = 0.0f;
    }

    // Points are recomputed from the corners on every request rather than
    // stored, to keep the per-thread record small.
    QORCU_HD inline cuvec3f get_point(const int& i) const
    {
        const float mx = mtcube_midpoint(pmin.x, pmax.x);
        const float my = mtcube_midpoint(pmin.y, pmax.y);
        const float mz = mtcube_midpoint(pmin.z, pmax.z);
        switch (i) {
        case 0: return cuvec3f(pmin.x, pmin.y, pmin.z);
        case 1: return cuvec3f(pmax.x, pmin.y, pmin.z);
        case 2: return cuvec3f(pmax.x, pmax.y, pmin.z);
        case 3: return cuvec3f(pmin.x, pmax.y, pmin.z);
        case 4: return cuvec3f(pmin.x, pmin.y, pmax.z);
        case 5: return cuvec3f(pmax.x, pmin.y, pmax.z);
        case 6: return cuvec3f(pmax.x, pmax.y, pmax.z);
        case 7: return cuvec3f(pmin.x, pmax.y, pmax.z);
        case 8: return cuvec3f(mx, my, mz);
        case 9: return cuvec3f(mx, pmin.y, mz);
        case 10: return cuvec3f(mx, pmax.y, mz);
        case 11: return cuvec3f(pmin.x, my, mz);
        case 12: return cuvec3f(pmax.x, my, mz);
        case 13: return cuvec3f(mx, my, pmin.z);
        case 14: return cuvec3f(mx, my, pmax.z);
        default: return cuvec3f(0.0f, 0.0f, 0.0f);
        }
    }

    QORCU_HD inline tetrahedron get_tetrahedron(const int& t) const
    {
        int inds[4];
        if (!mtcube_tetinds(t, inds)) return tetrahedron();
        return tetrahedron(get_point(inds[0]), get_point(inds[1]), get_point(inds[2]), get_point(inds[3]));
    }

    // Out of range: indices 0 and four copies of the value at point 0.
    QORCU_HD inline tetrahedron_feinds get_feinds(const int& t) const
    {
        tetrahedron_feinds fe;
        mtcube_tetinds(t, fe.inds);
        for (int k = 0; k < 4; ++k) fe.fvals[k] = fvals[fe.inds[k]];
        return fe;
    }

    QORCU_HD inline void eval_function(const main_functionpars& pars)
    {
        for (int i = 0; i < 15; ++i) fvals[i] = main_function(get_point(i), pars);
    }

    // All 15 values of one strict sign: no tetrahedron has a sign change or
    // a zero, so the cell yields no triangle and area 0, exactly what
    // count_triangles and count_triarea would compute for it. Most cells of
    // a grid are such cells, so the engines that have the values first ask
    // this. NaN values fail both tests.
    QORCU_HD inline bool is_uniform() const
    {
        bool pos = true, neg = true;
        for (int p = 0; p < 15; ++p) {
            pos = pos && fvals[p] > 0.0f;
            neg = neg && fvals[p] < 0.0f;
        }
        return pos || neg;
    }

    // Needs only the values, not the geometry.
    QORCU_HD inline int count_triangles() const
    {
        int n = 0;
        for (int t = 0; t < 24; ++t) n += mt_count_triangles(get_feinds(t));
        return n;
    }

    // Appends the cell's triangles, 9 floats each (p0, p1, p2 as x, y, z),
    // at buffer[offset] and advances offset past them. The caller sizes the
    // buffer from count_triangles.
    QORCU_HD inline void fill_trianglebuffer(float* buffer, int64_t& offset) const
    {
        triangle first, second;
        for (int t = 0; t < 24; ++t) {
            const tetrahedron_feinds fe = get_feinds(t);
            if (mt_one_sign(fe)) continue;
            const int n = mt_find_triangles(get_tetrahedron(t), fe, first, second);
            if (n >= 1) {
                mt_write_triangle(buffer + offset, first);
                offset += floats_per_triangle;
            }
            if (n == 2) {
                mt_write_triangle(buffer + offset, second);
                offset += floats_per_triangle;
            }
        }
    }

    // Degenerate triangles add 0 to the area but count in ntri: the count
    // is the one count_triangles gives, found in the same pass.
    QORCU_HD inline float count_triarea(int& ntri) const
    {
        float area = 0.0f;
        ntri = 0;
        triangle first, second;
        for (int t = 0; t < 24; ++t) {
            const tetrahedron_feinds fe = get_feinds(t);
            if (mt_one_sign(fe)) continue;
            const int n = mt_find_triangles(get_tetrahedron(t), fe, first, second);
            if (n >= 1) area += first.area();
            if (n == 2) area += second.area();
            ntri += n;
        }
        return area;
    }

    QORCU_HD inline float count_triarea() const
    {
        int ntri;
        return count_triarea(ntri);
    }
};

} // namespace qorcuda::fractallevelset

#endif
