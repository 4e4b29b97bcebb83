// Splitmix mixers: a Weyl counter followed by an integer finaliser. They
// expand one integer seed into the words of a full generator state.
#ifndef QORCU_QORCUSPLITMIX_HPP
#define QORCU_QORCUSPLITMIX_HPP

#include <cstdint>

#include "qorcu_platform.hpp"

namespace qorcuda::random::xoroshiro {

// Advances the 32-bit counter and returns its next mixed value.
QORCU_HD constexpr inline uint32_t splitmix32_next(uint32_t* x)
{
    *x = *x + 0x9E3779B9u;
    uint32_t z = *x;
    z = (z ^ (z >> 16)) * 0x21F0AAADu;
    z = (z ^ (z >> 15)) * 0x735A2D97u;
    return z ^ (z >> 15);
}

// Advances the 64-bit counter by one Weyl step, without output.
QORCU_HD constexpr inline void splitmix64_next(uint64_t* x)
{
    *x = *x + 0x9E3779B97F4A7C15ull;
}

// Advances the 64-bit counter and returns the next SplitMix64 value.
QORCU_HD constexpr inline uint64_t splitmix64_nextint(uint64_t* x)
{
    *x = *x + 0x9E3779B97F4A7C15ull;
    uint64_t z = *x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace qorcuda::random::xoroshiro

#endif
