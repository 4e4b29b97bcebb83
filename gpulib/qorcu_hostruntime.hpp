// Host stand-in for the part of the GPU runtime that the library calls.
// Included through qorcu_platform.hpp in the host backend. Code that means
// the stand-in itself (its implementation, tests of it and of its fault
// hooks) says so by defining QORCU_HOSTRUNTIME_DIRECT_INCLUDE before
// including this header; any other direct inclusion is refused, as the
// cuda backend always is.
//
// Device memory is host memory; copies are synchronous; a launch runs every
// emulated thread of the grid on a persistent pool of CPU threads and
// returns when all have finished. Failures are recorded in a per-host-thread
// last-error slot that cudaGetLastError takes and clears, as on a device.
#ifndef QORCU_HOSTRUNTIME_HPP
#define QORCU_HOSTRUNTIME_HPP

#if defined(QORCU_BACKEND_CUDA)
#error "qorcu_hostruntime.hpp: the host stand-in for the runtime is not part of the cuda backend"
#endif
#if !defined(QORCU_PLATFORM_HPP) && !defined(QORCU_HOSTRUNTIME_DIRECT_INCLUDE)
#error "qorcu_hostruntime.hpp: include qorcu_platform.hpp (define QORCU_HOSTRUNTIME_DIRECT_INCLUDE first to use the host stand-in itself)"
#endif

#include <cstddef>
#include <type_traits>

// Error codes carry the values a device reports for the same conditions.
enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevice = 101,
    cudaErrorNoDevice = 100,
    cudaErrorLaunchFailure = 719,
};
typedef cudaError_t cudaError;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// Thread coordinates of the emulated GPU thread running on this host thread.
struct qorcu_dim3 {
    unsigned int x = 1, y = 1, z = 1;
};
struct qorcu_uint3 {
    unsigned int x = 0, y = 0, z = 0;
};

// Defined here, constant-initialised, so that every translation unit sees
// the initialiser and reads them directly instead of through a thread-local
// wrapper call.
inline thread_local qorcu_uint3 blockIdx;
inline thread_local qorcu_uint3 threadIdx;
inline thread_local qorcu_dim3 blockDim;
inline thread_local qorcu_dim3 gridDim;

cudaError_t cudaMalloc(void** ptr, size_t size);
template <typename T>
inline cudaError_t cudaMalloc(T** ptr, size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(ptr), size);
}
cudaError_t cudaFree(void* ptr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* dst, int value, size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDeviceCount(int* count);
// Device memory is host memory, whose free share the stand-in does not
// track: it reports a fixed budget (qorcu_host::memory_budget) as both the
// free and the total memory, so code that sizes its work from the free
// memory behaves as on a device of that size.
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);

namespace qorcu_host {

// A non-owning reference to the per-thread body of a launch.
class kernel_body {
public:
    template <typename F, typename = std::enable_if_t<!std::is_same<std::decay_t<F>, kernel_body>::value>>
    explicit kernel_body(F& f) : obj_(&f), call_(&invoke<F>) {}
    void operator()() const { call_(obj_); }

private:
    template <typename F>
    static void invoke(void* obj) { (*static_cast<F*>(obj))(); }
    void* obj_;
    void (*call_)(void*);
};

// Runs `body` once for every thread of an nblocks x nthreads grid, with the
// thread coordinates set. An invalid configuration runs nothing and records
// cudaErrorInvalidConfiguration; an exception escaping a thread records
// cudaErrorLaunchFailure.
void launch(int nblocks, int nthreads, kernel_body body);

// Number of CPU threads that run emulated GPU threads.
int worker_count();

// Test hooks for exercising callers' error paths: record an error as a
// failing runtime call would; make the k-th device allocation from now fail
// with cudaErrorMemoryAllocation (k = 0: the next one; k < 0: none).
void set_last_error(cudaError_t error);
void fail_allocation(int k);

// The memory cudaMemGetInfo reports, 256 MB.
constexpr size_t memory_budget = size_t(256) << 20;

} // namespace qorcu_host

#endif
