// Kernels of the meshing pipeline and the host entries that run them.
#include "qorcufracls_marchingtets.hpp"

#include <climits>
#include <cstdio>
#include <limits>
#include <new>
#include <utility>

namespace qorcuda {
namespace fractallevelset {

QORCU_KERNEL void marchingtets_gpu_tricount(marchingtet_pars pars, int* counts)
{
    const mt_threadcells w(pars);
    mtcube cube;
    counts[w.t] = 0;
    for (long c = w.t; c < w.ncells; c += w.stride) {
        mt_placecube(pars, w.d, c, cube);
        cube.eval_function(pars.fpars);
        counts[w.t] += cube.count_triangles();
    }
}

QORCU_KERNEL void marchingtets_gpu_meshfill(marchingtet_pars pars, const long* offsets, float* triangles)
{
    const mt_threadcells w(pars);
    mtcube cube;
    long off = offsets[w.t];
    for (long c = w.t; c < w.ncells; c += w.stride) {
        mt_placecube(pars, w.d, c, cube);
        cube.eval_function(pars.fpars);
        cube.fill_trianglebuffer(triangles, off);
    }
}

QORCU_KERNEL void marchingtets_gpu_areacount(marchingtet_pars pars, float* areas)
{
    const mt_threadcells w(pars);
    mtcube cube;
    areas[w.t] = 0.0f;
    for (long c = w.t; c < w.ncells; c += w.stride) {
        mt_placecube(pars, w.d, c, cube);
        cube.eval_function(pars.fpars);
        areas[w.t] += cube.count_triarea();
    }
}

int mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch)
{
    if (nthreads < 1 || nthreads > 1024) {
        printf("marchingtets_gpu error: nthreads = %d is outside the allowed range 1 to 1024\n", nthreads);
        return -1;
    }
    if (nblockdiv < 1) {
        printf("marchingtets_gpu error: nblockdiv = %d is outside the allowed range 1 to %d\n", nblockdiv, INT_MAX);
        return -1;
    }
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", pars.Nx}, {"Ny", pars.Ny}, {"Nz", pars.Nz}};
    for (const auto& c : counts) {
        if (c.value < 0) {
            printf("marchingtets_gpu error: %s = %d is outside the allowed range 0 to %d\n", c.name, c.value, INT_MAX);
            return -1;
        }
    }
    // Every product below fits in 64 bits: each factor is below 2^31.
    const long ncells = mt_ncells(pars);
    const long nblocks = (ncells / nthreads + 1) / nblockdiv + 1;
    const long total = nblocks * nthreads;
    if (total > INT_MAX) {
        printf("marchingtets_gpu error: Nx*Ny*Nz = %ld cells need %ld threads at nblockdiv = %d; "
               "the allowed maximum is %d (raise nblockdiv)\n",
               ncells, total, nblockdiv, INT_MAX);
        return -1;
    }
    // A thread's triangle count is a 32-bit int: at most 48 triangles a cell.
    const long cells_per_thread = (ncells + total - 1) / total;
    if (cells_per_thread > INT_MAX / 48) {
        printf("marchingtets_gpu error: Nx*Ny*Nz = %ld cells give %ld cells per thread; "
               "the allowed maximum is %d (lower nblockdiv)\n",
               ncells, cells_per_thread, INT_MAX / 48);
        return -1;
    }
    launch.nblocks = static_cast<int>(nblocks);
    launch.nthreads = nthreads;
    launch.total = static_cast<int>(total);
    launch.ncells = ncells;
    return 1;
}

long mt_count_tris_and_accum_offset(int* hcounts, int* dcounts, long* hoffsets, long* doffsets, int nblocks,
                                    int nthreads)
{
    const long total = static_cast<long>(nblocks) * nthreads;
    if (cudaMemcpy(hcounts, dcounts, sizeof(int) * total, cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    long s = 0;
    for (long t = 0; t < total; ++t) {
        hoffsets[t] = 9 * s;
        s += hcounts[t];
    }
    if (cudaMemcpy(doffsets, hoffsets, sizeof(long) * total, cudaMemcpyHostToDevice) != cudaSuccess) return -1;
    return s;
}

template <typename T>
static void device_release(T** p)
{
    if (*p != nullptr) {
        cudaFree(*p);
        *p = nullptr;
    }
}

template <typename T>
static void host_release(T** p)
{
    if (*p != nullptr) {
        delete[] *p;
        *p = nullptr;
    }
}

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

// Synchronises after a launch; prints "<name> error: <text>" and returns
// false when the launch or the kernel failed.
static bool kernel_succeeded(const char* name)
{
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) {
        printf("%s error: %s\n", name, cudaGetErrorString(err));
        return false;
    }
    return true;
}

// Device buffer of n elements; a 0-element request is valid and gives null.
template <typename T>
static bool device_alloc(T** p, long n)
{
    *p = nullptr;
    return cudaMalloc(reinterpret_cast<void**>(p), sizeof(T) * static_cast<size_t>(n)) == cudaSuccess;
}

// The count kernel and the counting step shared by mesh and count. Returns
// the triangle count, or -1 after printing what failed.
static long count_pass(const marchingtet_pars& pars, const mt_launch& L, int verbosity, bool print_launch,
                       int** dcounts, int** hcounts, long** doffsets, long** hoffsets)
{
    const bool counts_ok = device_alloc(dcounts, L.total);
    *hcounts = new (std::nothrow) int[L.total];
    if (!counts_ok || *hcounts == nullptr) {
        printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        return -1;
    }
    const bool offsets_ok = device_alloc(doffsets, L.total);
    *hoffsets = new (std::nothrow) long[L.total];
    if (!offsets_ok || *hoffsets == nullptr) {
        printf("marchingtets_gpu error: failed to allocate offset buffers\n");
        return -1;
    }
    if (print_launch && verbosity > 1)
        printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", L.nblocks, L.nthreads);
    qorcu_launch(marchingtets_gpu_tricount, L.nblocks, L.nthreads, pars, *dcounts);
    if (!kernel_succeeded("marchingtets_gpu_tricount")) return -1;
    long ntri = mt_count_tris_and_accum_offset(*hcounts, *dcounts, *hoffsets, *doffsets, L.nblocks, L.nthreads);
    if (ntri < 0) printf("marchingtets_gpu error: failed to copy the triangle counts\n");
    return ntri;
}

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;

    int* dcounts = nullptr;
    int* hcounts = nullptr;
    long* doffsets = nullptr;
    long* hoffsets = nullptr;
    float* dtriangles = nullptr;
    auto fail = [&]() {
        marchingtets_gpu_cleanup(&dcounts, &hcounts, &dtriangles, &doffsets, &hoffsets);
        return -1;
    };

    const long ntri = count_pass(pars, L, verbosity, true, &dcounts, &hcounts, &doffsets, &hoffsets);
    if (ntri < 0) return fail();
    if (verbosity > 0) printf("marchingtets_gpu: triangle count = %ld\n", ntri);
    if (ntri > INT_MAX / 9) {
        printf("marchingtets_gpu error: %ld triangles exceed the largest mesh of %d triangles\n", ntri, INT_MAX / 9);
        return fail();
    }
    if (!device_alloc(&dtriangles, 9 * ntri)) {
        printf("marchingtets_gpu error: failed to allocate the triangle buffer for %ld triangles\n", ntri);
        return fail();
    }
    qorcu_launch(marchingtets_gpu_meshfill, L.nblocks, L.nthreads, pars, static_cast<const long*>(doffsets), dtriangles);
    if (!kernel_succeeded("marchingtets_gpu_meshfill")) return fail();

    // The bag changes only once the mesh is complete on the device.
    cuarray<float> mesh;
    mesh.resize(static_cast<int>(9 * ntri));
    if (ntri > 0 &&
        cudaMemcpy(mesh.data, dtriangles, sizeof(float) * 9 * static_cast<size_t>(ntri), cudaMemcpyDeviceToHost) !=
            cudaSuccess) {
        printf("marchingtets_gpu error: failed to copy the triangles from the device\n");
        return fail();
    }
    bag->adopt(mesh);

    marchingtets_gpu_cleanup(&dcounts, &hcounts, &dtriangles, &doffsets, &hoffsets);
    return 1;
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    int* dcounts = nullptr;
    int* hcounts = nullptr;
    long* doffsets = nullptr;
    long* hoffsets = nullptr;
    float* dtriangles = nullptr;
    const long ntri = count_pass(pars, L, verbosity, false, &dcounts, &hcounts, &doffsets, &hoffsets);
    marchingtets_gpu_cleanup(&dcounts, &hcounts, &dtriangles, &doffsets, &hoffsets);
    if (ntri < 0) return -1;
    if (verbosity > 0) printf("marchingtets_gpu_tricount: triangle count = %ld\n", ntri);
    return ntri;
}

int mt_area_gpu(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;

    float* dareas = nullptr;
    float* hareas = nullptr;
    const bool dev_ok = device_alloc(&dareas, L.total);
    hareas = new (std::nothrow) float[L.total];
    if (!dev_ok || hareas == nullptr) {
        printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        marchingtets_area_gpu_cleanup(&hareas, &dareas);
        return -1;
    }
    qorcu_launch(marchingtets_gpu_areacount, L.nblocks, L.nthreads, pars, dareas);
    if (!kernel_succeeded("marchingtets_gpu_areacount")) {
        marchingtets_area_gpu_cleanup(&hareas, &dareas);
        return -1;
    }
    if (cudaMemcpy(hareas, dareas, sizeof(float) * static_cast<size_t>(L.total), cudaMemcpyDeviceToHost) !=
        cudaSuccess) {
        printf("marchingtets_gpu error: failed to copy the areas from the device\n");
        marchingtets_area_gpu_cleanup(&hareas, &dareas);
        return -1;
    }
    float sum = 0.0f;
    for (int t = 0; t < L.total; ++t) sum += hareas[t];
    marchingtets_area_gpu_cleanup(&hareas, &dareas);
    area = sum;
    return 1;
}

float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    (void)verbosity;  // the area entry prints nothing on success
    float area = 0.0f;
    if (mt_area_gpu(pars, nblockdiv, nthreads, area) != 1) return std::numeric_limits<float>::quiet_NaN();
    return area;
}

} // namespace fractallevelset
} // namespace qorcuda
