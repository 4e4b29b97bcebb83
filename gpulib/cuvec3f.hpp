// cuvec3f: three single-precision components, usable in host and device code.
// The vector of the whole application: points, corners, vertices, normals.
#ifndef QORCU_CUVEC3F_HPP
#define QORCU_CUVEC3F_HPP

#include "qorcu_platform.hpp"

namespace qorcuda {

class cuvec3f {
public:
    float x;
    float y;
    float z;

    QORCU_HD cuvec3f() : x(0.0f), y(0.0f), z(0.0f) {}
    QORCU_HD cuvec3f(const float& _x, const float& _y, const float& _z) : x(_x), y(_y), z(_z) {}
};

} // namespace qorcuda

#endif
