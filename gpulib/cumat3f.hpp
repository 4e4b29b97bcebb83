// cumat3f: 3x3 single-precision matrices for host and device code, with the
// conversions between a three-component float vector (cuvecn<float, 3>,
// named cuvec3f) and its skew-symmetric matrix and the rotation about an
// axis. cuvec3f.hpp includes this header: include that one.
#ifndef QORCU_CUMAT3F_HPP
#define QORCU_CUMAT3F_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cumat3f = cumatn<float, 3>;

QORCU_HD inline cumat3f cumat3f_eye() { return cumatn_eye<float, 3>(); }
QORCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// hodge_dual(v) * w == cuvec3f_cross(w, v); hodge_dual(hodge_dual(v)) == v.
QORCU_HD inline cumat3f hodge_dual(const cuvecn<float, 3>& v) { return cumatn_detail::hodge_dual(v); }
QORCU_HD inline cuvecn<float, 3> hodge_dual(const cumat3f& m) { return cumatn_detail::hodge_dual(m); }

// R * w turns w by -theta about the axis (right-hand rule), w * R by
// +theta. A zero axis gives the identity.
QORCU_HD inline cumat3f rotmat_from_axisangle(const cuvecn<float, 3>& axis, const float& theta)
{
    return cumatn_detail::rotmat_from_axisangle(axis, theta);
}

} // namespace qorcuda

#endif
