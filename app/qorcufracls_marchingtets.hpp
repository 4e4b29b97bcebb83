// The meshing pipeline: the run record, the mapping from a linear cell index
// to a grid cell, the kernels that visit every cell, and the kernel engine:
// the silent host side that runs the kernels for each of the three modes
// (mesh, count, area). The settings check, the choice of engine and every
// message are the modes front's (front/modes.hpp).
#ifndef QORCUFRACLS_MARCHINGTETS_HPP
#define QORCUFRACLS_MARCHINGTETS_HPP

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "qorcuarray.hpp"
#include "qorcufracls_function.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "qorcufracls_mtcube.hpp"

namespace qorcuda::fractallevelset {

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
// Both engines that mesh the grid (the kernels and the CPU engine) use this.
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

    // Calls body(c, cube) for each cell c of this thread in visiting order,
    // with one cube, kept for all the cells, placed on the cell; its field
    // values are the body's to evaluate.
    template <typename Body>
    QORCU_DEVICE void for_each_cell(const marchingtet_pars& pars, Body&& body) const
    {
        for_each_cell(pars, 0, ncells, body);
    }

    // The same for this thread's cells in [first, end), first a multiple of
    // the stride: ranges that follow each other visit the cells in the same
    // order as one loop over all.
    template <typename Body>
    QORCU_DEVICE void for_each_cell(const marchingtet_pars& pars, long first, long end, Body&& body) const
    {
        mtcube cube;
        const long last = end < ncells ? end : ncells;
        for (long c = first + t; c < last; c += stride) {
            mt_placecube(pars, d, c, cube);
            body(c, cube);
        }
    }
};

// Kernels: thread t serves cells t, t+S, t+2S, ... (S = threads launched)
// and writes only its own slot, or its own slice of the triangle buffer.
QORCU_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts);
QORCU_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles);
QORCU_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas);

// The same kernels over the cells [first, end) only, first a multiple of the
// threads launched, so that a run can be cut into launches that follow each
// other. Each thread carries its sum (or its place in the triangle buffer)
// from one part to the next in its slot: the part with first = 0 starts the
// sums, and the fill leaves each thread's offset past its triangles so far.
// The parts of a run give the results of one launch over all cells, bit for bit.
QORCU_KERNEL void marchingtets_gpu_tricount_part(marchingtet_pars pars, long first, long end, int* counts);
QORCU_KERNEL void marchingtets_gpu_meshfill_part(marchingtet_pars pars, long first, long end, long* offsets,
                                                 float* triangles);
QORCU_KERNEL void marchingtets_gpu_areacount_part(marchingtet_pars pars, long first, long end, float* areas);

// Launch shape of a run: nblocks blocks of nthreads threads for ncells cells.
// The modes front derives it from the settings; the engines follow it.
struct mt_launch {
    int nblocks;
    int nthreads;
    int total;  // threads launched = per-thread slots
    long ncells;
};

// Layers [first, end) of a grid along z: the part of the grid a run of
// the CPU or the slab engine may be limited to.
struct mt_layers {
    long first = 0;
    long end = 0;
};

// How an engine run ended. Engines print nothing: the modes front turns the
// outcome into the run's lines.
enum class mt_status {
    ok,
    no_counting_buffers,
    no_offset_buffers,
    no_triangle_buffer,
    too_many_triangles,    // more than a mesh holds (9 * ntri floats in an int)
    kernel_failed,         // `kernel` failed with the runtime's `error` text
    counts_not_copied,
    triangles_not_copied,
    areas_not_copied,
    sink_failed,           // the mesh sink refused a block (its error() says why)
    cancelled,             // the caller's observer stopped the run
    vertex_ids_too_large,  // the sink wants vertex ids and the grid's do not fit 64 bits
};

struct mt_outcome {
    mt_status status = mt_status::ok;
    bool launched = false;          // the count started (its buffers were had)
    long ntri = -1;                 // the triangle count, once known
    float area = 0.0f;              // the area mode's result
    const char* kernel = nullptr;   // with kernel_failed
    const char* error = nullptr;
    // A run spread over processes that failed on another one: that rank
    // and the line it gave (the status is that rank's).
    int peer_rank = -1;
    std::string peer_line;
};

// Watches a run of any engine in any mode. Both are called on the thread
// that started the run, between its steps (the CPU engine: a block of
// layers, or one tile of a layer too wide for one step; the slab engine: a
// slab; the per-cell kernels: a launch over a range of cells), and either
// may be empty.
struct mt_observer {
    // Cells finished so far of all cells: every cell before cells_done in
    // cell order is done. The per-cell kernels of the mesh mode visit every
    // cell twice (count, then fill) and report each pass as half of the
    // cells. The counts never go down, and a run of at least one cell that
    // succeeded reports the total last.
    std::function<void(int64_t cells_done, int64_t cells_total)> progress;
    // True stops the run before its next step: mt_status::cancelled.
    std::function<bool()> cancelled;
};

// A device buffer of n elements for the engines that launch kernels; a
// request of 0 elements succeeds with null. A refused request leaves *p
// null and clears the runtime's last error, so that a later launch is not
// reported as failing with it.
template <typename T>
bool mt_device_alloc(T** p, long n)
{
    *p = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(p), sizeof(T) * static_cast<size_t>(n)) == cudaSuccess) return true;
    cudaGetLastError();
    *p = nullptr;
    return false;
}

// Synchronises after a launch; false (with the kernel's name and the
// runtime's text in the outcome) when the launch or the kernel failed. The
// engines that launch kernels share it.
bool mt_kernel_succeeded(const char* name, mt_outcome& r);

// The kernel engine, one entry per mode. The mesh entry hands the whole
// mesh, in the kernels' order, to `sink` as one block and does not finish
// the sink; `ntri` and `area` come back in the outcome. A sink that wants
// vertex ids gets them in the block too (filled on the device beside the
// triangles), its cell_end the grid's cell count.
// Each kernel runs as launches over parts of the cells, whole rounds of the
// launch's threads (one round, a cell for each thread, per launch; at most
// 32 launches), and the observer, if given, is told after each part and may
// cancel before the next.
mt_outcome mt_mesh_gpu(const marchingtet_pars& pars, const mt_launch& launch, mesh_sink& sink,
                       const mt_observer* observer = nullptr);
mt_outcome mt_tricount_gpu(const marchingtet_pars& pars, const mt_launch& launch,
                           const mt_observer* observer = nullptr);
mt_outcome mt_area_gpu(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer = nullptr);

// Cells per launch of the kernel engine, rounded up to whole rounds of the
// launch's threads (0: the default above). Results never depend on it.
void mt_kernels_set_part_cells(long cells);

} // namespace qorcuda::fractallevelset

#endif
