// Complex numbers for host and device code. One class template serves both
// precisions; cucomp128 (two doubles) is defined here and cucomp64 (two
// floats) in qorcu_comp64.hpp. The per-precision pieces (math functions,
// the largest finite value, how the argument angle is taken) live in
// cucomp_prec<T>.
//
// Everything is plain IEEE arithmetic on the parts: nothing is scaled or
// checked, so special values simply propagate. Magnitudes and divisions
// square the parts directly and overflow for parts beyond about 1e154
// (1e19 in single precision).
#ifndef QORCU_QORCU_COMP128_HPP
#define QORCU_QORCU_COMP128_HPP

#include <math.h>
#include <stdio.h>

#include "qorcu_constants.hpp"
#include "qorcu_platform.hpp"
#include "qorcumath.hpp"

namespace qorcuda::cmp {

// Math of one precision; specialised for double below and for float in
// qorcu_comp64.hpp.
template <typename T>
struct cucomp_prec;

template <>
struct cucomp_prec<double> {
    QORCU_HD static double max_finite() { return 1.7976931348623157e308; }
    QORCU_HD static double sqrt(const double& v) { return ::sqrt(v); }
    QORCU_HD static double exp(const double& v) { return ::exp(v); }
    QORCU_HD static double log(const double& v) { return ::log(v); }
    QORCU_HD static void sincos(const double& v, double* s, double* c)
    {
        *s = ::sin(v);
        *c = ::cos(v);
    }
    // Angle of (re, im) in [0, 2pi).
    QORCU_HD static double arg(const double& re, const double& im) { return qorcuda::arg(im, re); }
    // The angle that log puts into the imaginary part.
    QORCU_HD static double logarg(const double& re, const double& im) { return qorcuda::arg(im, re); }
};

template <typename T>
class cucomp {
public:
    T re;
    T im;

    using prec = cucomp_prec<T>;

    QORCU_HD cucomp() : re(T(0)), im(T(0)) {}
    QORCU_HD cucomp(const T& x) : re(x), im(T(0)) {}
    QORCU_HD cucomp(const T& _re, const T& _im) : re(_re), im(_im) {}

    QORCU_HD cucomp& operator=(const T& x)
    {
        re = x;
        im = T(0);
        return *this;
    }

    // 0 is the real part; every other index, negative ones included, the
    // imaginary part.
    QORCU_HD T& operator[](const int& index) { return (index == 0) ? re : im; }
    QORCU_HD const T& operator[](const int& index) const { return (index == 0) ? re : im; }

    QORCU_HD cucomp operator+(const cucomp& w) const { return cucomp(re + w.re, im + w.im); }
    QORCU_HD cucomp operator-(const cucomp& w) const { return cucomp(re - w.re, im - w.im); }
    QORCU_HD cucomp operator*(const cucomp& w) const
    {
        return cucomp(re * w.re - im * w.im, im * w.re + w.im * re);
    }
    // No scaling and no zero test: a zero divisor gives infinities or NaNs.
    QORCU_HD cucomp operator/(const cucomp& w) const
    {
        const T n = w.re * w.re + w.im * w.im;
        return cucomp((w.re * re + w.im * im) / n, (im * w.re - w.im * re) / n);
    }
    QORCU_HD cucomp operator+(const T& d) const { return cucomp(re + d, im); }
    QORCU_HD cucomp operator-(const T& d) const { return cucomp(re - d, im); }
    QORCU_HD cucomp operator*(const T& d) const { return cucomp(re * d, im * d); }
    QORCU_HD cucomp operator/(const T& d) const { return cucomp(re / d, im / d); }
    // Sign flips, so zeros and NaNs change sign too.
    QORCU_HD cucomp operator-() const { return cucomp(-re, -im); }

    // Scalar on the left; friends so that the scalar converts like the
    // right-hand forms (2 + z works for both precisions).
    friend QORCU_HD cucomp operator+(const T& d, const cucomp& z) { return cucomp(z.re + d, z.im); }
    friend QORCU_HD cucomp operator-(const T& d, const cucomp& z) { return cucomp(d - z.re, -z.im); }
    friend QORCU_HD cucomp operator*(const T& d, const cucomp& z) { return cucomp(z.re * d, z.im * d); }
    friend QORCU_HD cucomp operator/(const T& d, const cucomp& z)
    {
        const T n = z.re * z.re + z.im * z.im;
        return cucomp(d * z.re / n, -(d * z.im / n));
    }

    QORCU_HD cucomp& operator+=(const cucomp& w)
    {
        re += w.re;
        im += w.im;
        return *this;
    }
    QORCU_HD cucomp& operator-=(const cucomp& w)
    {
        re -= w.re;
        im -= w.im;
        return *this;
    }
    // The product and quotient read both parts of the left operand, so they
    // are formed from a copy before it is overwritten.
    QORCU_HD cucomp& operator*=(const cucomp& w)
    {
        const cucomp z = *this;
        *this = z * w;
        return *this;
    }
    QORCU_HD cucomp& operator/=(const cucomp& w)
    {
        const cucomp z = *this;
        *this = z / w;
        return *this;
    }
    QORCU_HD cucomp& operator+=(const T& d)
    {
        re += d;
        return *this;
    }
    QORCU_HD cucomp& operator-=(const T& d)
    {
        re -= d;
        return *this;
    }
    QORCU_HD cucomp& operator*=(const T& d)
    {
        re *= d;
        im *= d;
        return *this;
    }
    QORCU_HD cucomp& operator/=(const T& d)
    {
        re /= d;
        im /= d;
        return *this;
    }

    // Lexicographic order, real part first. A NaN part makes == false; a
    // NaN real part makes < and > false.
    QORCU_HD bool operator==(const cucomp& w) const { return re == w.re && im == w.im; }
    QORCU_HD bool operator!=(const cucomp& w) const { return !(*this == w); }
    QORCU_HD bool operator>(const cucomp& w) const { return re > w.re || (re == w.re && im > w.im); }
    QORCU_HD bool operator<(const cucomp& w) const { return re < w.re || (re == w.re && im < w.im); }
    QORCU_HD bool operator>=(const cucomp& w) const { return *this == w || *this > w; }
    QORCU_HD bool operator<=(const cucomp& w) const { return *this == w || *this < w; }

    QORCU_HD bool isnan() const { return re != re || im != im; }
    QORCU_HD bool isinf() const
    {
        return qorcuda::fabs(re) > prec::max_finite() || qorcuda::fabs(im) > prec::max_finite();
    }
    // Only the named part is looked at: NaN + 0i is real.
    QORCU_HD bool isreal() const { return im == T(0); }
    QORCU_HD bool isimag() const { return re == T(0); }
    QORCU_HD bool iszero() const { return re == T(0) && im == T(0); }

    QORCU_HD T mag() const { return prec::sqrt(re * re + im * im); }
    QORCU_HD T abs() const { return mag(); }
    // In [0, 2pi): the cut of log and pow lies on the positive real axis.
    QORCU_HD T arg() const { return prec::arg(re, im); }
    QORCU_HD cucomp conj() const { return cucomp(re, -im); }
};

template <typename T>
QORCU_HD inline T real(const cucomp<T>& z)
{
    return z.re;
}
template <typename T>
QORCU_HD inline T imag(const cucomp<T>& z)
{
    return z.im;
}
template <typename T>
QORCU_HD inline T abs(const cucomp<T>& z)
{
    return z.abs();
}
template <typename T>
QORCU_HD inline T arg(const cucomp<T>& z)
{
    return z.arg();
}
template <typename T>
QORCU_HD inline cucomp<T> conj(const cucomp<T>& z)
{
    return z.conj();
}

template <typename T>
QORCU_HD inline cucomp<T> exp(const cucomp<T>& z)
{
    const T e = cucomp_prec<T>::exp(z.re);
    T s, c;
    cucomp_prec<T>::sincos(z.im, &s, &c);
    return cucomp<T>(e * c, e * s);
}

// log(0) is -inf + 0i; just below the positive real axis the imaginary part
// approaches 2pi.
template <typename T>
QORCU_HD inline cucomp<T> log(const cucomp<T>& z)
{
    return cucomp<T>(cucomp_prec<T>::log(z.mag()), cucomp_prec<T>::logarg(z.re, z.im));
}

// A zero or NaN base gives 0, pow(0, 0) included.
template <typename T>
QORCU_HD inline cucomp<T> pow(const cucomp<T>& z, const cucomp<T>& w)
{
    if (!(z.mag() > T(0))) return cucomp<T>();
    return exp(log(z) * w);
}

// The point on the unit circle in z's direction; 0 for zero or NaN.
template <typename T>
QORCU_HD inline cucomp<T> csgn(const cucomp<T>& z)
{
    const T m = z.mag();
    if (!(m > T(0))) return cucomp<T>();
    return z / m;
}

// The trigonometric and hyperbolic functions are sums of two exponentials,
// so they overflow once the relevant part exceeds the exponential's range.
template <typename T>
QORCU_HD inline cucomp<T> sin(const cucomp<T>& z)
{
    const cucomp<T> i(T(0), T(1));
    return (exp(i * z) - exp((-i) * z)) / cucomp<T>(T(0), T(2));
}
template <typename T>
QORCU_HD inline cucomp<T> cos(const cucomp<T>& z)
{
    const cucomp<T> i(T(0), T(1));
    return (exp(i * z) + exp((-i) * z)) / cucomp<T>(T(2), T(0));
}
template <typename T>
QORCU_HD inline cucomp<T> tan(const cucomp<T>& z)
{
    return sin(z) / cos(z);
}
template <typename T>
QORCU_HD inline cucomp<T> sinh(const cucomp<T>& z)
{
    return (exp(z) - exp(-z)) / cucomp<T>(T(2), T(0));
}
template <typename T>
QORCU_HD inline cucomp<T> cosh(const cucomp<T>& z)
{
    return (exp(z) + exp(-z)) / cucomp<T>(T(2), T(0));
}
template <typename T>
QORCU_HD inline cucomp<T> tanh(const cucomp<T>& z)
{
    return sinh(z) / cosh(z);
}

using cucomp128 = cucomp<double>;

// Console demonstration: type widths, then the four operations, magnitude
// and angle of 1 + 1i and 1 - 1i.
void test_cucomp128_1();

namespace detail {

template <typename C>
void print_cucomp_demo(const C& a, const C& b)
{
    C c;
    printf("a=%1.4f + %1.4fi\n", double(a.re), double(a.im));
    printf("b=%1.4f + %1.4fi\n", double(b.re), double(b.im));
    c = a + b;
    printf("c=a+b: c=%1.4f + %1.4fi\n", double(c.re), double(c.im));
    c = a - b;
    printf("c=a-b: c=%1.4f + %1.4fi\n", double(c.re), double(c.im));
    c = a * b;
    printf("c=a*b: c=%1.4f + %1.4fi\n", double(c.re), double(c.im));
    c = a / b;
    printf("c=a/b: c=%1.4f + %1.4fi\n", double(c.re), double(c.im));
    printf("abs(a)=%1.4f\n", double(abs(a)));
    printf("arg(a)=%1.4f pi\n", double(arg(a)) / pi);
}

} // namespace detail

} // namespace qorcuda::cmp

#endif
