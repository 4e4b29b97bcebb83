// The CPU engine of the meshing pipeline: evaluates every distinct sample
// point of the grid once, block by block of layers along z
// (engines/layer_sweep.hpp), and produces the same triangles, counts and
// area bits as the kernel engine for the same launch. The mesh comes out in
// cell order (x fastest, then y, then z; within a cell in the order the cell
// emits its triangles), handed to a sink block by block while the next block
// is computed, so memory does not grow with the mesh. Like the kernel engine
// it prints nothing; the modes front (front/modes.hpp) checks the settings
// and reports.
#ifndef QORCUFRACLS_MARCHINGTETS_CPU_HPP
#define QORCUFRACLS_MARCHINGTETS_CPU_HPP

#include "engines/engine.hpp"
#include "qorcufracls_bagoftriangles.hpp"

namespace qorcuda::fractallevelset {

// One entry per mode over run.layers (mt_cpu_engine() is the table of the
// three). The mesh is that of run.field when given. A grid whose cell count
// does not fit in 64 bits is refused (no_counting_buffers). Blocks hold
// whole layers, except for a sink that takes blocks of part of a layer
// (mesh_sink::takes_partial_layers): it gets a block whenever about
// run.tuning.cpu_block_triangles triangles are gathered. A sink that wants
// vertex ids gets each corner's id and each block's cell_end (mesh_block),
// also for blocks of part of a layer; a grid whose ids do not fit 64 bits
// is then refused (vertex_ids_too_large).
mt_outcome mt_mesh_cpu(const mt_run& run, mesh_sink& sink);
mt_outcome mt_tricount_cpu(const mt_run& run);
mt_outcome mt_area_cpu(const mt_run& run);

// Counterparts of the kernels for a launch of nblocks blocks of nthreads
// threads: counts and areas fill the nblocks*nthreads per-thread slots as the
// kernels do; meshfill writes the whole mesh in cell order (the same
// triangles as the kernel, in another order) to a buffer sized from the counts.
void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles);
void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas);

// Meshes into the bag in cell order, without the settings check: 1 on
// success, -1 on failure (fewer than one thread, or the mesh does not fit
// the bag), the bag then unchanged.
int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total);

} // namespace qorcuda::fractallevelset

#endif
