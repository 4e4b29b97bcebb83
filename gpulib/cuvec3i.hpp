// cuvec3i: three 32-bit signed integer components, usable in host and
// device code. Element-wise arithmetic only: no dot, cross or norm.
// Division truncates toward zero; a zero divisor is outside the domain.
#ifndef QORCU_CUVEC3I_HPP
#define QORCU_CUVEC3I_HPP

#include <stdint.h>

#include "qorcu_platform.hpp"

namespace qorcuda {

class cuvec3i {
public:
    int32_t x;
    int32_t y;
    int32_t z;

    QORCU_HD cuvec3i() : x(0), y(0), z(0) {}
    QORCU_HD cuvec3i(const int32_t& _x, const int32_t& _y, const int32_t& _z) : x(_x), y(_y), z(_z) {}

    // Indices other than 1 and 2 give x.
    QORCU_HD inline int32_t& operator[](const int& ind)
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }
    QORCU_HD inline const int32_t& operator[](const int& ind) const
    {
        if (ind == 1) return y;
        if (ind == 2) return z;
        return x;
    }

    QORCU_HD inline cuvec3i operator+(const cuvec3i& b) const { return cuvec3i(x + b.x, y + b.y, z + b.z); }
    QORCU_HD inline cuvec3i operator-(const cuvec3i& b) const { return cuvec3i(x - b.x, y - b.y, z - b.z); }
    QORCU_HD inline cuvec3i operator*(const cuvec3i& b) const { return cuvec3i(x * b.x, y * b.y, z * b.z); }
    QORCU_HD inline cuvec3i operator/(const cuvec3i& b) const { return cuvec3i(x / b.x, y / b.y, z / b.z); }

    QORCU_HD inline cuvec3i& operator+=(const cuvec3i& b)
    {
        x += b.x;
        y += b.y;
        z += b.z;
        return *this;
    }
    QORCU_HD inline cuvec3i& operator-=(const cuvec3i& b)
    {
        x -= b.x;
        y -= b.y;
        z -= b.z;
        return *this;
    }
    QORCU_HD inline cuvec3i& operator*=(const int32_t& s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    QORCU_HD inline cuvec3i& operator/=(const int32_t& s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

QORCU_HD inline cuvec3i operator*(const cuvec3i& a, const int32_t& s) { return cuvec3i(a.x * s, a.y * s, a.z * s); }
QORCU_HD inline cuvec3i operator*(const int32_t& s, const cuvec3i& a) { return cuvec3i(s * a.x, s * a.y, s * a.z); }
QORCU_HD inline cuvec3i operator/(const cuvec3i& a, const int32_t& s) { return cuvec3i(a.x / s, a.y / s, a.z / s); }
QORCU_HD inline cuvec3i operator/(const int32_t& s, const cuvec3i& a) { return cuvec3i(s / a.x, s / a.y, s / a.z); }
QORCU_HD inline cuvec3i operator-(const cuvec3i& a) { return cuvec3i(-a.x, -a.y, -a.z); }

} // namespace qorcuda

#endif
