// Small helpers shared by the field and the marching-tetrahedra geometry.
#ifndef QORCUFRACLS_MISC_HPP
#define QORCUFRACLS_MISC_HPP

#include "qorcu_platform.hpp"

namespace qorcuda::fractallevelset {

// Sign of a float as -1, 0 or +1. Both zeros and not-a-number give 0:
// every level-set test goes through here, so a NaN field value is treated
// as lying on the surface rather than on either side of it.
QORCU_HD inline int isignf(const float& x)
{
    if (x < 0.0f) return -1;
    if (x > 0.0f) return 1;
    return 0;
}

} // namespace qorcuda::fractallevelset

#endif
