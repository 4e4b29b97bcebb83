// The meshing pipeline: the run record, the mapping from a linear cell index
// to a grid cell, the kernels that visit every cell, and the host entries of
// the three modes (mesh, count, area).
#ifndef QORCUFRACLS_MARCHINGTETS_HPP
#define QORCUFRACLS_MARCHINGTETS_HPP

#include <cmath>
#include <cstdint>

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_function.hpp"
#include "qorcufracls_mtcube.hpp"

namespace qorcuda {
namespace fractallevelset {

// One marching-tetrahedra run, copied whole into every kernel launch.
class marchingtet_pars {
public:
    cuvec3f xyz_min;
    cuvec3f xyz_max;
    int Nx;
    int Ny;
    int Nz;
    main_functionpars fpars;
};

// Number of cells, as a 64-bit product.
QORCU_HD inline long mt_ncells(const marchingtet_pars& pars)
{
    return static_cast<long>(pars.Nx) * static_cast<long>(pars.Ny) * static_cast<long>(pars.Nz);
}

// Cell edge lengths: the float extent divided by the count as a float.
QORCU_HD inline cuvec3f mt_celldelta(const marchingtet_pars& pars)
{
    return cuvec3f((pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(pars.Nx),
                   (pars.xyz_max.y - pars.xyz_min.y) / static_cast<float>(pars.Ny),
                   (pars.xyz_max.z - pars.xyz_min.z) / static_cast<float>(pars.Nz));
}

// Grid coordinates of a cell; x varies fastest, then y, then z.
QORCU_HD inline void mt_cellijk(const marchingtet_pars& pars, long index, long& i, long& j, long& k)
{
    const long nx = pars.Nx, ny = pars.Ny, nz = pars.Nz;
    i = index % nx;
    j = (index / nx) % ny;
    k = (index / (nx * ny)) % nz;
}

// Coordinate of grid plane i along one axis: one fused multiply-add, so
// every cell that shares the plane gets the same bits.
QORCU_HD inline float mt_gridline(float lo, float d, long i) { return fmaf(d, static_cast<float>(i), lo); }

// Places the cube on a cell: each coordinate is one fused multiply-add. The
// upper corner is computed from i+1, not as the lower corner plus the edge,
// so neighbouring cells get bit-identical coordinates on their common face.
// Every path that meshes the grid (the kernels and the CPU path) uses this.
QORCU_HD inline void mt_placecube(const marchingtet_pars& pars, const cuvec3f& d, long index, mtcube& cube)
{
    long i, j, k;
    mt_cellijk(pars, index, i, j, k);
    cube.pmin = cuvec3f(mt_gridline(pars.xyz_min.x, d.x, i), mt_gridline(pars.xyz_min.y, d.y, j),
                        mt_gridline(pars.xyz_min.z, d.z, k));
    cube.pmax = cuvec3f(mt_gridline(pars.xyz_min.x, d.x, i + 1), mt_gridline(pars.xyz_min.y, d.y, j + 1),
                        mt_gridline(pars.xyz_min.z, d.z, k + 1));
}

// Places the cube on cell `index` with a product and a sum per coordinate;
// the field values are left as they are.
QORCU_HD inline void mtgetcube(const marchingtet_pars& pars, long index, mtcube& cube)
{
    const cuvec3f d = mt_celldelta(pars);
    long i, j, k;
    mt_cellijk(pars, index, i, j, k);
    cube.pmin = cuvec3f(pars.xyz_min.x + d.x * static_cast<float>(i),
                        pars.xyz_min.y + d.y * static_cast<float>(j),
                        pars.xyz_min.z + d.z * static_cast<float>(k));
    cube.pmax = cuvec3f(pars.xyz_min.x + d.x * static_cast<float>(i + 1),
                        pars.xyz_min.y + d.y * static_cast<float>(j + 1),
                        pars.xyz_min.z + d.z * static_cast<float>(k + 1));
}

// The cells one GPU thread serves: t, t+S, t+2S, ... while below the cell
// count (t = the thread's number, S = threads launched), with the cell edge
// lengths every thread needs.
class mt_threadcells {
public:
    unsigned int t;
    unsigned int stride;
    long ncells;
    cuvec3f d;

    QORCU_DEVICE explicit mt_threadcells(const marchingtet_pars& pars)
        : t(blockIdx.x * blockDim.x + threadIdx.x), stride(blockDim.x * gridDim.x), ncells(mt_ncells(pars)),
          d(mt_celldelta(pars))
    {
    }
};

// Kernels: thread t serves cells t, t+S, t+2S, ... (S = threads launched)
// and writes only its own slot, or its own slice of the triangle buffer.
QORCU_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
QORCU_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);
QORCU_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);

// Launch size of a run. Checks the settings and everything the launch and
// the per-thread counters must hold; on failure prints one line naming the
// setting and its allowed range and returns -1.
struct mt_launch {
    int nblocks;
    int nthreads;
    int total;  // threads launched = per-thread slots
    long ncells;
};
int mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch);

// Host entries of the three modes. Mesh: 1 on success, -1 on failure (the bag
// is then unchanged). Count: the triangle count, -1 on failure. Area: the
// total area, NaN on failure.
int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity);
long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);
float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);

// Counting step: copies the per-thread counts back, builds the exclusive
// prefix sum times 9 (offsets in floats) and uploads it. Returns the total
// triangle count, or -1 when a copy failed.
long mt_count_tris_and_accum_offset(int* hcounts, int* dcounts, long* hoffsets, long* doffsets, int nblocks,
                                    int nthreads);

void marchingtets_gpu_cleanup(int** dcounts, int** hcounts, float** dtriangles, long** doffsets, long** hoffsets);
void marchingtets_area_gpu_cleanup(float** hareas, float** dareas);

// CPU path: evaluates every distinct sample point of the grid once, slab by
// slab along z, and produces exactly what the kernels produce for the same
// launch (same triangle order, count and area bits). The per-thread
// functions take the launch geometry (nblocks, nthreads) whose slots they
// fill: counts and areas get nblocks*nthreads slots, triangles the
// thread-major buffer. marchingtets_cpu meshes into the bag in the order of
// `nthreads_total` launched threads (1 on success, -1 on failure).
void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts);
void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles);
void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas);
int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total);

// Layers of cells the CPU path evaluates per step (0: chosen from the layer
// size). Results never depend on it; it trades barriers for memory.
void marchingtets_cpu_set_layers_per_step(int layers);

// The three modes on the CPU path, with the arguments, results and printed
// lines of the kernel entries above.
int marchingtets_cpu_mesh(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity);
long marchingtets_cpu_trianglecount(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);
float marchingtets_cpu_area(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);

// The modes as the driver runs them: on the CPU path when the backend has no
// GPU (the host backend) or no usable GPU is present at run time (then one
// line says so, once), on the kernels otherwise.
int mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity);
long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity);
// The area mode's result is 1 or -1 (an area can itself be NaN when the
// field is NaN at a sample point); the area goes to `area`.
int mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area);

// The area runs behind the two area entries, with the same result rule.
int mt_area_gpu(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area);
int mt_area_cpu(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area);

} // namespace fractallevelset
} // namespace qorcuda

#endif
