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
QORCU_HD inline void mtcube_fill_with_ids(const mtcube& cube, const mt_id_lattice& l, const long& i, const long& j,
                                          const long& k, float* buffer, uint64_t* ids, int64_t& offset)
{
    triangle tri[2];
    mt_tri_edges e;
    for (int t = 0; t < 24; ++t) {
        const tetrahedron_feinds fe = cube.get_feinds(t);
        const int n = mt_find_triangles(cube.get_tetrahedron(t), fe, tri[0], tri[1], e);
        for (int m = 0; m < n; ++m) {
            mt_write_triangle(buffer + offset, tri[m]);
            uint64_t* out = ids + offset / 3;
            for (int c = 0; c < 3; ++c) out[c] = mt_vertex_id(l, i, j, k, fe.inds[e.a[m][c]], fe.inds[e.b[m][c]]);
            offset += floats_per_triangle;
        }
    }
}

} // namespace qorcuda::fractallevelset

#endif
