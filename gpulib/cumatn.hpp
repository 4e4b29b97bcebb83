// The fixed-size vector and square-matrix templates behind the small linear
// algebra types of the library, for host and device code:
//   cuvecn<T, N>  N = 2 (x, y), 3 (x, y, z) or 4 (x, y, z, w) components of
//                 type T, declared in that order and nothing else, so an
//                 array of vectors is a packed array of T
//   cumatn<T, N>  N x N entries of type T in column-major order, N = 2, 3, 4
// The named types (cuvec3f, cuvec2, cumat4f, cumat3, ...) are aliases of
// these, declared with their named functions in the headers of their own
// names.
//
// Every operation is inline and allocation-free. Nothing reports errors: a
// singular matrix inverts to all +inf and divisions follow IEEE arithmetic
// (integer vectors must not be divided by zero).
#ifndef QORCU_CUMATN_HPP
#define QORCU_CUMATN_HPP

#include <math.h>

#include <type_traits>

#include "qorcu_constants.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

template <typename T, int N>
class cuvecn;

template <typename T>
class cuvecn<T, 2> {
public:
    using value_type = T;
    T x;
    T y;

    QORCU_HD cuvecn() : x(T(0)), y(T(0)) {}
    QORCU_HD cuvecn(const T& _x, const T& _y) : x(_x), y(_y) {}

    // Every index other than 1 gives x: kernels never trap on a bad index.
    QORCU_HD T& operator[](const int& k) { return (k == 1) ? y : x; }
    QORCU_HD const T& operator[](const int& k) const { return (k == 1) ? y : x; }
};

template <typename T>
class cuvecn<T, 3> {
public:
    using value_type = T;
    T x;
    T y;
    T z;

    QORCU_HD cuvecn() : x(T(0)), y(T(0)), z(T(0)) {}
    QORCU_HD cuvecn(const T& _x, const T& _y, const T& _z) : x(_x), y(_y), z(_z) {}

    // Indices other than 1 and 2, negative ones included, give x.
    QORCU_HD T& operator[](const int& k)
    {
        if (k == 1) return y;
        if (k == 2) return z;
        return x;
    }
    QORCU_HD const T& operator[](const int& k) const
    {
        if (k == 1) return y;
        if (k == 2) return z;
        return x;
    }
};

template <typename T>
class cuvecn<T, 4> {
public:
    using value_type = T;
    T x;
    T y;
    T z;
    T w;

    QORCU_HD cuvecn() : x(T(0)), y(T(0)), z(T(0)), w(T(0)) {}
    QORCU_HD cuvecn(const T& _x, const T& _y, const T& _z, const T& _w) : x(_x), y(_y), z(_z), w(_w) {}

    // Indices outside 0..3 give x.
    QORCU_HD T& operator[](const int& k)
    {
        if (k == 1) return y;
        if (k == 2) return z;
        if (k == 3) return w;
        return x;
    }
    QORCU_HD const T& operator[](const int& k) const
    {
        if (k == 1) return y;
        if (k == 2) return z;
        if (k == 3) return w;
        return x;
    }
};

// Component-wise arithmetic. The scalar operand has the component type and
// is not deduced, so it converts (v * 2 works for a float vector).
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator+(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] + b[k];
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator-(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] - b[k];
    return r;
}
// Element-wise, not a dot product.
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator*(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] * b[k];
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator/(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] / b[k];
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator*(const cuvecn<T, N>& a, const typename cuvecn<T, N>::value_type& s)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] * s;
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator*(const typename cuvecn<T, N>::value_type& s, const cuvecn<T, N>& a)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = s * a[k];
    return r;
}
// Each component divided, no reciprocal formed.
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator/(const cuvecn<T, N>& a, const typename cuvecn<T, N>::value_type& s)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = a[k] / s;
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator/(const typename cuvecn<T, N>::value_type& s, const cuvecn<T, N>& a)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = s / a[k];
    return r;
}
// A sign flip: +0 becomes -0.
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator-(const cuvecn<T, N>& a)
{
    cuvecn<T, N> r;
    for (int k = 0; k < N; ++k) r[k] = -a[k];
    return r;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N>& operator+=(cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    for (int k = 0; k < N; ++k) a[k] += b[k];
    return a;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N>& operator-=(cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    for (int k = 0; k < N; ++k) a[k] -= b[k];
    return a;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N>& operator*=(cuvecn<T, N>& a, const typename cuvecn<T, N>::value_type& s)
{
    for (int k = 0; k < N; ++k) a[k] *= s;
    return a;
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N>& operator/=(cuvecn<T, N>& a, const typename cuvecn<T, N>::value_type& s)
{
    for (int k = 0; k < N; ++k) a[k] /= s;
    return a;
}

// The named dot, norm, normalization and projection functions of the
// floating vector types forward to these.
template <typename T, int N>
QORCU_HD inline T cuvecn_dot(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    T s = a[0] * b[0];
    for (int k = 1; k < N; ++k) s += a[k] * b[k];
    return s;
}
// The root is always taken in single precision: a double vector's sum of
// squares is rounded to float first, so its norm carries float precision
// and overflows to +inf above about 3.4e38.
template <typename T, int N>
QORCU_HD inline T cuvecn_norm(const cuvecn<T, N>& a)
{
    return static_cast<T>(::sqrtf(static_cast<float>(cuvecn_dot(a, a))));
}
// A zero or NaN norm gives the zero vector.
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> cuvecn_normalize(const cuvecn<T, N>& a)
{
    const T n = cuvecn_norm(a);
    if (n > T(0)) return a / n;
    return cuvecn<T, N>();
}
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> cuvecn_proj(const cuvecn<T, N>& a, const cuvecn<T, N>& b)
{
    const cuvecn<T, N> u = cuvecn_normalize(b);
    return cuvecn_dot(a, u) * u;
}
// z component of the cross product of (a.x, a.y, 0) and (b.x, b.y, 0).
template <typename T>
QORCU_HD inline T cuvecn_cross(const cuvecn<T, 2>& a, const cuvecn<T, 2>& b)
{
    return a.x * b.y - a.y * b.x;
}
template <typename T>
QORCU_HD inline cuvecn<T, 3> cuvecn_cross(const cuvecn<T, 3>& a, const cuvecn<T, 3>& b)
{
    return cuvecn<T, 3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

template <typename T, int N>
class cumatn {
    static_assert(N >= 2 && N <= 4, "matrices are 2x2, 3x3 or 4x4");

public:
    using value_type = T;
    // Entry (i, j) is dat[i + N * j].
    T dat[N * N];

    QORCU_HD cumatn()
    {
        for (int k = 0; k < N * N; ++k) dat[k] = T(0);
    }
    // N * N entries in row-major reading order (0,0), (0,1), ..., stored
    // column-major.
    template <typename... A, typename std::enable_if<sizeof...(A) == N * N, int>::type = 0>
    QORCU_HD cumatn(const A&... a)
    {
        const T v[N * N] = {static_cast<T>(a)...};
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) dat[i + N * j] = v[N * i + j];
    }
    // N * N values already in storage (column-major) order. Explicit: an
    // implicit conversion would let a literal 0 (a null pointer) stand for a
    // matrix, so m + 0 or m = 0 would read through it.
    QORCU_HD explicit cumatn(const T* p)
    {
        for (int k = 0; k < N * N; ++k) dat[k] = p[k];
    }

    // Out-of-range storage indices give dat[0]. (i, j) tests only the
    // combined index, so (N, 0) reaches entry (0, 1).
    QORCU_HD T& operator[](const int& k) { return (k >= 0 && k < N * N) ? dat[k] : dat[0]; }
    QORCU_HD const T& operator[](const int& k) const { return (k >= 0 && k < N * N) ? dat[k] : dat[0]; }
    QORCU_HD T& operator()(const int& i, const int& j) { return (*this)[i + N * j]; }
    QORCU_HD const T& operator()(const int& i, const int& j) const { return (*this)[i + N * j]; }
    QORCU_HD T& at(const int& i, const int& j) { return (*this)[i + N * j]; }
    QORCU_HD const T& at(const int& i, const int& j) const { return (*this)[i + N * j]; }
    QORCU_HD T* data() { return dat; }
    QORCU_HD const T* data() const { return dat; }

    QORCU_HD cumatn operator+(const cumatn& b) const
    {
        cumatn r;
        for (int k = 0; k < N * N; ++k) r.dat[k] = dat[k] + b.dat[k];
        return r;
    }
    QORCU_HD cumatn operator-(const cumatn& b) const
    {
        cumatn r;
        for (int k = 0; k < N * N; ++k) r.dat[k] = dat[k] - b.dat[k];
        return r;
    }
    // (AB)(i, j) = A(i,0) B(0,j) + A(i,1) B(1,j) + ..., summed in that order.
    QORCU_HD cumatn operator*(const cumatn& b) const
    {
        cumatn r;
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                T s = dat[i] * b.dat[N * j];
                for (int k = 1; k < N; ++k) s += dat[i + N * k] * b.dat[k + N * j];
                r.dat[i + N * j] = s;
            }
        }
        return r;
    }

    QORCU_HD cumatn& operator+=(const cumatn& b)
    {
        for (int k = 0; k < N * N; ++k) dat[k] += b.dat[k];
        return *this;
    }
    QORCU_HD cumatn& operator-=(const cumatn& b)
    {
        for (int k = 0; k < N * N; ++k) dat[k] -= b.dat[k];
        return *this;
    }
    QORCU_HD cumatn& operator*=(const T& s)
    {
        for (int k = 0; k < N * N; ++k) dat[k] *= s;
        return *this;
    }
    QORCU_HD cumatn& operator/=(const T& s)
    {
        for (int k = 0; k < N * N; ++k) dat[k] /= s;
        return *this;
    }
    // The product reads every entry of the left operand: formed from a copy.
    QORCU_HD cumatn& operator*=(const cumatn& b)
    {
        const cumatn a = *this;
        *this = a * b;
        return *this;
    }

    QORCU_HD cumatn transpose() const
    {
        cumatn r;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) r.dat[j + N * i] = dat[i + N * j];
        return r;
    }

    // Evaluated directly in T, no pivoting. 3x3: the six products in a fixed
    // order; 4x4: the 24 terms of the permutation expansion.
    QORCU_HD T det() const
    {
        const cumatn& a = *this;
        if constexpr (N == 2) {
            return (T(0) + a(0, 0) * a(1, 1)) - a(0, 1) * a(1, 0);
        } else if constexpr (N == 3) {
            T d = T(0);
            d += a(0, 0) * a(1, 1) * a(2, 2);
            d += a(0, 1) * a(1, 2) * a(2, 0);
            d += a(0, 2) * a(1, 0) * a(2, 1);
            d -= a(1, 1) * a(2, 0) * a(0, 2);
            d -= a(1, 2) * a(2, 1) * a(0, 0);
            d -= a(2, 2) * a(1, 0) * a(0, 1);
            return d;
        } else {
            // Permutations (p0, p1, p2, p3) in lexicographic order; the sign
            // is the parity of the inversions.
            T d = T(0);
            for (int p0 = 0; p0 < 4; ++p0) {
                for (int p1 = 0; p1 < 4; ++p1) {
                    if (p1 == p0) continue;
                    for (int p2 = 0; p2 < 4; ++p2) {
                        if (p2 == p0 || p2 == p1) continue;
                        const int p3 = 6 - p0 - p1 - p2;
                        const int inv = (p0 > p1) + (p0 > p2) + (p0 > p3) + (p1 > p2) + (p1 > p3) + (p2 > p3);
                        const T term = a(0, p0) * a(1, p1) * a(2, p2) * a(3, p3);
                        if (inv & 1)
                            d -= term;
                        else
                            d += term;
                    }
                }
            }
            return d;
        }
    }

    // The adjugate over the determinant. A singular matrix gives all +inf:
    // for 2x2 and 3x3 only an exactly zero determinant counts as singular
    // (a NaN one goes on and gives NaNs); for 4x4 every |det| <= 1e-7, NaN
    // included, compared in double. 2x2 divides by the determinant, the
    // larger sizes multiply by its one reciprocal.
    QORCU_HD cumatn inverse() const
    {
        const T d = det();
        if constexpr (N == 2) {
            if (d == T(0)) return all_inf();
            const cumatn& a = *this;
            return cumatn(a(1, 1) / d, -a(0, 1) / d, -a(1, 0) / d, a(0, 0) / d);
        } else {
            if constexpr (N == 3) {
                if (d == T(0)) return all_inf();
            } else {
                const double dd = static_cast<double>(d);
                if (!(dd > 1e-7 || dd < -1e-7)) return all_inf();
            }
            const T r = T(1) / d;
            cumatn inv;
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) inv.dat[i + N * j] = r * cofactor(j, i);
            return inv;
        }
    }

    // (-1)^(row + col) times the determinant left after deleting the row
    // and the column. A 2x2 minor is the main-diagonal product minus the
    // other one; a 3x3 minor uses the 3x3 determinant above.
    QORCU_HD T cofactor(const int& row, const int& col) const
    {
        static_assert(N > 2, "2x2 matrices invert from their entries directly");
        cumatn<T, N - 1> m;
        int mi = 0;
        for (int i = 0; i < N; ++i) {
            if (i == row) continue;
            int mj = 0;
            for (int j = 0; j < N; ++j) {
                if (j == col) continue;
                m.dat[mi + (N - 1) * mj] = dat[i + N * j];
                ++mj;
            }
            ++mi;
        }
        T md;
        if constexpr (N == 3)
            md = m.dat[0] * m.dat[3] - m.dat[2] * m.dat[1];
        else
            md = m.det();
        return ((row + col) & 1) ? -md : md;
    }

private:
    QORCU_HD static cumatn all_inf()
    {
        cumatn r;
        for (int k = 0; k < N * N; ++k) r.dat[k] = static_cast<T>(inf);
        return r;
    }
};

template <typename T, int N>
QORCU_HD inline cumatn<T, N> operator*(const cumatn<T, N>& a, const typename cumatn<T, N>::value_type& s)
{
    cumatn<T, N> r;
    for (int k = 0; k < N * N; ++k) r.dat[k] = a.dat[k] * s;
    return r;
}
template <typename T, int N>
QORCU_HD inline cumatn<T, N> operator*(const typename cumatn<T, N>::value_type& s, const cumatn<T, N>& a)
{
    cumatn<T, N> r;
    for (int k = 0; k < N * N; ++k) r.dat[k] = s * a.dat[k];
    return r;
}
// Each entry divided; there is no scalar / matrix.
template <typename T, int N>
QORCU_HD inline cumatn<T, N> operator/(const cumatn<T, N>& a, const typename cumatn<T, N>::value_type& s)
{
    cumatn<T, N> r;
    for (int k = 0; k < N * N; ++k) r.dat[k] = a.dat[k] / s;
    return r;
}
template <typename T, int N>
QORCU_HD inline cumatn<T, N> operator-(const cumatn<T, N>& a)
{
    cumatn<T, N> r;
    for (int k = 0; k < N * N; ++k) r.dat[k] = -a.dat[k];
    return r;
}

template <typename T, int N>
QORCU_HD inline cumatn<T, N> cumatn_eye()
{
    cumatn<T, N> r;
    for (int k = 0; k < N; ++k) r.dat[k + N * k] = T(1);
    return r;
}

// Matrix times column vector: component i = A(i,0) v0 + A(i,1) v1 + ...
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator*(const cumatn<T, N>& a, const cuvecn<T, N>& v)
{
    cuvecn<T, N> r;
    for (int i = 0; i < N; ++i) {
        T s = a.dat[i] * v[0];
        for (int j = 1; j < N; ++j) s += a.dat[i + N * j] * v[j];
        r[i] = s;
    }
    return r;
}
// Row vector times matrix: component j = v0 A(0,j) + v1 A(1,j) + ...
template <typename T, int N>
QORCU_HD inline cuvecn<T, N> operator*(const cuvecn<T, N>& v, const cumatn<T, N>& a)
{
    cuvecn<T, N> r;
    for (int j = 0; j < N; ++j) {
        T s = v[0] * a.dat[N * j];
        for (int i = 1; i < N; ++i) s += v[i] * a.dat[i + N * j];
        r[j] = s;
    }
    return r;
}

// Counter-clockwise rotation of column vectors by theta. Cosine and sine are
// taken in single precision in both precisions.
template <typename T>
QORCU_HD inline cumatn<T, 2> cumatn_rot_from_angle(const T& theta)
{
    const float t = static_cast<float>(theta);
    const T c = static_cast<T>(::cosf(t));
    const T s = static_cast<T>(::sinf(t));
    return cumatn<T, 2>(c, -s, s, c);
}

// The 3x3 pieces behind the named functions of cumat3f and cumat3.
namespace cumatn_detail {

// Rows (0, z, -y), (-z, 0, x), (y, -x, 0): times a column vector w it gives
// the cross product w x v, the negative of the usual cross-product matrix.
template <typename T>
QORCU_HD inline cumatn<T, 3> hodge_dual(const cuvecn<T, 3>& v)
{
    return cumatn<T, 3>(T(0), v.z, -v.y, -v.z, T(0), v.x, v.y, -v.x, T(0));
}

// The vector of the antisymmetric part; the symmetric part drops out.
template <typename T>
QORCU_HD inline cuvecn<T, 3> hodge_dual(const cumatn<T, 3>& m)
{
    return cuvecn<T, 3>((m(1, 2) - m(2, 1)) * T(0.5), (m(2, 0) - m(0, 2)) * T(0.5), (m(0, 1) - m(1, 0)) * T(0.5));
}

// R = I + sin(theta) K + (1 - cos(theta)) K^2 with K the dual of the
// normalised axis u, built as R = 0 + sin K - cos K^2 + (K^2 + I) in that
// order. The sine and cosine are single precision in both families, and so
// is the norm that normalises the axis. Because of K's sign, R * w turns w
// by -theta about u and w * R by +theta; a zero axis gives the identity.
template <typename T>
QORCU_HD inline cumatn<T, 3> rotmat_from_axisangle(const cuvecn<T, 3>& axis, const T& theta)
{
    const cuvecn<T, 3> u = cuvecn_normalize(axis);
    const float t = static_cast<float>(theta);
    const T s = static_cast<T>(::sinf(t));
    const T c = static_cast<T>(::cosf(t));
    const cumatn<T, 3> k = cumatn_detail::hodge_dual(u);
    const cumatn<T, 3> k2 = k * k;
    cumatn<T, 3> r;
    r += s * k;
    r -= c * k2;
    r += (k2 + cumatn_eye<T, 3>());
    return r;
}

} // namespace cumatn_detail

} // namespace qorcuda

#endif
