// Stateless float hashes: one, three or four coordinates to a deterministic
// pseudo-random float in [0, 1). No generator state, so any thread on host
// or device can hash a point and get the same value as every other thread.
//
// Every step is single precision and the order of operations is fixed (the
// build forbids contraction into fused multiply-adds), so host and device
// give the same bits for the same inputs.
#ifndef QORCUFHASH_HPP
#define QORCUFHASH_HPP

#include <cmath>

#include "qorcu_platform.hpp"

namespace qorcuda::random::fhash {

// 1-D hash. The absolute value is formed from two selects instead of the
// sign bit, so -0 and +0 hash alike and an infinite input yields NaN
// (inf + inf * 0) rather than a value that looks valid.
QORCU_HD inline float fhash1d_su(float x)
{
    const float modulus = 10000.0f;
    const float m = (x > 0.0f ? x : x * 0.0f) + (x < 0.0f ? -x : -x * 0.0f);
    const float a = fmodf(m, modulus);
    const float b = fmodf((a + 3678.453f) * a + 7890.453f, modulus);
    const float c = fmodf((b + 8927.214f) * b, modulus);
    const float d = fmodf((c + 3656.234f) * c, modulus);
    return d / modulus;
}

// Chains the 1-D hash from the last coordinate to the first, each earlier
// hash spread by 1000 h^2 before the next coordinate is added.
QORCU_HD inline float fhash3d_su(float a, float b, float c)
{
    float h = fhash1d_su(c);
    h = fhash1d_su(1000.0f * h * h + b);
    return fhash1d_su(1000.0f * h * h + a);
}

QORCU_HD inline float fhash4d_su(float a, float b, float c, float d)
{
    float h = fhash1d_su(d);
    h = fhash1d_su(1000.0f * h * h + c);
    h = fhash1d_su(1000.0f * h * h + b);
    return fhash1d_su(1000.0f * h * h + a);
}

} // namespace qorcuda::random::fhash

#endif
