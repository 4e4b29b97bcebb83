// The CPU engine of the meshing pipeline: evaluates every distinct sample
// point of the grid once, block by block of layers along z, and produces the
// same triangles, counts and area bits as the kernel engine for the same
// launch. The mesh comes out in cell order (x fastest, then y, then z; within
// a cell in the order the cell emits its triangles), handed to a sink block
// by block while the next block is computed, so memory does not grow with
// the mesh. Like the kernel engine it prints nothing; the modes front
// (front/modes.hpp) checks the settings and reports.
#ifndef QORCUFRACLS_MARCHINGTETS_CPU_HPP
#define QORCUFRACLS_MARCHINGTETS_CPU_HPP

#include <cstdint>
#include <functional>

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_marchingtets.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

// Evaluates a field of the caller's own along a row of sample points:
// out[i] = field at (xs[i], y, z) for i < n. Called from every pool thread
// at once, for different rows. Meshing the fractal field needs none.
using mt_row_field = std::function<void(const float* xs, long n, float y, float z, float* out)>;

// One entry per mode, mirroring the kernel engine's (mt_mesh_gpu, ...). The
// mesh entry puts every block into `sink` but never finishes it: the caller
// finishes a sink only after a run that succeeded. On failure the outcome's
// ntri is -1 (the count is not known). With `field` the mesh is that of
// the caller's field instead of the fractal one (pars.fpars unused).
mt_outcome mt_mesh_cpu(const marchingtet_pars& pars, const mt_launch& launch, mesh_sink& sink,
                       const mt_observer* observer = nullptr, const mt_row_field* field = nullptr);
mt_outcome mt_tricount_cpu(const marchingtet_pars& pars, const mt_launch& launch,
                           const mt_observer* observer = nullptr);
mt_outcome mt_area_cpu(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer = nullptr);

// The same runs over layers [first, end) of the grid only (clipped to the
// grid; mt_layers): the cells, triangles and blocks of those layers exactly
// as the whole grid's run makes them, a block ending at layer `end` sharing
// its upper plane with the layers above (mesh_block::zshared). Distributed
// runs give each process such parts of one grid.
mt_outcome mt_mesh_cpu_layers(const marchingtet_pars& pars, const mt_layers& layers, mesh_sink& sink,
                              const mt_observer* observer = nullptr, const mt_row_field* field = nullptr);
mt_outcome mt_tricount_cpu_layers(const marchingtet_pars& pars, const mt_layers& layers,
                                  const mt_observer* observer = nullptr);
mt_outcome mt_area_cpu_layers(const marchingtet_pars& pars, const mt_launch& launch, const mt_layers& layers,
                              const mt_observer* observer = nullptr);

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

// Layers of cells the CPU engine evaluates per step (0: chosen from the layer
// size). Results never depend on it; it trades barriers for memory.
void marchingtets_cpu_set_layers_per_step(int layers);

// Most cells of one layer the engine holds sample points for (0: the default,
// about 24 MB of points). Wider layers are swept in tiles: bands of whole
// rows, or pieces of one row when a row alone is wider. Results never depend
// on it.
void marchingtets_cpu_set_tile_cells(long cells);

} // namespace fractallevelset
} // namespace qorcuda

#endif
