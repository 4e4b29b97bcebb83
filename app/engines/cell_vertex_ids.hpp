// One cell's triangles together with the vertex id of every corner.
//
// The same triangles, in the same order and bits, as
// mtcube::fill_trianglebuffer; each corner also gets the id of the grid edge
// (or sample point) its vertex lies on (engines/vertex_ids.hpp). Kept apart
// from fill_trianglebuffer so that the plain mesh path pays nothing for ids.
#ifndef QORCUFRACLS_ENGINES_CELL_VERTEX_IDS_HPP
#define QORCUFRACLS_ENGINES_CELL_VERTEX_IDS_HPP

#include <stdint.h>

#include "engines/vertex_ids.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_mtcube.hpp"

namespace qorcuda::fractallevelset {

// Appends cell (i, j, k)'s triangles at buffer[offset] (9 floats each) and
// their corners' ids at ids[offset / 3] (3 a triangle), and advances offset
// past the triangles, as fill_trianglebuffer does.
//
// Tetrahedra of one strict sign are skipped before their corners are built,
// as in fill_trianglebuffer (they have no triangle). An id is linear in the
// two points' offsets (mt_vertex_id), so it is summed from the cell's base
// and the offsets of its two points, each found once per cell and tetrahedron
// corner: the same 64-bit value, without the per-corner case lookups.
QORCU_HD inline void mtcube_fill_with_ids(const mtcube& cube, const mt_id_lattice& l, const long& i, const long& j,
                                          const long& k, float* buffer, uint64_t* ids, int64_t& offset)
{
    const uint64_t base = mt_vertex_id_base(l, i, j, k);
    triangle tri[2];
    mt_tri_edges e;
    for (int t = 0; t < 24; ++t) {
        const tetrahedron_feinds fe = cube.get_feinds(t);
        if (mt_one_sign(fe)) continue;
        const int n = mt_find_triangles(cube.get_tetrahedron(t), fe, tri[0], tri[1], e);
        if (n == 0) continue;
        uint64_t corner[4];
        for (int c = 0; c < 4; ++c) corner[c] = mt_point_offset(l, fe.inds[c]);
        for (int m = 0; m < n; ++m) {
            mt_write_triangle(buffer + offset, tri[m]);
            uint64_t* out = ids + offset / 3;
            for (int c = 0; c < 3; ++c) out[c] = base + corner[e.a[m][c]] + corner[e.b[m][c]];
            offset += floats_per_triangle;
        }
    }
}

} // namespace qorcuda::fractallevelset

#endif
