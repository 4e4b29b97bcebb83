// cucomp64: the complex template of qorcu_comp128.hpp in single precision.
// Elementary functions use the float C functions; the member arg is the
// single-precision wrapped angle, while log takes its imaginary part from
// the double-precision angle of the widened parts, narrowed to float.
#ifndef QORCU_QORCU_COMP64_HPP
#define QORCU_QORCU_COMP64_HPP

#include <math.h>

#include "qorcu_comp128.hpp"
#include "qorcu_platform.hpp"
#include "qorcumath.hpp"

namespace qorcuda::cmp {

template <>
struct cucomp_prec<float> {
    QORCU_HD static float max_finite() { return 3.4028235e38f; }
    QORCU_HD static float sqrt(const float& v) { return ::sqrtf(v); }
    QORCU_HD static float exp(const float& v) { return ::expf(v); }
    QORCU_HD static float log(const float& v) { return ::logf(v); }
    QORCU_HD static void sincos(const float& v, float* s, float* c) { ::sincosf(v, s, c); }
    QORCU_HD static float arg(const float& re, const float& im) { return static_cast<float>(qorcuda::argf(im, re)); }
    QORCU_HD static float logarg(const float& re, const float& im)
    {
        return static_cast<float>(qorcuda::arg(static_cast<double>(im), static_cast<double>(re)));
    }
};

using cucomp64 = cucomp<float>;

// Console demonstration of cucomp64, as test_cucomp128_1.
void test_cucomp64_1();

} // namespace qorcuda::cmp

#endif
