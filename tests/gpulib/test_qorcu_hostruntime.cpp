// The host stand-in must behave like the device runtime where the library
// relies on it: launch geometry, configuration errors, last-error state,
// memory and copies.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

// Uses the host stand-in of the runtime itself.
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcu_platform.hpp"

#include "gpulib/affinity_cpus.hpp"

namespace {

// The id is unique across the grid: with 7 threads per block, thread 3 of block 2 gets 2 * 7 + 3 =
// 17. No two threads share an element of out or dims, so plain ints need no atomics.
QORCU_KERNEL void record_ids_kf(int* out, int* dims)
{
    int id = blockIdx.x * blockDim.x + threadIdx.x;
    // An increment, not a store, so a thread that ran twice would leave 2.
    out[id] += 1;  // each slot is written by exactly one thread
    dims[4 * id + 0] = blockIdx.x;
    dims[4 * id + 1] = threadIdx.x;
    dims[4 * id + 2] = blockDim.x;
    dims[4 * id + 3] = gridDim.x;
}

// Throws in the one thread whose global id equals bad; a negative value matches no thread.
QORCU_KERNEL void throw_on_thread_kf(int bad)
{
    if (int(blockIdx.x * blockDim.x + threadIdx.x) == bad) throw std::runtime_error("kernel fault");
}

// Atomic because the threads of a launch can run in parallel on the pool.
std::atomic<int> nested_total{0};

QORCU_KERNEL void count_kf() { nested_total.fetch_add(1); }

// Each thread launches a 2 x 3 grid of its own and so adds 6 to the total.
QORCU_KERNEL void nested_launch_kf() { qorcu_launch(count_kf, 2, 3); }

struct grid {
    int nblocks;
    int nthreads;
};

// GoogleTest finds this through the namespace of grid and prints a failing parameter with it, so
// it has to stay beside the type.
void PrintTo(const grid& g, std::ostream* os) { *os << "nblocks = " << g.nblocks << ", nthreads = " << g.nthreads; }

class LaunchGeometry : public testing::TestWithParam<grid> {};

TEST_P(LaunchGeometry, EveryThreadRunsOnceWithItsCoordinates)
{
    const grid g = GetParam();
    const int n = g.nblocks * g.nthreads;
    // -1 is neither a valid coordinate nor a valid size, so a slot no thread wrote counts as
    // wrong.
    std::vector<int> hits(n, 0), dims(4 * n, -1);
    qorcu_launch(record_ids_kf, g.nblocks, g.nthreads, hits.data(), dims.data());
    // The vectors may be read only after this: a launch in the device runtime can return before
    // its threads have finished.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // Mismatches are counted instead of expected one by one; the 4096 x 256 grid has over a
    // million threads, and a fault there should give one message.
    int wrong = 0;
    for (int id = 0; id < n; ++id) {
        wrong += hits[id] != 1;
        wrong += dims[4 * id + 0] != id / g.nthreads;
        wrong += dims[4 * id + 1] != id % g.nthreads;
        wrong += dims[4 * id + 2] != g.nthreads;
        wrong += dims[4 * id + 3] != g.nblocks;
    }
    EXPECT_EQ(wrong, 0);
}

// 1024 threads is the largest block accepted; 1025 is refused in the next test.
INSTANTIATE_TEST_SUITE_P(Shapes, LaunchGeometry,
                         testing::Values(grid{1, 1}, grid{1, 1024}, grid{3, 7}, grid{257, 128},
                                         grid{4096, 256}, grid{100000, 1}),
                         [](const testing::TestParamInfo<grid>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the shape 3, 7 becomes 3x7.
                             return std::to_string(info.param.nblocks) + "x" + std::to_string(info.param.nthreads);
                         });

TEST(HostRuntimeLaunch, InvalidConfigurationRunsNothingAndSetsLastError)
{
    // Thread counts just outside 1 to 1024, and block counts below 1, each paired with a valid
    // other value except where both signs are mixed.
    const grid bad[] = {{1, 0}, {1, 1025}, {0, 32}, {-1, 32}, {4, -5}};
    for (const grid& g : bad) {
        int hits = 0;
        // The null dims is never touched as long as no thread runs.
        qorcu_launch(record_ids_kf, g.nblocks, g.nthreads, &hits, nullptr);
        EXPECT_EQ(hits, 0);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << g.nblocks << "x" << g.nthreads;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the last error is cleared when taken";
    }
}

TEST(HostRuntimeLaunch, ExceptionInAThreadIsALaunchFailure)
{
    // 8 x 64 gives ids 0 to 511, so 300 is thread 44 of block 4. The second launch uses -1, which
    // throws nowhere, and shows that the failure does not stick.
    qorcu_launch(throw_on_thread_kf, 8, 64, 300);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    qorcu_launch(throw_on_thread_kf, 8, 64, -1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostRuntimeLaunch, LaunchFromInsideAKernelRunsInline)
{
    // The counter outlives the test, so a repeated run has to start again from zero.
    nested_total = 0;
    qorcu_launch(nested_launch_kf, 5, 4);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // 20 outer threads each launch 6 inner ones, 120 in all.
    EXPECT_EQ(nested_total.load(), 5 * 4 * 2 * 3);
}

// Nothing caps the pool in the test process: a launch runs on one thread
// per CPU of the affinity mask, the caller among them.
TEST(HostRuntimeLaunch, PoolUsesTheAvailableCpus)
{
    const int cpus = affinity_cpus();
    ASSERT_GT(cpus, 0) << "sched_getaffinity failed";
    EXPECT_EQ(qorcu_host::worker_count(), cpus);
}

TEST(HostRuntimeMemory, ZeroByteAllocationSucceedsWithNull)
{
    // Starts from a non-null value, so the null checked below must have been stored by cudaMalloc.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(HostRuntimeMemory, AllocationsAreAlignedAndRoundTrip)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 256, 0u);
    std::vector<float> in(1000), out(1000, -1.0f);
    for (int i = 0; i < 1000; ++i) in[i] = 0.5f * i;
    ASSERT_EQ(cudaMemcpy(d, in.data(), 4000, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(out.data(), d, 4000, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(in, out);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST(HostRuntimeMemory, CopyErrorsAndEmptyCopies)
{
    int x = 7;
    // With a size of zero even null pointers are accepted; the same null with 4 bytes is an error.
    EXPECT_EQ(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(nullptr, &x, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(&x, nullptr, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    // Both pointers are valid here, so only the copy kind can cause the error.
    EXPECT_EQ(cudaMemcpy(&x, &x, 4, static_cast<cudaMemcpyKind>(17)), cudaErrorInvalidValue);
    // Two failed copies lie behind this read, yet the next one finds success: a single last error
    // is kept, not a queue.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

TEST(HostRuntimeMemory, InjectedAllocationFailureHitsOnlyTheChosenCall)
{
    // The argument is the number of allocations to let through first: with 1, a succeeds, b fails
    // and c succeeds again.
    qorcu_host::fail_allocation(1);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&c, 16), cudaSuccess);
    // The later success of c has not cleared the error left by b.
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    cudaFree(a);
    cudaFree(c);
}

TEST(HostRuntimeDevices, OneDeviceNumberZero)
{
    int dev = -1, count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_STRNE(cudaGetErrorString(cudaErrorInvalidConfiguration), "");
}

} // namespace
