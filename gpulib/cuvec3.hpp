// cuvec3: three double-precision components, usable in host and device code.
// Same operations as cuvec3f; the norm is taken through single precision.
#ifndef QORCU_CUVEC3_HPP
#define QORCU_CUVEC3_HPP

#include <math.h>

#include "qorcu_platform.hpp"

namespace qorcuda {

class cuvec3 {
public:
    double x;
    double y;
    double z;

    QORCU_HD cuvec3() : x(0.0), y(0.0), z(0.0) {}
    QORCU_HD cuvec3(const double& _x, const double& _y, const double& _z) : x(_x), y(_y), z(_z) {}

    // Indices other than 1 and 2 give x.
    QORCU_HD inline double& operator[](const int& ind)
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }
    QORCU_HD inline const double& operator[](const int& ind) const
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }

    QORCU_HD inline cuvec3 operator+(const cuvec3& b) const { return cuvec3(x + b.x, y + b.y, z + b.z); }
    QORCU_HD inline cuvec3 operator-(const cuvec3& b) const { return cuvec3(x - b.x, y - b.y, z - b.z); }
    QORCU_HD inline cuvec3 operator*(const cuvec3& b) const { return cuvec3(x * b.x, y * b.y, z * b.z); }
    QORCU_HD inline cuvec3 operator/(const cuvec3& b) const { return cuvec3(x / b.x, y / b.y, z / b.z); }

    QORCU_HD inline cuvec3& operator+=(const cuvec3& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    QORCU_HD inline cuvec3& operator-=(const cuvec3& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    QORCU_HD inline cuvec3& operator*=(const double& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    QORCU_HD inline cuvec3& operator/=(const double& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

QORCU_HD inline cuvec3 operator*(const cuvec3& a, const double& s) { return cuvec3(a.x * s, a.y * s, a.z * s); }
QORCU_HD inline cuvec3 operator*(const double& s, const cuvec3& a) { return cuvec3(s * a.x, s * a.y, s * a.z); }
QORCU_HD inline cuvec3 operator/(const cuvec3& a, const double& s) { return cuvec3(a.x / s, a.y / s, a.z / s); }
QORCU_HD inline cuvec3 operator/(const double& s, const cuvec3& a) { return cuvec3(s / a.x, s / a.y, s / a.z); }
QORCU_HD inline cuvec3 operator-(const cuvec3& a) { return cuvec3(-a.x, -a.y, -a.z); }

QORCU_HD inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

QORCU_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b)
{
    return cuvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The squared length is summed in double, rounded to single precision and
// its single-precision root widened back. Lengths whose square leaves the
// float range therefore come out as +inf or 0.
QORCU_HD inline double cuvec3_norm(const cuvec3& a)
{
    float sq = static_cast<float>(a.x * a.x + a.y * a.y + a.z * a.z);
    return static_cast<double>(sqrtf(sq));
}

// Zero or not-a-number length gives the zero vector. An infinite norm
// divides every finite component down to zero.
QORCU_HD inline cuvec3 cuvec3_normalize(const cuvec3& a)
{
    double n = cuvec3_norm(a);
    if (n > 0.0) return cuvec3(a.x / n, a.y / n, a.z / n);
    return cuvec3(0.0, 0.0, 0.0);
}

QORCU_HD inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b)
{
    cuvec3 u = cuvec3_normalize(b);
    return cuvec3_dot(a, u) * u;
}

} // namespace qorcuda

#endif
