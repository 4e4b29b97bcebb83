// Device fills of the congruential generators, their kernels and the
// generators' self-checks.
#include "qorcurandlcg.hpp"

#include <climits>
#include <cstdio>
#include <new>

#include "qorcu_constants.hpp"
#include "qorcu_util.hpp"
#include "qorcuarray.hpp"
#include "qorcuarray_dops.hpp"

namespace qorcuda {
namespace random {
namespace lcg {

int test_dprg32()
{
    static const int expected[3] = {377056, 351251169, 21616402};
    printf("Tests of dpr32 from seed 15...\n");
    int seed = 15;
    int result = qorcu_success;
    for (int k = 0; k < 3; ++k) {
        const float x = dpr32_randf(&seed);
        printf("dpr32_randf[%d] = %1.6f (seed %d)\n", k, x, seed);
        if (seed != expected[k] || x != static_cast<float>(expected[k]) * 0x1p-29f) result = qorcu_failure;
    }
    printf("test_dprg32: %s\n", result == qorcu_success ? "passed" : "FAILED");
    return result;
}

int test_dprg64()
{
    static const int64_t expected[3] = {1, 1201634, 814057203};
    printf("Tests of dpr64 from seed 0...\n");
    int64_t seed = 0;
    int result = qorcu_success;
    for (int k = 0; k < 3; ++k) {
        const double x = dpr64_randd(&seed);
        printf("dpr64_randd[%d] = %1.9f (seed %lld)\n", k, x, static_cast<long long>(seed));
        if (seed != expected[k] || x != static_cast<double>(expected[k]) / 4294967294.0) result = qorcu_failure;
    }
    printf("test_dprg64: %s\n", result == qorcu_success ? "passed" : "FAILED");
    return result;
}

} // namespace lcg
} // namespace random

namespace {

// The frame of the three fill kernels, which differ only in the generator:
// each GPU thread walks its elements with a grid-stride loop on a private
// copy of its seed; the seed array is never written back. Threads past the
// end of the buffer have nothing to do. Indices are 64-bit so that i + T
// cannot overflow near the top of the int range.
template <typename S, float (*draw)(S*)>
QORCU_DEVICE inline void lcg_fill_thread(float* dbuff, int N, const S* dseeds)
{
    const long long I = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long T = static_cast<long long>(blockDim.x) * gridDim.x;
    if (I >= N) return;
    S s = dseeds[I];
    for (long long i = I; i < N; i += T) dbuff[i] = draw(&s);
}

} // namespace

QORCU_KERNEL void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds)
{
    lcg_fill_thread<int, random::lcg::dpr32_randf>(dbuff, N, dseeds);
}

QORCU_KERNEL void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds)
{
    lcg_fill_thread<int, random::lcg::dpr32_randnf>(dbuff, N, dseeds);
}

QORCU_KERNEL void dbuff_rand_dpr64_kf(float* dbuff, int N, int64_t* dseeds)
{
    lcg_fill_thread<int64_t, random::lcg::dpr64_randf>(dbuff, N, dseeds);
}

namespace {

// Working seeds of one fill, released on every way out.
template <typename S>
struct lcg_seedbuffers {
    S* hseeds = nullptr;
    S* dseeds = nullptr;
    ~lcg_seedbuffers()
    {
        cudaFree(dseeds);
        delete[] hseeds;
    }
};

// Thread seeds: s = s + j + 1, then one generator step, so each thread's
// seed depends on the previous thread's seed and on its own index. The sum
// is formed in unsigned arithmetic, so a caller's seed near the top of the
// range wraps in two's complement instead of overflowing.
inline void lcg_nextthreadseed(int* s, int j)
{
    *s = static_cast<int>(static_cast<unsigned int>(*s) + static_cast<unsigned int>(j) + 1u);
    random::lcg::dpr32_nextseed(s);
}

inline void lcg_nextthreadseed(int64_t* s, int j)
{
    *s = static_cast<int64_t>(static_cast<uint64_t>(*s) + static_cast<uint64_t>(j) + 1u);
    random::lcg::dpr64_nextseed(s);
}

// The common body of the three fills. Every allocation and the seed upload
// are checked: a kernel must never run on seeds that were not delivered,
// and the caller's seed moves on only when the device accepted the launch.
template <typename S>
void dbuff_fill_lcg(const char* name, void (*kernel)(float*, int, S*), float* dbuff, int N, S* seed, S seed0,
                    int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;

    // The seed array is indexed by the global thread number, which must fit
    // an int; a grid with no threads is refused as the runtime would refuse it.
    const long long T64 = static_cast<long long>(nblocks) * nthreads;
    if (nblocks < 1 || nthreads < 1 || T64 > INT_MAX) {
        printf("qorcu::%s error: %s\n", name, cudaGetErrorString(cudaErrorInvalidConfiguration));
        return;
    }
    const int T = static_cast<int>(T64);

    lcg_seedbuffers<S> buf;
    buf.hseeds = new (std::nothrow) S[T];
    if (buf.hseeds == nullptr) {
        printf("qorcu::%s error: could not allocate %d host seeds\n", name, T);
        return;
    }
    cudaError_t err = cudaMalloc(&buf.dseeds, sizeof(S) * static_cast<size_t>(T));
    if (err != cudaSuccess) {
        cudaGetLastError();  // reported here, not again by the next caller
        buf.dseeds = nullptr;
        printf("qorcu::%s error: %s\n", name, cudaGetErrorString(err));
        return;
    }

    S s = (seed != nullptr) ? *seed : seed0;
    for (int j = 0; j < T; ++j) {
        lcg_nextthreadseed(&s, j);
        buf.hseeds[j] = s;
    }
    err = cudaMemcpy(buf.dseeds, buf.hseeds, sizeof(S) * static_cast<size_t>(T), cudaMemcpyHostToDevice);
    if (err != cudaSuccess) {
        cudaGetLastError();
        printf("qorcu::%s error: %s\n", name, cudaGetErrorString(err));
        return;
    }

    qorcu_launch(kernel, nblocks, nthreads, dbuff, N, buf.dseeds);
    cudaDeviceSynchronize();
    err = cudaGetLastError();
    if (err != cudaSuccess) printf("qorcu::%s error: %s\n", name, cudaGetErrorString(err));
    // A grid the device refused ran nothing, so the seeds were not used.
    if (seed != nullptr && err != cudaErrorInvalidConfiguration) *seed = s;
}

} // namespace

void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_fill_lcg<int>("dbuff_rand_dpr32", dbuff_rand_dpr32_kf, dbuff, N, seed, 1, nblocks, nthreads);
}

// Reports under the uniform fill's name: both are one operation to the
// caller, differing only in the variate.
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_fill_lcg<int>("dbuff_rand_dpr32", dbuff_rand_dpr32n_kf, dbuff, N, seed, 1, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* dbuff, int N, int64_t* seed, int nblocks, int nthreads)
{
    dbuff_fill_lcg<int64_t>("dbuff_rand_dpr64", dbuff_rand_dpr64_kf, dbuff, N, seed, 0, nblocks, nthreads);
}

int test_dbuff_rand_dpr32()
{
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    const int nx = 5000, ny = 5000, N = nx * ny;
    printf("Tests of dbuff_rand_dpr32...\n");

    FILE* fp = fopen(path, "w+");
    if (fp == nullptr) {
        printf("Error: Could not open %s for writing.\n", path);
        return qorcu_failure;
    }

    // Stops with one line, and removes the file so no half-written array
    // is left behind.
    float* dbuff = nullptr;
    auto fail = [&](const char* what) {
        printf("test_dbuff_rand_dpr32 error: %s\n", what);
        cudaFree(dbuff);
        fclose(fp);
        remove(path);
        return qorcu_failure;
    };

    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = nx;
    shape.data[1] = ny;
    cuarray<float> host;
    host.data = new (std::nothrow) float[N];
    if (host.data == nullptr) return fail("could not allocate the host array");
    host.length = N;
    const cudaError_t err = cudaMalloc(&dbuff, sizeof(float) * static_cast<size_t>(N));
    if (err != cudaSuccess) {
        cudaGetLastError();
        dbuff = nullptr;
        return fail(cudaGetErrorString(err));
    }

    int seed = 15;
    struct pass {
        const char* name;
        void (*fill)(float*, int, int*, int, int);
    };
    const pass passes[2] = {{"dbuff_rand_dpr32", dbuff_rand_dpr32}, {"dbuff_rand_dpr32n", dbuff_rand_dpr32n}};
    for (const pass& p : passes) {
        double t0 = util::time_msec();
        p.fill(dbuff, N, &seed, qorcu_defnblocks, qorcu_defnthreads);
        double t1 = util::time_msec();
        printf("%s exec time: %1.3f msec\n", p.name, t1 - t0);

        t0 = util::time_msec();
        const cudaError_t cerr =
            cudaMemcpy(host.data, dbuff, sizeof(float) * static_cast<size_t>(N), cudaMemcpyDeviceToHost);
        t1 = util::time_msec();
        if (cerr != cudaSuccess) {
            cudaGetLastError();
            return fail(cudaGetErrorString(cerr));
        }
        printf("copy (%d,%d) to host time: %1.3f msec\n", nx, ny, t1 - t0);

        if (fwrite_ndarray(fp, &shape, &host) != qorcu_success) return fail("could not write the array file");
    }

    cudaFree(dbuff);
    if (fclose(fp) != 0) {
        printf("test_dbuff_rand_dpr32 error: could not write %s\n", path);
        remove(path);
        return qorcu_failure;
    }
    return qorcu_success;
}

} // namespace qorcuda
