// Bulk random fills of device buffers. Every GPU thread draws from a
// stream of its own, derived from the caller's parent state; the parent is
// then advanced past the streams, so consecutive fills differ.
//
// Launch: 128 threads per block and N / 131072 + 1 blocks, about 1024
// elements per thread. Element i is draw (i div T) of stream (i mod T),
// T = blocks x 128, so the result depends only on N and the parent state.
#ifndef QORCU_QORCURANDOM1_DBUFF_HPP
#define QORCU_QORCURANDOM1_DBUFF_HPP

#include "qorcu_platform.hpp"
#include "qorcurandom1.hpp"

namespace qorcuda::random {

static constexpr int dbuff_rand_nthreads = 128;

// Blocks of a fill of N elements: N / 131072 + 1 for N >= 0.
int dbuff_rand_nblocks(int N);

// dbuff is a device pointer to N elements; a null state means the default
// state. Return 1 when the kernel ran without a runtime error; otherwise
// print "dbuff_randf: cuda error <text>" and return -1. A fill whose
// working buffer cannot be allocated leaves the parent state unchanged.
int dbuff_randf(float* dbuff, int N, xs64ss_state* state);
int dbuff_rand(double* dbuff, int N, xs64ss_state* state);
int dbuff_randnf(float* dbuff, int N, xs64ss_state* state);
int dbuff_randn(double* dbuff, int N, xs64ss_state* state);
int dbuff_randint(int* dbuff, int N, int lo, int hi, xs64ss_state* state);

QORCU_KERNEL void dbuff_randf_kf(float* dbuff, int N, xs64ss_state* dstates);
QORCU_KERNEL void dbuff_rand_kf(double* dbuff, int N, xs64ss_state* dstates);
QORCU_KERNEL void dbuff_randnf_kf(float* dbuff, int N, xs64ss_state* dstates);
QORCU_KERNEL void dbuff_randn_kf(double* dbuff, int N, xs64ss_state* dstates);
QORCU_KERNEL void dbuff_randint_kf(int* dbuff, int N, int lo, int hi, xs64ss_state* dstates);

} // namespace qorcuda::random

#endif
