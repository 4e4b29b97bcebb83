// The slab engine of the meshing pipeline: the GPU counterpart of the CPU
// engine's idea. The grid is cut along z into slabs of whole layers of
// cells, sized from the device's free memory. Per slab three passes run on
// the device:
//   field pass  one thread per distinct sample point of the slab (corner
//               lattice, cell centres, the three kinds of face centres)
//               evaluates the field once and stores the value;
//   count pass  one thread per cell loads its 15 stored values and counts
//               its triangles (no field evaluation);
//   fill pass   one thread per cell writes its triangles at the offset the
//               host's prefix sum of the counts gives it.
// The sample coordinates come from the same helpers as the per-cell
// kernels' cubes (mt_gridline, mtcube_midpoint) and the values from the same
// main_function, so every cell sees the same 15 values and yields the same
// triangles, bit for bit, as in the per-cell kernels. Only the order
// differs: here it is cell order (x fastest, then y, then z), slab by slab,
// and each slab's triangles go to the sink as soon as they are back.
// Like the other engines it prints nothing.
#ifndef QORCUFRACLS_MARCHINGTETS_SLAB_HPP
#define QORCUFRACLS_MARCHINGTETS_SLAB_HPP

#include "qorcufracls_marchingtets.hpp"
#include "engines/engine.hpp"
#include "engines/vertex_ids.hpp"

namespace qorcuda::fractallevelset {

// One slab: layers k0 .. k0+nk-1 of the grid, and where each kind of sample
// point sits in the slab's value buffer. Copied whole into every launch.
//   corners  nk+1 planes of (nx+1)*(ny+1), from element 0
//   z-faces  nk+1 planes of nx*ny, from zface0
//   centres  nk layers of nx*ny, from centre0
//   y-faces  nk layers of nx*(ny+1), from yface0
//   x-faces  nk layers of (nx+1)*ny, from xface0
// Within a plane or layer x varies fastest, then y.
class mt_slab {
public:
    marchingtet_pars pars;
    cuvec3f d;  // cell edge lengths
    long nx, ny;
    long k0, nk;
    long zface0, centre0, yface0, xface0;
    long npoints;  // values in the slab
    long ncells;   // nk*nx*ny cells, numbered in cell order within the slab
};

// Kernels. Each thread handles item first + its thread number and returns
// past `end` (the field pass: past the slab's points).
QORCU_KERNEL void mt_slab_fieldpass(mt_slab s, long first, float* values);
QORCU_KERNEL void mt_slab_count(mt_slab s, const float* values, long first, long end, int* counts);
QORCU_KERNEL void mt_slab_fill(mt_slab s, const float* values, long first, long end, const long* offsets, long base,
                               float* triangles);
// The fill with each corner's vertex id, at ids[(offsets[c] - base) / 3].
QORCU_KERNEL void mt_slab_fill_ids(mt_slab s, mt_id_lattice lattice, const float* values, long first, long end,
                                   const long* offsets, long base, float* triangles, uint64_t* ids);
QORCU_KERNEL void mt_slab_area(mt_slab s, const float* values, long first, long end, float* areas);

// The engine, one entry per mode over run.layers (mt_slab_engine() is the
// table of the three); blocks have run.launch.nthreads threads.
// Mesh: the triangles go to `sink` block by block (one block per group of
// layers whose triangles fit the device buffer, empty groups skipped, except
// for a sink that wants vertex ids: it gets every group, with the ids and
// the block's cell_end, the ids counted in the buffer's bytes); like
// every engine it leaves finishing the sink to its caller, and gives
// mt_status::sink_failed when the sink refuses a block. Area: the per-cell
// areas are added up on the host in the per-cell kernels' order (per
// launched thread of the launch in its visiting order, then over the
// threads, in single precision), so the area has the same bits as theirs.
// The observer, if given, is told after each slab and may cancel before the
// next. The slab sizes follow run.tuning (slab_layers, slab_triangle_bytes).
mt_outcome mt_mesh_slabs(const mt_run& run, mesh_sink& sink);
mt_outcome mt_tricount_slabs(const mt_run& run);
mt_outcome mt_area_slabs(const mt_run& run);

// What the last run of this engine did.
struct mt_slab_stats {
    long slabs = 0;
    long layers_per_slab = 0;
    long field_points = 0;  // field evaluations, all slabs
    long cells = 0;
};
mt_slab_stats mt_slab_last_stats();

} // namespace qorcuda::fractallevelset

#endif
