// cuvec3f: three single-precision components, usable in host and device code.
// The vector of the whole application: points, corners, vertices, normals.
// The record holds x, y, z and nothing else, so an array of cuvec3f is a
// tightly packed float array (x, y, z, x, y, z, ...).
#ifndef QORCU_CUVEC3F_HPP
#define QORCU_CUVEC3F_HPP

#include <math.h>

#include "qorcu_platform.hpp"

namespace qorcuda {

class cuvec3f {
public:
    float x;
    float y;
    float z;

    QORCU_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    QORCU_HD cuvec3f(const float& _x, const float& _y, const float& _z) : x(_x), y(_y), z(_z) {}

    // Indices other than 1 and 2 (negative ones included) give x: kernels
    // must never trap on a bad index.
    QORCU_HD inline float& operator[](const int& ind)
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }
    QORCU_HD inline const float& operator[](const int& ind) const
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }

    // Element-wise; a * b is not a dot product.
    QORCU_HD inline cuvec3f operator+(const cuvec3f& b) const { return cuvec3f(x + b.x, y + b.y, z + b.z); }
    QORCU_HD inline cuvec3f operator-(const cuvec3f& b) const { return cuvec3f(x - b.x, y - b.y, z - b.z); }
    QORCU_HD inline cuvec3f operator*(const cuvec3f& b) const { return cuvec3f(x * b.x, y * b.y, z * b.z); }
    QORCU_HD inline cuvec3f operator/(const cuvec3f& b) const { return cuvec3f(x / b.x, y / b.y, z / b.z); }

    QORCU_HD inline cuvec3f& operator+=(const cuvec3f& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    QORCU_HD inline cuvec3f& operator-=(const cuvec3f& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    QORCU_HD inline cuvec3f& operator*=(const float& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    QORCU_HD inline cuvec3f& operator/=(const float& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

QORCU_HD inline cuvec3f operator*(const cuvec3f& a, const float& s) { return cuvec3f(a.x * s, a.y * s, a.z * s); }
QORCU_HD inline cuvec3f operator*(const float& s, const cuvec3f& a) { return cuvec3f(s * a.x, s * a.y, s * a.z); }
// Each component is divided by s; no reciprocal is formed, so the result
// is correctly rounded per component.
QORCU_HD inline cuvec3f operator/(const cuvec3f& a, const float& s) { return cuvec3f(a.x / s, a.y / s, a.z / s); }
QORCU_HD inline cuvec3f operator/(const float& s, const cuvec3f& a) { return cuvec3f(s / a.x, s / a.y, s / a.z); }
// A sign flip, not 0 - a: +0 becomes -0.
QORCU_HD inline cuvec3f operator-(const cuvec3f& a) { return cuvec3f(-a.x, -a.y, -a.z); }

QORCU_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

QORCU_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b)
{
    return cuvec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

QORCU_HD inline float cuvec3f_norm(const cuvec3f& a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); }

// A zero or not-a-number length gives the zero vector, so callers never
// see NaN directions from degenerate input.
QORCU_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a)
{
    float n = cuvec3f_norm(a);
    if (n > 0.0f) return cuvec3f(a.x / n, a.y / n, a.z / n);
    return cuvec3f(0.0f, 0.0f, 0.0f);
}

// The component of a along b; onto a zero vector it is the zero vector.
QORCU_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b)
{
    cuvec3f u = cuvec3f_normalize(b);
    return cuvec3f_dot(a, u) * u;
}

} // namespace qorcuda

#endif
