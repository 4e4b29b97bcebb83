// Scalar helpers of the GPU library: absolute values, a modulo with the sign
// of the modulus, a floor-style integer division, NaN-aware min/max, the
// wrapped two-argument angle and azimuth/elevation of a direction.
//
// These names live in namespace qorcuda and hide the C library's fabs, min
// and max for code inside that namespace, so the overloads below are meant
// to be complete for the argument types they accept. Code outside that
// brings the namespace in with a using-directive gets the C library's
// versions of those three where both would fit.
#ifndef QORCU_QORCUMATH_HPP
#define QORCU_QORCUMATH_HPP

#include <math.h>
#include <stdint.h>

#include <type_traits>

#include "qorcu_constants.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

// -x for negative x, x otherwise: -0 and NaN come back as they were.
QORCU_HD inline double dabs(const double& x) { return (x < 0.0) ? -x : x; }

// The same for float, and for double so that a double passed to fabs inside
// the namespace is not narrowed to float. A template, so that where the C
// library's fabs is visible as well (a using-directive for this namespace,
// the CUDA math headers) its non-template overloads win instead of clashing.
template <typename T, typename std::enable_if<std::is_same<T, float>::value || std::is_same<T, double>::value,
                                              int>::type = 0>
QORCU_HD inline T fabs(const T& x)
{
    return (x < T(0)) ? -x : x;
}

// Remainder moved into the modulus' direction: for m > 0 the result lies in
// [0, m); a negative modulus is added to a negative remainder just the same.
QORCU_HD inline double mod(const double& x, const double& m)
{
    const double r = ::fmod(x, m);
    return (r < 0.0) ? r + m : r;
}
QORCU_HD inline float mod(const float& x, const float& m)
{
    const float r = ::fmodf(x, m);
    return (r < 0.0f) ? r + m : r;
}
// A zero modulus divides by zero: callers must not pass one.
QORCU_HD inline int mod(const int& a, const int& b)
{
    const int r = a % b;
    return (r < 0) ? r + b : r;
}
QORCU_HD inline int64_t mod(const int64_t& a, const int64_t& b)
{
    const int64_t r = a % b;
    return (r < 0) ? r + b : r;
}

namespace math_detail {

// Quotient of same-signed operands truncated, of opposite signs one below
// the truncated magnitude quotient (its bitwise complement, -q - 1). For
// opposite signs the truncating a / b is exactly -q, so a / b - 1 gives the
// same value without forming |a|, which overflows for the most negative
// integer.
template <typename I>
QORCU_HD inline I truediv(const I& a, const I& b)
{
    if (b == 0) return 0;
    const bool same = (a >= 0 && b > 0) || (a < 0 && b < 0);
    if (same) return a / b;
    return a / b - 1;
}

} // namespace math_detail

// Floor-style division with a zero divisor giving 0. Where b divides a
// exactly and the signs differ the result is one below the floor:
// truediv(-4, 2) == -3 and truediv(0, -5) == -1.
QORCU_HD inline int truediv(const int& a, const int& b) { return math_detail::truediv<int>(a, b); }
QORCU_HD inline int64_t truediv(const int64_t& a, const int64_t& b) { return math_detail::truediv<int64_t>(a, b); }

// A NaN argument is ignored in favour of the other; ties (+0 against -0
// included) give a for min and b for max.
template <typename T>
QORCU_HD inline T min(const T& a, const T& b)
{
    if (a != a) return b; // NaN is the one value unequal to itself
    if (b != b) return a;
    return (b < a) ? b : a;
}
template <typename T>
QORCU_HD inline T max(const T& a, const T& b)
{
    if (a != a) return b;
    if (b != b) return a;
    return (a > b) ? a : b;
}

namespace math_detail {

QORCU_HD inline double sqrt_p(const double& v) { return ::sqrt(v); }
QORCU_HD inline float sqrt_p(const float& v) { return ::sqrtf(v); }
QORCU_HD inline double atan2_p(const double& a, const double& b) { return ::atan2(a, b); }
QORCU_HD inline float atan2_p(const float& a, const float& b) { return ::atan2f(a, b); }
QORCU_HD inline double atan_p(const double& v) { return ::atan(v); }
QORCU_HD inline float atan_p(const float& v) { return ::atanf(v); }

// atan2(a, b) moved into [0, 2pi) in the precision of T; the angle is
// widened to double before the double 2pi is added. A zero or NaN radius
// gives 0 rather than atan2's signed zeros and NaNs.
template <typename T>
QORCU_HD inline double wrapped_atan2(const T& a, const T& b)
{
    const T r = sqrt_p(a * a + b * b);
    if (!(r > T(0))) return 0.0;
    const double t = atan2_p(a, b);
    return (t < 0.0) ? t + qorcu_twopi : t;
}

template <typename T>
QORCU_HD inline void get_azel(const T& x, const T& y, const T& z, T* az, T* el)
{
    const T h2 = y * y + x * x;
    const T r = sqrt_p(z * z + h2);
    T a = T(0);
    T e = T(0);
    if (r > T(0)) {
        const T h = sqrt_p(h2);
        if (h > T(0)) {
            a = static_cast<T>(wrapped_atan2<T>(x, y));
            e = atan_p(z / h);
        } else {
            // Straight up or down the z axis: the azimuth is undefined, 0.
            e = (z > T(0)) ? static_cast<T>(qorcu_halfpi) : static_cast<T>(-qorcu_halfpi);
        }
    }
    if (az != nullptr) *az = a;
    if (el != nullptr) *el = e;
}

} // namespace math_detail

// Angle of the point (b, a) from the positive b axis toward the positive a
// axis, in [0, 2pi): arg(1, 0) == pi/2, arg(0, -1) == pi. The complex types
// call it with the imaginary part first.
QORCU_HD inline double arg(const double& a, const double& b) { return math_detail::wrapped_atan2<double>(a, b); }
// The same in single precision, returned as a double.
QORCU_HD inline double argf(const float& a, const float& b) { return math_detail::wrapped_atan2<float>(a, b); }

// Azimuth from +y toward +x in [0, 2pi) and elevation above the xy plane;
// the zero vector gives (0, 0). A null output pointer is skipped.
QORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double* az, double* el)
{
    math_detail::get_azel<double>(x, y, z, az, el);
}
QORCU_HD inline void get_azel(const double& x, const double& y, const double& z, double& az, double& el)
{
    math_detail::get_azel<double>(x, y, z, &az, &el);
}
QORCU_HD inline void get_azelf(const float& x, const float& y, const float& z, float& az, float& el)
{
    math_detail::get_azel<float>(x, y, z, &az, &el);
}

// Prints the library's pi to 16 decimals.
void test_qorcumath1();

} // namespace qorcuda

#endif
