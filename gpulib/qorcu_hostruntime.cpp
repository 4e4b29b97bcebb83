// Host stand-in for the GPU runtime: memory, copies, errors, devices and the
// launch of a grid of emulated threads on a persistent pool of CPU threads.
// The implementation of the stand-in itself.
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"

#include "qorcu_cpupool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Device allocations are aligned like the real device's (256 bytes).
constexpr size_t device_alignment = 256;

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;
std::atomic<int> allocations_until_failure{-1};

cudaError_t record(cudaError_t e)
{
    if (e != cudaSuccess) last_error = e;
    return e;
}

} // namespace

// --- memory -----------------------------------------------------------------

cudaError_t cudaMalloc(void** ptr, size_t size)
{
    if (ptr == nullptr) return record(cudaErrorInvalidValue);
    *ptr = nullptr;
    int k = allocations_until_failure.load();
    while (k >= 0 && !allocations_until_failure.compare_exchange_weak(k, k - 1)) {
    }
    if (k == 0) return record(cudaErrorMemoryAllocation);
    // A zero-byte request succeeds with a null pointer, as on a device.
    if (size == 0) return cudaSuccess;
    size_t rounded = (size + device_alignment - 1) / device_alignment * device_alignment;
    if (rounded < size) return record(cudaErrorMemoryAllocation);
    void* p = std::aligned_alloc(device_alignment, rounded);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* ptr)
{
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return record(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* dst, int value, size_t count)
{
    if (count == 0) return cudaSuccess;
    if (dst == nullptr) return record(cudaErrorInvalidValue);
    std::memset(dst, value, count);
    return cudaSuccess;
}

// Launches complete before they return, so there is never anything to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError()
{
    cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorNoDevice: return "no device is present";
    case cudaErrorLaunchFailure: return "launch failure";
    }
    return "unrecognized error code";
}

// --- devices: the host is the one device, number 0 --------------------------

cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr) return record(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    if (device != 0) return record(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count)
{
    if (count == nullptr) return record(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total)
{
    if (free == nullptr || total == nullptr) return record(cudaErrorInvalidValue);
    *free = qorcu_host::memory_budget;
    *total = qorcu_host::memory_budget;
    return cudaSuccess;
}

// --- launch -----------------------------------------------------------------

namespace qorcu_host {

void launch(int nblocks, int nthreads, kernel_body body)
{
    if (nblocks < 1 || nthreads < 1 || nthreads > 1024) {
        record(cudaErrorInvalidConfiguration);
        return;
    }
    const int64_t total = static_cast<int64_t>(nblocks) * nthreads;
    const unsigned int nb = static_cast<unsigned int>(nblocks);
    const unsigned int nt = static_cast<unsigned int>(nthreads);

    // Coordinates of the launching thread are its own again afterwards.
    const qorcu_uint3 saved_block = blockIdx, saved_thread = threadIdx;
    const qorcu_dim3 saved_bdim = blockDim, saved_gdim = gridDim;

    // Work per emulated thread is uneven (cells inside the fractal iterate
    // fully, cells outside escape early), so ranges are small and handed out
    // on demand.
    const int64_t grain =
        std::max<int64_t>(1, std::min<int64_t>(1024, total / (int64_t(qorcuda::util::cpupool_size()) * 64)));
    std::atomic<bool> failed{false};
    qorcuda::util::cpupool_for(total, grain, [&](int64_t begin, int64_t end) {
        gridDim.x = nb;
        blockDim.x = nt;
        for (int64_t id = begin; id < end; ++id) {
            blockIdx.x = static_cast<unsigned int>(id / nt);
            threadIdx.x = static_cast<unsigned int>(id % nt);
            try {
                body();
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
            }
        }
    });

    blockIdx = saved_block;
    threadIdx = saved_thread;
    blockDim = saved_bdim;
    gridDim = saved_gdim;
    if (failed.load()) record(cudaErrorLaunchFailure);
}

int worker_count() { return qorcuda::util::cpupool_size(); }

void set_last_error(cudaError_t error) { last_error = error; }

void fail_allocation(int k) { allocations_until_failure.store(k < 0 ? -1 : k); }

} // namespace qorcu_host
