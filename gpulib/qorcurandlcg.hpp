// Linear congruential generators whose whole state is one integer seed,
// advanced in place through a pointer, with uniform and normal variates on
// top; and device fills that give every GPU thread a seed of its own.
//
//   dpr32: seed' = (25137 seed + 1) mod 2^29,         seeds 0 .. 2^29 - 1
//   dpr64: seed' = (1201633 seed + 1) mod (2^32 - 1), seeds 0 .. 2^32 - 2
//
// The variates accept a null seed pointer: they then start from a fixed
// local seed (1 for dpr32, 0 for dpr64) that is thrown away, so every such
// call returns the same value.
#ifndef QORCURANDLCG_HPP
#define QORCURANDLCG_HPP

#include <cmath>
#include <cstdint>

#include "qorcu_platform.hpp"

namespace qorcuda {
namespace random {
namespace lcg {

static constexpr int32_t dpr32_mod = 536870912;  // 2^29
static constexpr int32_t dpr32_mult = 25137;
static constexpr int64_t random_dpr64_mod = 4294967295LL;  // 2^32 - 1
static constexpr int64_t random_dpr64_mult = 1201633;

// One step of dpr32. The product wraps in 32-bit two's complement (done in
// unsigned arithmetic, where wrapping is defined); since 2^29 divides 2^32
// the wrap does not change the residue, so every int seed, negative ones
// included, lands in 0 .. 2^29 - 1.
QORCU_HD inline void dpr32_nextseed(int* seed)
{
    if (seed == nullptr) return;
    const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(*seed) * static_cast<uint32_t>(dpr32_mult) + 1u);
    int32_t r = a % dpr32_mod;
    if (r < 0) r += dpr32_mod;
    *seed = r;
}

// One step of dpr64, the same three steps in 64 bits. For seeds inside the
// state range the product does not wrap; outside it the wrap is two's
// complement, as the 32-bit generator's.
QORCU_HD inline void dpr64_nextseed(int64_t* seed)
{
    if (seed == nullptr) return;
    const int64_t a =
        static_cast<int64_t>(static_cast<uint64_t>(*seed) * static_cast<uint64_t>(random_dpr64_mult) + 1u);
    int64_t r = a % random_dpr64_mod;
    if (r < 0) r += random_dpr64_mod;
    *seed = r;
}

// Uniform in [0, 1]: the new seed times 2^-29. The int-to-float conversion
// rounds to nearest, so the 16 largest seeds give exactly 1.0f.
QORCU_HD inline float dpr32_randf(int* seed)
{
    int s = (seed != nullptr) ? *seed : 1;
    dpr32_nextseed(&s);
    if (seed != nullptr) *seed = s;
    return static_cast<float>(s) * 0x1p-29f;
}

// Standard normal by the cosine branch of Box-Muller; two seed steps. A
// first uniform of 0 gives an infinite value, as the transform does.
QORCU_HD inline float dpr32_randnf(int* seed)
{
    int s = (seed != nullptr) ? *seed : 1;
    const float u1 = dpr32_randf(&s);
    const float u2 = dpr32_randf(&s);
    if (seed != nullptr) *seed = s;
    return sqrtf(-2.0f * logf(u1)) * cosf(6.2831855f * u2);
}

// Uniform in [0, 1]; the largest state gives exactly 1.0.
QORCU_HD inline double dpr64_randd(int64_t* seed)
{
    int64_t s = (seed != nullptr) ? *seed : 0;
    dpr64_nextseed(&s);
    if (seed != nullptr) *seed = s;
    return static_cast<double>(s) / 4294967294.0;
}

// Uniform in [0, 1] in single precision: the state times 2^-32, so states
// from 2^32 - 128 up round to exactly 1.0f.
QORCU_HD inline float dpr64_randf(int64_t* seed)
{
    int64_t s = (seed != nullptr) ? *seed : 0;
    dpr64_nextseed(&s);
    if (seed != nullptr) *seed = s;
    return static_cast<float>(s) * 0x1p-32f;
}

// Self-checks of the two generators against their known sequences from a
// fixed seed. Each prints its draws and one verdict line and returns
// qorcu_success when every value matched, else qorcu_failure.
int test_dprg32();
int test_dprg64();

} // namespace lcg
} // namespace random

// Device fills with nblocks x nthreads GPU threads. Thread j's seed comes
// from thread j-1's: s = s + j + 1 followed by one generator step, starting
// from *seed (1 for a null pointer). Thread j then draws elements j, j + T,
// j + 2T, ... (T = nblocks x nthreads) from its own seed. Afterwards *seed
// holds the last thread's seed, so a second fill from the same variable
// gives a different buffer. A null buffer or N <= 0 touches nothing.
// Failures are reported by one line on standard output; the buffer is then
// left as the kernel (if any) wrote it.
void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads);
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads);
// The same with the 64-bit generator and dpr64_randf values; the per-thread
// seeds follow the same rule in 64-bit arithmetic (null pointer: start at 0).
void dbuff_rand_dpr64(float* dbuff, int N, int64_t* seed, int nblocks, int nthreads);

QORCU_KERNEL void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds);
QORCU_KERNEL void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds);
QORCU_KERNEL void dbuff_rand_dpr64_kf(float* dbuff, int N, int64_t* dseeds);

// Self-test: fills 5000 x 5000 uniforms and then normals from seed 15 (the
// second fill continuing from the seed the first left) with the default
// launch sizes, and writes both arrays one after the other to
// ./test_scripts/test_dbuff_rand_dpr32.bin, printing the fill and copy
// times. Returns qorcu_success, or qorcu_failure after one line saying why
// (a missing directory included); a failed run leaves no file behind.
int test_dbuff_rand_dpr32();

} // namespace qorcuda

#endif
