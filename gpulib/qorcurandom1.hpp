// Random variates drawn from the 32-bit xoroshiro generator, the host's
// default state, and the stream-splitting rule of the bulk fills.
//
// Every function takes the state last and advances it in place. In host
// code a null state pointer means the default state `global_randstate`;
// device code has no default state and must pass a valid one.
#ifndef QORCU_QORCURANDOM1_HPP
#define QORCU_QORCURANDOM1_HPP

#include <cmath>
#include <cstdint>

#include "qorcu_platform.hpp"
#include "qorxoroshiro.hpp"

namespace qorcuda::random {

using xoroshiro::xs64ss_state;

// Host only: the default state, xs64ss_state(0) until rand_seed. It has no
// lock; concurrent users of the null-pointer convention must serialise.
extern xs64ss_state global_randstate;

// Host only: global_randstate = xs64ss_state(seed).
void rand_seed(uint32_t seed);

// The state a call works on: the given one, or on the host the default.
QORCU_HD inline xs64ss_state* rand_state_or_global(xs64ss_state* state)
{
    return QORCU_DEVICE_OR_HOST(state, state != nullptr ? state : &global_randstate);
}

// Stream splitting: stream j of a parent P is P with s[0] increased by j
// (modulo 2^32), advanced one step.
QORCU_HD inline void rand_state_increment(int inc, xs64ss_state* state)
{
    state = rand_state_or_global(state);
    state->s[0] = state->s[0] + static_cast<uint32_t>(inc);
    xoroshiro::xs64ss_next(state);
}

QORCU_HD inline void rand_next(xs64ss_state* state)
{
    xoroshiro::xs64ss_next(rand_state_or_global(state));
}

QORCU_HD inline uint32_t randui32(xs64ss_state* state)
{
    return xoroshiro::xs64ss_next(rand_state_or_global(state));
}

// lo + v mod (hi - lo) with v = bits 1..16 of one output, so the result is
// in [lo, hi) for hi > lo, covering only lo..lo+65535 of wider ranges; for
// hi < lo it lies in [lo, 2 lo - hi). hi == lo gives lo, still consuming
// the step. The width is taken in 64 bits and the sum wraps modulo 2^32, so
// extreme bounds never overflow.
QORCU_HD inline int randint(int lo, int hi, xs64ss_state* state)
{
    const uint32_t u = xoroshiro::xs64ss_next(rand_state_or_global(state));
    const int64_t v = static_cast<int64_t>((u >> 1) & 0xFFFFu);
    const int64_t width = static_cast<int64_t>(hi) - static_cast<int64_t>(lo);
    if (width == 0) return lo;
    const int64_t r = v % width;
    return static_cast<int>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(r));
}

// Uniform float in [0, 1]: the output rounded to float, times 2^-32. The
// 128 largest outputs round up to 2^32 and give exactly 1.0f.
QORCU_HD inline float randf(xs64ss_state* state)
{
    const uint32_t u = xoroshiro::xs64ss_next(rand_state_or_global(state));
    return static_cast<float>(u) * 0x1p-32f;
}

// Uniform double in [0, 1 - 2^-32], exact multiples of 2^-32.
QORCU_HD inline double rand(xs64ss_state* state)
{
    const uint32_t u = xoroshiro::xs64ss_next(rand_state_or_global(state));
    return static_cast<double>(u) * 0x1p-32;
}

// Standard normal float by Box-Muller (cosine branch, nothing cached): two
// uniform draws per call, u1 first.
QORCU_HD inline float randnf(xs64ss_state* state)
{
    state = rand_state_or_global(state);
    const float u1 = randf(state);
    const float u2 = randf(state);
    const float r = sqrtf(-2.0f * logf(u1));
    return r * cosf(6.2831855f * u2);
}

// Standard normal double, the same scheme with rand. The factor is twice
// the library's double pi (0x401921FB54442D19).
QORCU_HD inline double randn(xs64ss_state* state)
{
    state = rand_state_or_global(state);
    const double u1 = rand(state);
    const double u2 = rand(state);
    const double r = sqrt(-2.0 * log(u1));
    return r * cos(0x1.921fb54442d19p+2 * u2);
}

} // namespace qorcuda::random

#endif
