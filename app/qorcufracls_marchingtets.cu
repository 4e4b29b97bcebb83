// Kernels of the meshing pipeline and the kernel engine that runs them.
#include "qorcufracls_marchingtets.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "engines/cell_vertex_ids.hpp"
#include "engines/run_vertex_ids.hpp"

namespace qorcuda::fractallevelset {

namespace {

// The kernels' bodies over this thread's cells in [first, end).
QORCU_DEVICE inline void tricount_cells(const marchingtet_pars& pars, const mt_threadcells& w, long first, long end,
                                        int* counts)
{
    w.for_each_cell(pars, first, end, [&](long, mtcube& cube) {
        cube.eval_function(pars.fpars);
        counts[w.t] += cube.count_triangles();
    });
}

QORCU_DEVICE inline void meshfill_cells(const marchingtet_pars& pars, const mt_threadcells& w, long first, long end,
                                        long& off, float* triangles)
{
    w.for_each_cell(pars, first, end, [&](long, mtcube& cube) {
        cube.eval_function(pars.fpars);
        cube.fill_trianglebuffer(triangles, off);
    });
}

// The fill with each corner's vertex id at ids[off / 3].
QORCU_DEVICE inline void meshfill_ids_cells(const marchingtet_pars& pars, const mt_threadcells& w, long first, long end,
                                            const mt_id_lattice& l, long& off, float* triangles, uint64_t* ids)
{
    const long nx = pars.Nx, nxy = nx * pars.Ny;
    w.for_each_cell(pars, first, end, [&](long c, mtcube& cube) {
        cube.eval_function(pars.fpars);
        int64_t o = off;
        mtcube_fill_with_ids(cube, l, c % nx, (c / nx) % pars.Ny, c / nxy, triangles, ids, o);
        off = o;
    });
}

QORCU_DEVICE inline void areacount_cells(const marchingtet_pars& pars, const mt_threadcells& w, long first, long end,
                                         float* areas)
{
    w.for_each_cell(pars, first, end, [&](long, mtcube& cube) {
        cube.eval_function(pars.fpars);
        areas[w.t] += cube.count_triarea();
    });
}

} // namespace

QORCU_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    const mt_threadcells w(pars);
    counts[w.t] = 0;
    tricount_cells(pars, w, 0, w.ncells, counts);
}

QORCU_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles)
{
    const mt_threadcells w(pars);
    long off = offsets[w.t];
    meshfill_cells(pars, w, 0, w.ncells, off, triangles);
}

QORCU_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas)
{
    const mt_threadcells w(pars);
    areas[w.t] = 0.0f;
    areacount_cells(pars, w, 0, w.ncells, areas);
}

QORCU_KERNEL void marchingtets_gpu_tricount_part(marchingtet_pars pars, long first, long end, int* counts)
{
    const mt_threadcells w(pars);
    if (first == 0) counts[w.t] = 0;
    tricount_cells(pars, w, first, end, counts);
}

QORCU_KERNEL void marchingtets_gpu_meshfill_part(marchingtet_pars pars, long first, long end, long* offsets,
                                                 float* triangles)
{
    const mt_threadcells w(pars);
    long off = offsets[w.t];
    meshfill_cells(pars, w, first, end, off, triangles);
    offsets[w.t] = off;
}

QORCU_KERNEL void marchingtets_gpu_meshfill_ids_part(marchingtet_pars pars, mt_id_lattice lattice, long first,
                                                     long end, long* offsets, float* triangles, uint64_t* ids)
{
    const mt_threadcells w(pars);
    long off = offsets[w.t];
    meshfill_ids_cells(pars, w, first, end, lattice, off, triangles, ids);
    offsets[w.t] = off;
}

QORCU_KERNEL void marchingtets_gpu_areacount_part(marchingtet_pars pars, long first, long end, float* areas)
{
    const mt_threadcells w(pars);
    if (first == 0) areas[w.t] = 0.0f;
    areacount_cells(pars, w, first, end, areas);
}

namespace {

// Counting step: copies the per-thread counts back, builds the exclusive
// prefix sum times 9 (offsets in floats) and uploads it. Returns the total
// triangle count, or -1 when a copy failed.
long mt_count_tris_and_accum_offset(int* hcounts, int* dcounts, long* hoffsets, long* doffsets, int nblocks,
                                    int nthreads)
{
    const long total = static_cast<long>(nblocks) * nthreads;
    if (cudaMemcpy(hcounts, dcounts, sizeof(int) * total, cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    long s = 0;
    for (long t = 0; t < total; ++t) {
        hoffsets[t] = floats_per_triangle * s;
        s += hcounts[t];
    }
    if (cudaMemcpy(doffsets, hoffsets, sizeof(long) * total, cudaMemcpyHostToDevice) != cudaSuccess) return -1;
    return s;
}

template <typename T>
void device_release(T** p)
{
    if (*p != nullptr) {
        cudaFree(*p);
        *p = nullptr;
    }
}

template <typename T>
void host_release(T** p)
{
    if (*p != nullptr) {
        delete[] *p;
        *p = nullptr;
    }
}

// Release order: counts, offsets, then the triangles; each pointer only if
// set, and set to null afterwards.
void marchingtets_gpu_cleanup(int** dcounts, int** hcounts, float** dtriangles, long** doffsets, long** hoffsets)
{
    device_release(dcounts);
    host_release(hcounts);
    device_release(doffsets);
    host_release(hoffsets);
    device_release(dtriangles);
}

void marchingtets_area_gpu_cleanup(float** hareas, float** dareas)
{
    device_release(dareas);
    host_release(hareas);
}

// The buffers of a mesh or count run, released whichever way it ends.
struct count_buffers {
    int* dcounts = nullptr;
    int* hcounts = nullptr;
    long* doffsets = nullptr;
    long* hoffsets = nullptr;
    float* dtriangles = nullptr;
    uint64_t* dids = nullptr;  // with vertex ids
    ~count_buffers()
    {
        marchingtets_gpu_cleanup(&dcounts, &hcounts, &dtriangles, &doffsets, &hoffsets);
        device_release(&dids);
    }
};

struct area_buffers {
    float* dareas = nullptr;
    float* hareas = nullptr;
    ~area_buffers() { marchingtets_area_gpu_cleanup(&hareas, &dareas); }
};

mt_outcome& with_status(mt_outcome& r, mt_status s)
{
    r.status = s;
    return r;
}

long part_cells_setting = 0;

// Launches one kernel's work is cut into at most. A round of the threads
// (one cell for each) is the smallest part, and the launch shape has about
// nblockdiv rounds (33 by default: parts of two rounds). Every launch ends at
// a barrier that waits for its slowest thread, so more parts cost time.
constexpr long max_parts = 32;

// Runs one kernel over all cells as launch(first, end) for parts [first,
// end) of whole rounds of the launch's threads, in order; a grid of no
// cells is one launch of the empty part. After each part the observer
// hears of pass `pass` of `passes` (each pass counts as an equal share of
// the cells) and may cancel. False when a launch failed or the run was
// cancelled, with the outcome saying which.
template <typename Launch>
bool run_parts(const char* name, const marchingtet_pars& pars, const mt_launch& L, const mt_observer* observer,
               int pass, int passes, mt_outcome& r, Launch&& launch)
{
    const long S = L.total, n = mt_ncells(pars);
    const long rounds = (n + S - 1) / S;
    const long part_rounds =
        part_cells_setting > 0 ? (part_cells_setting + S - 1) / S : (rounds + max_parts - 1) / max_parts;
    const long step = std::max(1L, part_rounds) * S;
    long first = 0;
    do {
        const long end = n - first > step ? first + step : n;
        launch(first, end);
        if (!mt_kernel_succeeded(name, r)) return false;
        first = end;
        if (observer != nullptr) {
            if (observer->progress) observer->progress((pass * n + first) / passes, n);
            if (observer->cancelled && observer->cancelled()) {
                r.status = mt_status::cancelled;
                return false;
            }
        }
    } while (first < n);
    return true;
}

// The count kernel and the counting step shared by mesh and count; on
// success the outcome holds the triangle count.
bool count_pass(const marchingtet_pars& pars, const mt_launch& L, count_buffers& b, mt_outcome& r,
                const mt_observer* observer, int passes)
{
    const bool counts_ok = mt_device_alloc(&b.dcounts, L.total);
    b.hcounts = new (std::nothrow) int[L.total];
    if (!counts_ok || b.hcounts == nullptr) {
        r.status = mt_status::no_counting_buffers;
        return false;
    }
    const bool offsets_ok = mt_device_alloc(&b.doffsets, L.total);
    b.hoffsets = new (std::nothrow) long[L.total];
    if (!offsets_ok || b.hoffsets == nullptr) {
        r.status = mt_status::no_offset_buffers;
        return false;
    }
    r.launched = true;
    if (!run_parts("marchingtets_gpu_tricount", pars, L, observer, 0, passes, r, [&](long first, long end) {
            qorcu_launch(marchingtets_gpu_tricount_part, L.nblocks, L.nthreads, pars, first, end, b.dcounts);
        }))
        return false;
    const long ntri = mt_count_tris_and_accum_offset(b.hcounts, b.dcounts, b.hoffsets, b.doffsets, L.nblocks, L.nthreads);
    if (ntri < 0) {
        r.status = mt_status::counts_not_copied;
        return false;
    }
    r.ntri = ntri;
    return true;
}

} // namespace

bool mt_kernel_succeeded(const char* name, mt_outcome& r)
{
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return true;
    r.status = mt_status::kernel_failed;
    r.kernel = name;
    r.error = cudaGetErrorString(err);
    return false;
}

void mt_kernels_set_part_cells(long cells) { part_cells_setting = cells > 0 ? cells : 0; }

mt_outcome mt_mesh_gpu(const marchingtet_pars& pars, const mt_launch& L, mesh_sink& sink, const mt_observer* observer)
{
    mt_outcome r;
    mt_run_ids ids;
    if (!mt_ids_of_run(pars, sink, ids)) return with_status(r, mt_status::vertex_ids_too_large);
    count_buffers b;
    if (!count_pass(pars, L, b, r, observer, 2)) return r;
    const long ntri = r.ntri;
    if (ntri > INT_MAX / floats_per_triangle) return with_status(r, mt_status::too_many_triangles);
    if (!mt_device_alloc(&b.dtriangles, floats_per_triangle * ntri)) return with_status(r, mt_status::no_triangle_buffer);
    if (ids.wanted && !mt_device_alloc(&b.dids, 3 * ntri)) return with_status(r, mt_status::no_triangle_buffer);
    // The parts move each thread's offset on in its slot.
    if (!run_parts("marchingtets_gpu_meshfill", pars, L, observer, 1, 2, r, [&](long first, long end) {
            if (ids.wanted)
                qorcu_launch(marchingtets_gpu_meshfill_ids_part, L.nblocks, L.nthreads, pars, ids.lattice, first, end,
                             b.doffsets, b.dtriangles, b.dids);
            else
                qorcu_launch(marchingtets_gpu_meshfill_part, L.nblocks, L.nthreads, pars, first, end, b.doffsets,
                             b.dtriangles);
        }))
        return r;
    cuarray<float> mesh;
    try {
        mesh.resize(static_cast<int>(floats_per_triangle * ntri));
    } catch (const std::bad_alloc&) {
        return with_status(r, mt_status::no_triangle_buffer);
    }
    if (ntri > 0 &&
        cudaMemcpy(mesh.data, b.dtriangles, sizeof(float) * floats_per_triangle * static_cast<size_t>(ntri), cudaMemcpyDeviceToHost) !=
            cudaSuccess)
        return with_status(r, mt_status::triangles_not_copied);
    std::vector<uint64_t> hids;
    if (ids.wanted) {
        try {
            hids.resize(3 * static_cast<size_t>(ntri) + 1);
        } catch (const std::bad_alloc&) {
            return with_status(r, mt_status::no_triangle_buffer);
        }
        if (ntri > 0 && cudaMemcpy(hids.data(), b.dids, sizeof(uint64_t) * 3 * static_cast<size_t>(ntri),
                                   cudaMemcpyDeviceToHost) != cudaSuccess)
            return with_status(r, mt_status::triangles_not_copied);
    }
    // The whole mesh is one block: no later block shares its vertices.
    mesh_block block;
    block.tris = mesh.data;
    block.ntri = ntri;
    if (ids.wanted) mt_stamp_ids(block, ids, hids.data(), mt_ncells(pars));
    if (!sink.put(block)) return with_status(r, mt_status::sink_failed);
    return r;
}

mt_outcome mt_tricount_gpu(const marchingtet_pars& pars, const mt_launch& L, const mt_observer* observer)
{
    mt_outcome r;
    count_buffers b;
    count_pass(pars, L, b, r, observer, 1);
    return r;
}

mt_outcome mt_area_gpu(const marchingtet_pars& pars, const mt_launch& L, const mt_observer* observer)
{
    mt_outcome r;
    area_buffers b;
    const bool dev_ok = mt_device_alloc(&b.dareas, L.total);
    b.hareas = new (std::nothrow) float[L.total];
    if (!dev_ok || b.hareas == nullptr) return with_status(r, mt_status::no_counting_buffers);
    r.launched = true;
    if (!run_parts("marchingtets_gpu_areacount", pars, L, observer, 0, 1, r, [&](long first, long end) {
            qorcu_launch(marchingtets_gpu_areacount_part, L.nblocks, L.nthreads, pars, first, end, b.dareas);
        }))
        return r;
    if (cudaMemcpy(b.hareas, b.dareas, sizeof(float) * static_cast<size_t>(L.total), cudaMemcpyDeviceToHost) !=
        cudaSuccess)
        return with_status(r, mt_status::areas_not_copied);
    float sum = 0.0f;
    for (int t = 0; t < L.total; ++t) sum += b.hareas[t];
    r.area = sum;
    return r;
}

} // namespace qorcuda::fractallevelset
