// The one place that knows which backend is active.
//
// Backend `cuda`: nvcc compiles every source of the GPU library and the
// application; the runtime is the vendor's and kernels launch with <<<>>>.
// Backend `host`: the same sources are plain C++; the runtime calls and the
// launch come from our stand-in (qorcu_hostruntime.hpp), which runs every
// emulated GPU thread on the CPU cores.
//
// Every other file includes this header and stays backend-agnostic:
//   QORCU_HD      host-and-device function
//   QORCU_DEVICE  device-only function
//   QORCU_KERNEL  kernel entry point
//   qorcu_launch(kernel, nblocks, nthreads, args...)  the only launch form
#ifndef QORCU_PLATFORM_HPP
#define QORCU_PLATFORM_HPP

#include <cstdlib>

#if defined(QORCU_BACKEND_CUDA) && defined(QORCU_BACKEND_HOST)
#error "qorcu_platform.hpp: both QORCU_BACKEND_CUDA and QORCU_BACKEND_HOST are defined"
#endif
#if !defined(QORCU_BACKEND_CUDA) && !defined(QORCU_BACKEND_HOST)
#error "qorcu_platform.hpp: no backend selected (configure with -DQORCU_BACKEND=host|cuda)"
#endif
#if defined(QORCU_BACKEND_HOST) && defined(__CUDACC__)
#error "qorcu_platform.hpp: the host backend is plain C++ and must not be compiled by nvcc"
#endif
#if defined(QORCU_BACKEND_CUDA) && !defined(__CUDACC__)
#error "qorcu_platform.hpp: the cuda backend needs nvcc for every source that includes this header"
#endif

#if defined(QORCU_BACKEND_CUDA)

#include <cuda_runtime.h>

#define QORCU_HD __host__ __device__
#define QORCU_DEVICE __device__
#define QORCU_KERNEL __global__

// Launch on a one-dimensional grid of one-dimensional blocks, no dynamic
// shared memory, default stream. Errors surface through cudaGetLastError.
template <typename... P, typename... A>
inline void qorcu_launch(void (*kernel)(P...), int nblocks, int nthreads, A&&... args)
{
    kernel<<<nblocks, nthreads>>>(static_cast<A&&>(args)...);
}

// This backend runs kernels on a real GPU.
constexpr bool qorcu_backend_has_gpu = true;

// Whether a usable GPU is present: a device, a driver that accepts this
// program, and a first runtime call that succeeds. On failure *why is the
// runtime's text.
inline bool qorcu_gpu_usable(const char** why)
{
    int count = 0;
    cudaError_t e = cudaGetDeviceCount(&count);
    if (e == cudaSuccess && count < 1) e = cudaErrorNoDevice;
    if (e == cudaSuccess) e = cudaFree(nullptr);  // creates the context
    if (e != cudaSuccess) {
        if (why != nullptr) *why = cudaGetErrorString(e);
        cudaGetLastError();
        return false;
    }
    return true;
}

// Several processes on one node (a distributed run) share its GPUs: the
// process numbered `local` among them takes device local mod the count.
// Does nothing where there is no device.
inline void qorcu_choose_device(int local)
{
    int count = 0;
    if (cudaGetDeviceCount(&count) == cudaSuccess && count > 0) cudaSetDevice(local % count);
    cudaGetLastError();
}

// True while compiling the device pass of a CUDA source.
#if defined(__CUDA_ARCH__)
#define QORCU_DEVICE_PASS 1
#else
#define QORCU_DEVICE_PASS 0
#endif

#else // QORCU_BACKEND_HOST

#include "qorcu_hostruntime.hpp"

#define QORCU_HD
#define QORCU_DEVICE
#define QORCU_KERNEL

template <typename... P, typename... A>
inline void qorcu_launch(void (*kernel)(P...), int nblocks, int nthreads, A&&... args)
{
    // Each emulated thread gets its own copy of the arguments, as a device
    // thread gets its own copy of the kernel parameters.
    auto body = [&]() { kernel(P(args)...); };
    qorcu_host::launch(nblocks, nthreads, qorcu_host::kernel_body(body));
}

#define QORCU_DEVICE_PASS 0

// Kernels here are emulated on the CPU cores; work that has a faster CPU
// formulation should use it.
constexpr bool qorcu_backend_has_gpu = false;

inline bool qorcu_gpu_usable(const char** why)
{
    if (why != nullptr) *why = "this build runs kernels on the CPU";
    return false;
}

// Every process runs its kernels on the CPU: there is no device to choose.
inline void qorcu_choose_device(int) {}

#endif

// A body split between the device pass and the host pass of a
// host-and-device function, for code that exists on one side only (host
// globals, runtime calls). Splits bodies, never record layouts.
#if QORCU_DEVICE_PASS
#define QORCU_DEVICE_OR_HOST(device_code, host_code) device_code
#else
#define QORCU_DEVICE_OR_HOST(device_code, host_code) host_code
#endif

// Releases a buffer owned by a record that may live in device memory: device
// code frees from the device heap, host code with array-delete. A function
// body split, never a layout split, so the record is the same in both passes.
template <typename T>
QORCU_HD inline void qorcu_release_owned(T* p)
{
    QORCU_DEVICE_OR_HOST(free(p), delete[] p);
}

#endif
