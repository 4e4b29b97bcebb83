// The identity of a surface vertex: the grid edge it lies on.
//
// Every vertex that marching tetrahedra make is the zero crossing of one
// edge of the tetrahedral grid (two of a cell's 15 points), or a sample
// point itself where the value there has sign zero. Naming a vertex by that
// edge, never by its coordinates, keeps crossings of different edges apart
// where they round to one point, so the welded surface is a 2-manifold.
//
// On the doubled lattice a cell (i, j, k) has its corners at even
// coordinates 2i..2i+2, its face centres and centre at odd ones. An edge
// from a to b is named by a + b, a point of the quadrupled lattice
// (0 to 4N along each axis): the residues mod 4 tell the kind of edge
// (cell edge, face diagonal, centre to face or to corner) and its
// direction, so no two edges share a name. A sample point p is named 2p:
// its residues are (0,0,0) for a corner, two 2s and a 0 for a face centre,
// (2,2,2) for the centre, while every edge has an odd residue or exactly
// one 2 (a cell edge), so no point shares a name with an edge either.
// The id is that point's linear number, x fastest.
#ifndef QORCUFRACLS_ENGINES_VERTEX_IDS_HPP
#define QORCUFRACLS_ENGINES_VERTEX_IDS_HPP

#include <stdint.h>

#include "qorcu_platform.hpp"

namespace qorcuda::fractallevelset {

// The quadrupled lattice of a grid of nx * ny * nz cells.
struct mt_id_lattice {
    uint64_t sx = 1;  // 4 nx + 1: points along x
    uint64_t sxy = 1; // (4 nx + 1)(4 ny + 1): points of one plane
};

// Whether every vertex id of the grid fits in 64 bits.
inline bool mt_id_lattice_fits(long nx, long ny, long nz)
{
    if (nx < 1 || ny < 1 || nz < 1) return false;
    const unsigned __int128 n = (unsigned __int128)(4 * (unsigned __int128)nx + 1) *
                                (4 * (unsigned __int128)ny + 1) * (4 * (unsigned __int128)nz + 1);
    return n <= (unsigned __int128)UINT64_MAX;
}

inline mt_id_lattice mt_id_lattice_of(long nx, long ny)
{
    mt_id_lattice l;
    l.sx = 4 * uint64_t(nx) + 1;
    l.sxy = l.sx * (4 * uint64_t(ny) + 1);
    return l;
}

// Doubled-lattice offset of cell point p (0 to 14, the numbering of
// mtcube::get_point) from the cell's lower corner, one axis each.
QORCU_HD inline int mt_point_dx(const int& p)
{
    switch (p) {
    case 1: case 2: case 5: case 6: case 12: return 2;
    case 0: case 3: case 4: case 7: case 11: return 0;
    default: return 1;  // the centre and the faces of y and z
    }
}
QORCU_HD inline int mt_point_dy(const int& p)
{
    switch (p) {
    case 2: case 3: case 6: case 7: case 10: return 2;
    case 0: case 1: case 4: case 5: case 9: return 0;
    default: return 1;
    }
}
QORCU_HD inline int mt_point_dz(const int& p)
{
    switch (p) {
    case 4: case 5: case 6: case 7: case 14: return 2;
    case 0: case 1: case 2: case 3: case 13: return 0;
    default: return 1;
    }
}

// The id of the vertex on the edge between points a and b (0 to 14) of
// cell (i, j, k); a == b names the sample point itself. Symmetric in a, b.
QORCU_HD inline uint64_t mt_vertex_id(const mt_id_lattice& l, const long& i, const long& j, const long& k, const int& a,
                                      const int& b)
{
    const uint64_t qx = 4 * uint64_t(i) + uint64_t(mt_point_dx(a) + mt_point_dx(b));
    const uint64_t qy = 4 * uint64_t(j) + uint64_t(mt_point_dy(a) + mt_point_dy(b));
    const uint64_t qz = 4 * uint64_t(k) + uint64_t(mt_point_dz(a) + mt_point_dz(b));
    return qz * l.sxy + qy * l.sx + qx;
}

// The id of cell (i, j, k)'s lower corner doubled: mt_vertex_id(l, i, j, k,
// a, b) is this plus mt_point_offset(l, a) plus mt_point_offset(l, b).
QORCU_HD inline uint64_t mt_vertex_id_base(const mt_id_lattice& l, const long& i, const long& j, const long& k)
{
    return 4 * uint64_t(k) * l.sxy + 4 * uint64_t(j) * l.sx + 4 * uint64_t(i);
}

// Cell point p's doubled-lattice offset as a linear id offset.
QORCU_HD inline uint64_t mt_point_offset(const mt_id_lattice& l, const int& p)
{
    return uint64_t(mt_point_dz(p)) * l.sxy + uint64_t(mt_point_dy(p)) * l.sx + uint64_t(mt_point_dx(p));
}

// Whether a cell numbered cell_end or later (cell order: x fastest, then y,
// then z, over nx * ny * nz cells) touches the vertex `id`: the last cell
// that touches it, clipped to the grid, is not below cell_end.
inline bool mt_vertex_id_recurs(const mt_id_lattice& l, long nx, long ny, long nz, const uint64_t& id, int64_t cell_end)
{
    const uint64_t qz = id / l.sxy, rem = id % l.sxy;
    const uint64_t qy = rem / l.sx, qx = rem % l.sx;
    const uint64_t i = qx / 4 < uint64_t(nx) ? qx / 4 : uint64_t(nx) - 1;
    const uint64_t j = qy / 4 < uint64_t(ny) ? qy / 4 : uint64_t(ny) - 1;
    const uint64_t k = qz / 4 < uint64_t(nz) ? qz / 4 : uint64_t(nz) - 1;
    const uint64_t last = (k * uint64_t(ny) + j) * uint64_t(nx) + i;
    return cell_end >= 0 && last >= uint64_t(cell_end);
}

// The quadrupled-lattice z of a vertex id: 4k names the plane of layer k's
// lower corners (a vertex on it may be shared with the layer below).
QORCU_HD inline uint64_t mt_vertex_id_qz(const mt_id_lattice& l, const uint64_t& id) { return id / l.sxy; }

} // namespace qorcuda::fractallevelset

#endif
