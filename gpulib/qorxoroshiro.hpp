// The xoroshiro generators: a 32-bit one (xoroshiro64**) under every
// variate and bulk fill of the library, and a 64-bit one (the xoroshiro128
// engine with rotations 24/16/37 and plain-sum output) with a 2^64-step
// jump. A state is a plain pair of words; the all-zero state is a fixed
// point, so a default-constructed state must be seeded before use.
#ifndef QORCU_QORXOROSHIRO_HPP
#define QORCU_QORXOROSHIRO_HPP

#include <cstdint>

#include "qorcu_platform.hpp"
#include "qorcusplitmix.hpp"

namespace qorcuda::random::xoroshiro {

// Exactly two words in this order: arrays of states are copied to the
// device byte for byte, and streams are derived by adding to s[0].
struct xs64ss_state {
    uint32_t s[2];

    QORCU_HD constexpr xs64ss_state() : s{0u, 0u} {}

    // Two consecutive splitmix32 outputs after discarding the first one.
    // Not explicit: a seed stands for the state it expands to
    // (xs64ss_state s = 5u;), and nothing takes a state by value or by
    // reference where a stray integer could slip in.
    QORCU_HD constexpr xs64ss_state(uint32_t seed) : s{0u, 0u}
    {
        uint32_t x = seed;
        splitmix32_next(&x);
        s[0] = splitmix32_next(&x);
        s[1] = splitmix32_next(&x);
    }

    QORCU_HD constexpr xs64ss_state(uint32_t s0, uint32_t s1) : s{s0, s1} {}
};

struct xs128pp_state {
    uint64_t s[2];

    QORCU_HD constexpr xs128pp_state() : s{0u, 0u} {}

    // One bare Weyl step, then two consecutive splitmix64 outputs.
    QORCU_HD constexpr xs128pp_state(uint64_t seed) : s{0u, 0u}
    {
        uint64_t x = seed;
        splitmix64_next(&x);
        s[0] = splitmix64_nextint(&x);
        s[1] = splitmix64_nextint(&x);
    }

    QORCU_HD constexpr xs128pp_state(uint64_t s0, uint64_t s1) : s{s0, s1} {}
};

QORCU_HD constexpr inline uint32_t xs64ss_rotl(uint32_t x, int k)
{
    return k == 0 ? x : (x << k) | (x >> (32 - k));
}

// Next 32-bit output; the output is taken from the old s[0].
QORCU_HD constexpr inline uint32_t xs64ss_next(xs64ss_state* state)
{
    const uint32_t a = state->s[0];
    uint32_t b = state->s[1];
    const uint32_t result = xs64ss_rotl(a * 0x9E3779BBu, 5) * 5u;
    b ^= a;
    state->s[0] = xs64ss_rotl(a, 26) ^ b ^ (b << 9);
    state->s[1] = xs64ss_rotl(b, 13);
    return result;
}

QORCU_HD constexpr inline uint64_t xs128pp_rotl(uint64_t x, int k)
{
    return k == 0 ? x : (x << k) | (x >> (64 - k));
}

// Next 64-bit output: the plain sum of the two words.
QORCU_HD constexpr inline uint64_t xs128pp_next(xs128pp_state* state)
{
    const uint64_t a = state->s[0];
    uint64_t b = state->s[1];
    const uint64_t result = a + b;
    b ^= a;
    state->s[0] = xs128pp_rotl(a, 24) ^ b ^ (b << 16);
    state->s[1] = xs128pp_rotl(b, 37);
    return result;
}

// Advances the state by 2^64 steps, for non-overlapping subsequences.
QORCU_HD constexpr inline void xs128pp_jump(xs128pp_state* state)
{
    const uint64_t jump[2] = {0xDF900294D8F554A5ull, 0x170865DF4B3201FCull};
    uint64_t t0 = 0, t1 = 0;
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 64; ++b) {
            if (jump[w] & (uint64_t(1) << b)) {
                t0 ^= state->s[0];
                t1 ^= state->s[1];
            }
            xs128pp_next(state);
        }
    }
    state->s[0] = t0;
    state->s[1] = t1;
}

// Host-side global states, zero until seeded. Nothing in the library draws
// from them; they are for callers that want one shared state.
extern xs64ss_state xs64ss_globalstate;
extern xs128pp_state xs128pp_globalstate;

// Host only: reseed the global states.
void xs64ss_seed(uint32_t seed);
void xs128pp_seed(uint64_t seed);

} // namespace qorcuda::random::xoroshiro

#endif
