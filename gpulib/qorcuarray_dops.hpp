// Operations on plain device buffers (sum, minimum and maximum, fill) and
// the writer of the n-dimensional binary array file. The congruential
// random fills of device buffers (dbuff_rand_dpr32, dbuff_rand_dpr32n) are
// declared with their generators and come with this header.
#ifndef QORCU_QORCUARRAY_DOPS_HPP
#define QORCU_QORCUARRAY_DOPS_HPP

#include <cstdio>

#include "qorcu_constants.hpp"
#include "qorcu_platform.hpp"
#include "qorcuarray.hpp"
#include "qorcurandlcg.hpp"

namespace qorcuda {

// Launch size of the two-stage reductions: `nblocks` blocks of
// sqrt(N / nblocks) threads (at most 512) for large buffers, one thread
// otherwise. The host adds the per-thread partial results, so their count
// stays near the square root of N.
struct dbuff_reduction_plan {
    int nblocks;
    int nthreads;
};
dbuff_reduction_plan dbuff_sum_plan(int N);
dbuff_reduction_plan dbuff_minmax_plan(int N);

// Sum of the N elements of device buffer d (0 for a null buffer or N < 1).
template <typename T>
T dbuff_sum(const T* d, int N);

// Minimum and maximum of the N elements of device buffer d, stored through
// the non-null addresses; both are 0 for a null buffer or N <= 0.
template <typename T>
void dbuff_minmax(const T* d, int N, T* min, T* max);

// Sets the N elements of device buffer d to value with the given launch.
template <typename T>
void dbuff_setall(T* d, int N, T value, int nblocks, int nthreads);

// Kernels: a grid-stride walk over the buffer.
template <typename T>
QORCU_KERNEL void dbuff_sum_kf(const T* d, int N, T* partial);
template <typename T>
QORCU_KERNEL void dbuff_minmax_kf(const T* d, int N, T* maxima, T* minima);
template <typename T>
QORCU_KERNEL void dbuff_setall_kf(T* d, int N, T value);

// Writes one array: int32 rank, int32 dimensions, then the elements in
// buffer order, native (little-endian) byte order, no padding. Writes
// nothing and prints why when fp is null or the shape does not match the
// data. Returns 1 when the whole record was written, -1 otherwise.
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

extern template float dbuff_sum<float>(const float*, int);
extern template void dbuff_minmax<float>(const float*, int, float*, float*);
extern template void dbuff_setall<float>(float*, int, float, int, int);
extern template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
extern template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

} // namespace qorcuda

#endif
