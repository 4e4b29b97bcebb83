// Bulk random fills of device buffers, one generator stream per GPU thread.
#include "qorcurandom1_dbuff.hpp"

#include <cstdint>
#include <cstdio>

#include "qorcu_constants.hpp"
#include "qorcuarray.hpp"

namespace qorcuda::random {

namespace {

// Each thread copies its stream into local memory (never written back) and
// walks the buffer with a grid stride. The index is 64-bit so the last
// stride step cannot overflow near INT_MAX.
template <typename T, typename Draw>
QORCU_DEVICE inline void fill_from_stream(T* dbuff, int N, const xs64ss_state* dstates, Draw draw)
{
    const int64_t I = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const int64_t T_ = static_cast<int64_t>(blockDim.x) * gridDim.x;
    xs64ss_state local = dstates[I];
    for (int64_t i = I; i < N; i += T_) dbuff[i] = draw(&local);
}

// Owns the device copy of the streams for the duration of one fill.
struct device_states {
    xs64ss_state* d = nullptr;
    ~device_states()
    {
        if (d != nullptr) cudaFree(d);
    }
};

int report(cudaError_t err)
{
    if (err == cudaSuccess) return qorcu_success;
    printf("dbuff_randf: cuda error %s\n", cudaGetErrorString(err));
    return qorcu_failure;
}

// The common host side: derive one stream per GPU thread, advance the
// parent past them, copy the streams over and run `launch(nblocks, dstates)`.
template <typename Launch>
int dbuff_fill(int N, xs64ss_state* state, Launch launch)
{
    const int nblocks = dbuff_rand_nblocks(N);
    const int S = nblocks * dbuff_rand_nthreads;
    state = rand_state_or_global(state);

    cuarray<xs64ss_state> hstates;
    if (S > 0) hstates.resize(S);
    device_states dstates;
    if (S > 0) {
        cudaError_t err = cudaMalloc(&dstates.d, sizeof(xs64ss_state) * static_cast<size_t>(S));
        if (err != cudaSuccess) {
            // Nothing to launch on: the parent is left as it was.
            dstates.d = nullptr;
            cudaGetLastError();
            return report(err);
        }
    }

    for (int j = 0; j < S; ++j) {
        hstates.data[j] = *state;
        rand_state_increment(j, &hstates.data[j]);
    }
    rand_state_increment(S, state);

    if (S > 0) cudaMemcpy(dstates.d, hstates.data, sizeof(xs64ss_state) * static_cast<size_t>(S), cudaMemcpyHostToDevice);
    launch(nblocks, dstates.d);
    cudaDeviceSynchronize();
    return report(cudaGetLastError());
}

} // namespace

int dbuff_rand_nblocks(int N)
{
    return static_cast<int>((static_cast<int64_t>(N) + 131072) / 131072);
}

QORCU_KERNEL void dbuff_randf_kf(float* dbuff, int N, xs64ss_state* dstates)
{
    fill_from_stream(dbuff, N, dstates, [](xs64ss_state* s) { return randf(s); });
}

QORCU_KERNEL void dbuff_rand_kf(double* dbuff, int N, xs64ss_state* dstates)
{
    fill_from_stream(dbuff, N, dstates, [](xs64ss_state* s) { return rand(s); });
}

QORCU_KERNEL void dbuff_randnf_kf(float* dbuff, int N, xs64ss_state* dstates)
{
    fill_from_stream(dbuff, N, dstates, [](xs64ss_state* s) { return randnf(s); });
}

QORCU_KERNEL void dbuff_randn_kf(double* dbuff, int N, xs64ss_state* dstates)
{
    fill_from_stream(dbuff, N, dstates, [](xs64ss_state* s) { return randn(s); });
}

QORCU_KERNEL void dbuff_randint_kf(int* dbuff, int N, int lo, int hi, xs64ss_state* dstates)
{
    fill_from_stream(dbuff, N, dstates, [lo, hi](xs64ss_state* s) { return randint(lo, hi, s); });
}

int dbuff_randf(float* dbuff, int N, xs64ss_state* state)
{
    return dbuff_fill(N, state, [&](int nblocks, xs64ss_state* d) {
        qorcu_launch(dbuff_randf_kf, nblocks, dbuff_rand_nthreads, dbuff, N, d);
    });
}

int dbuff_rand(double* dbuff, int N, xs64ss_state* state)
{
    return dbuff_fill(N, state, [&](int nblocks, xs64ss_state* d) {
        qorcu_launch(dbuff_rand_kf, nblocks, dbuff_rand_nthreads, dbuff, N, d);
    });
}

int dbuff_randnf(float* dbuff, int N, xs64ss_state* state)
{
    return dbuff_fill(N, state, [&](int nblocks, xs64ss_state* d) {
        qorcu_launch(dbuff_randnf_kf, nblocks, dbuff_rand_nthreads, dbuff, N, d);
    });
}

int dbuff_randn(double* dbuff, int N, xs64ss_state* state)
{
    return dbuff_fill(N, state, [&](int nblocks, xs64ss_state* d) {
        qorcu_launch(dbuff_randn_kf, nblocks, dbuff_rand_nthreads, dbuff, N, d);
    });
}

int dbuff_randint(int* dbuff, int N, int lo, int hi, xs64ss_state* state)
{
    return dbuff_fill(N, state, [&](int nblocks, xs64ss_state* d) {
        qorcu_launch(dbuff_randint_kf, nblocks, dbuff_rand_nthreads, dbuff, N, lo, hi, d);
    });
}

} // namespace qorcuda::random
