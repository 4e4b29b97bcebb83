// The CPU engine of the meshing pipeline: evaluates every distinct sample
// point of the grid once, slab by slab along z, and produces exactly what the
// kernel engine produces for the same launch (same triangle order, count and
// area bits). Like the kernel engine it prints nothing; the modes front
// (qorcufracls_modes.hpp) checks the settings and reports.
#ifndef QORCUFRACLS_MARCHINGTETS_CPU_HPP
#define QORCUFRACLS_MARCHINGTETS_CPU_HPP

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_marchingtets.hpp"

namespace qorcuda {
namespace fractallevelset {

// One entry per mode, mirroring the kernel engine's (mt_mesh_gpu, ...).
mt_outcome mt_mesh_cpu(const marchingtet_pars& pars, const mt_launch& launch, cuarray<float>& mesh);
mt_outcome mt_tricount_cpu(const marchingtet_pars& pars, const mt_launch& launch);
mt_outcome mt_area_cpu(const marchingtet_pars& pars, const mt_launch& launch);

// Counterparts of the kernels: each fills the slots of a launch of nblocks
// blocks of nthreads threads as the kernel does (counts and areas get
// nblocks*nthreads slots, triangles the thread-major buffer).
void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles);
void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas);

// Meshes into the bag in the order of `nthreads_total` launched threads,
// without the settings check: 1 on success, -1 on failure (fewer than one
// thread, or the mesh does not fit), the bag then unchanged.
int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total);

// Layers of cells the CPU engine evaluates per step (0: chosen from the layer
// size). Results never depend on it; it trades barriers for memory.
void marchingtets_cpu_set_layers_per_step(int layers);

} // namespace fractallevelset
} // namespace qorcuda

#endif
