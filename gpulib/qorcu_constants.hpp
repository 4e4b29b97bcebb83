// Constants shared by every source of the GPU library, usable in host and
// device code. Each translation unit holds its own copy. Device code may
// use their values but not their addresses: where a function takes a
// reference, pass a copy (min(x, double(nan))).
#ifndef QORCU_CONSTANTS_HPP
#define QORCU_CONSTANTS_HPP

#include <limits>

#include "qorcu_platform.hpp"

namespace qorcuda {

// Return codes.
static constexpr int qorcu_success = 1;
static constexpr int qorcu_meh = 0;
static constexpr int qorcu_failure = -1;

// Conventional launch sizes for bulk kernels and CPU fills.
static constexpr int qorcu_defnblocks = 256;
static constexpr int qorcu_defnthreads = 512;
static constexpr int qorcu_defcputhreads = 8;

// Special values: quiet NaNs with an empty payload and positive infinities.
static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
static constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
static constexpr double inf = std::numeric_limits<double>::infinity();
static constexpr float finf = std::numeric_limits<float>::infinity();

// The library's pi is one unit in the last place above the correctly
// rounded value (hex mantissa ...d19 rather than ...d18). Angles wrapped by
// the library use 2*pi and pi/2 derived from it, so every wrapped angle
// stays consistent with this one constant. Written in hex so the bits do
// not depend on the compiler's decimal conversion.
static constexpr double pi = 0x1.921fb54442d19p+1;
static constexpr float pif = 0x1.921fb6p+1f;
// Exact scalings of pi.
static constexpr double qorcu_twopi = 2.0 * pi;
static constexpr double qorcu_halfpi = 0.5 * pi;

} // namespace qorcuda

#endif
