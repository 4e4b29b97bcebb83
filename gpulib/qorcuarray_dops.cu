// Device buffer reductions and fill, and the n-dimensional array writer.
#include "qorcuarray_dops.hpp"

#include <cmath>
#include <cstdint>
#include <new>

namespace qorcuda {

namespace {

// Threads per block of a reduction over N elements spread on nblocks
// blocks: the square root of N / nblocks, within 1..512.
int reduction_threads(int N, int nblocks)
{
    int n = static_cast<int>(sqrtf(static_cast<float>(N / nblocks)));
    if (n < 1) n = 1;
    if (n > 512) n = 512;
    return n;
}

// Working buffers of one reduction: a host array and a device array of
// `count` elements, released together.
template <typename T>
struct reduction_buffers {
    T* host = nullptr;
    T* dev = nullptr;
    cudaError_t err = cudaSuccess;

    explicit reduction_buffers(int count)
    {
        host = new (std::nothrow) T[count];
        if (host == nullptr) {
            err = cudaErrorMemoryAllocation;
            return;
        }
        err = cudaMalloc(&dev, sizeof(T) * static_cast<size_t>(count));
        if (err != cudaSuccess) dev = nullptr;
    }
    ~reduction_buffers()
    {
        delete[] host;
        host = nullptr;
        if (dev != nullptr) cudaFree(dev);
        dev = nullptr;
    }
    reduction_buffers(const reduction_buffers&) = delete;
    reduction_buffers& operator=(const reduction_buffers&) = delete;
    bool ok() const { return err == cudaSuccess; }
};

} // namespace

dbuff_reduction_plan dbuff_sum_plan(int N)
{
    if (N > 100) return {10, reduction_threads(N, 10)};
    return {1, 1};
}

dbuff_reduction_plan dbuff_minmax_plan(int N)
{
    // 25 * n * n <= N, so every thread owns at least one element.
    if (N > 25) return {25, reduction_threads(N, 25)};
    return {1, 1};
}

template <typename T>
QORCU_KERNEL void dbuff_sum_kf(const T* d, int N, T* partial)
{
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int stride = blockDim.x * gridDim.x;
    T acc = T(0);
    for (int i = t; i < N; i += stride) acc = acc + d[i];
    partial[t] = acc;
}

template <typename T>
QORCU_KERNEL void dbuff_minmax_kf(const T* d, int N, T* maxima, T* minima)
{
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int stride = blockDim.x * gridDim.x;
    if (t >= N) return;
    T mx = d[t];
    T mn = d[t];
    for (int i = t + stride; i < N; i += stride) {
        const T x = d[i];
        if (x > mx) mx = x;
        if (x < mn) mn = x;
    }
    maxima[t] = mx;
    minima[t] = mn;
}

template <typename T>
QORCU_KERNEL void dbuff_setall_kf(T* d, int N, T value)
{
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    const int stride = blockDim.x * gridDim.x;
    for (int i = t; i < N; i += stride) d[i] = value;
}

template <typename T>
T dbuff_sum(const T* d, int N)
{
    if (d == nullptr || N < 1) return T(0);
    const dbuff_reduction_plan plan = dbuff_sum_plan(N);
    const int total = plan.nblocks * plan.nthreads;

    // Without its working buffers the kernel would write through a null
    // pointer; report it as the kernel error it would become.
    reduction_buffers<T> partial(total);
    if (!partial.ok()) {
        printf("qorcu::dbuff_sum error: %s\n", cudaGetErrorString(partial.err));
        cudaGetLastError();
        return T(0);
    }

    qorcu_launch(dbuff_sum_kf<T>, plan.nblocks, plan.nthreads, d, N, partial.dev);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("qorcu::dbuff_sum error: %s\n", cudaGetErrorString(err));

    cudaMemcpy(partial.host, partial.dev, sizeof(T) * static_cast<size_t>(total), cudaMemcpyDeviceToHost);
    T sum = T(0);
    for (int j = 0; j < total; ++j) sum = sum + partial.host[j];
    return sum;
}

template <typename T>
void dbuff_minmax(const T* d, int N, T* min, T* max)
{
    if (d == nullptr || N <= 0) {
        if (min != nullptr) *min = T(0);
        if (max != nullptr) *max = T(0);
        return;
    }
    const dbuff_reduction_plan plan = dbuff_minmax_plan(N);
    const int total = plan.nblocks * plan.nthreads;

    reduction_buffers<T> maxima(total);
    reduction_buffers<T> minima(total);
    if (!maxima.ok() || !minima.ok()) {
        printf("qorcu::dbuff_minmax error: %s\n", cudaGetErrorString(maxima.ok() ? minima.err : maxima.err));
        cudaGetLastError();
        if (min != nullptr) *min = T(0);
        if (max != nullptr) *max = T(0);
        return;
    }

    qorcu_launch(dbuff_minmax_kf<T>, plan.nblocks, plan.nthreads, d, N, maxima.dev, minima.dev);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("qorcu::dbuff_minmax error: %s\n", cudaGetErrorString(err));

    cudaMemcpy(maxima.host, maxima.dev, sizeof(T) * static_cast<size_t>(total), cudaMemcpyDeviceToHost);
    cudaMemcpy(minima.host, minima.dev, sizeof(T) * static_cast<size_t>(total), cudaMemcpyDeviceToHost);
    T mx = maxima.host[0];
    T mn = minima.host[0];
    for (int j = 1; j < total; ++j) {
        if (maxima.host[j] > mx) mx = maxima.host[j];
        if (minima.host[j] < mn) mn = minima.host[j];
    }
    if (min != nullptr) *min = mn;
    if (max != nullptr) *max = mx;
}

template <typename T>
void dbuff_setall(T* d, int N, T value, int nblocks, int nthreads)
{
    if (d == nullptr || N <= 0) return;
    qorcu_launch(dbuff_setall_kf<T>, nblocks, nthreads, d, N, value);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("qorcu::dbuff_setall error: %s\n", cudaGetErrorString(err));
}

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (fp == nullptr) {
        printf("fwrite_ndarray: fp=NULL\n");
        return -1;
    }
    if (shape == nullptr || data == nullptr) {
        printf("fwrite_ndarray: shape or data is NULL\n");
        return -1;
    }

    const int32_t ndim = shape->length;
    int64_t size = 1;
    if (ndim > 0) {
        for (int i = 0; i < ndim; ++i) {
            if (shape->data[i] <= 0) {
                size = 0;
                break;
            }
            if (size == INT64_MAX) continue;
            // Saturate rather than wrap: any product this large cannot
            // match an int-length buffer.
            if (size > INT64_MAX / shape->data[i]) {
                size = INT64_MAX;
                continue;
            }
            size *= shape->data[i];
        }
    }
    if (size != static_cast<int64_t>(data->length)) {
        printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
               static_cast<long>(data->length), static_cast<long>(size));
        return -1;
    }

    if (fwrite(&ndim, sizeof(int32_t), 1, fp) != 1) return -1;
    if (ndim > 0) {
        static_assert(sizeof(int) == sizeof(int32_t), "dimensions are stored as 32-bit ints");
        if (fwrite(shape->data, sizeof(int32_t), static_cast<size_t>(ndim), fp) != static_cast<size_t>(ndim)) return -1;
        if (size > 0 && fwrite(data->data, sizeof(T), static_cast<size_t>(size), fp) != static_cast<size_t>(size)) return -1;
    }
    return 1;
}

template float dbuff_sum<float>(const float*, int);
template void dbuff_minmax<float>(const float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

} // namespace qorcuda
