// cumat3f: 3x3 single-precision matrices for host and device code, with the
// conversions between a cuvec3f and its skew-symmetric matrix and the
// rotation about an axis.
#ifndef QORCU_CUMAT3F_HPP
#define QORCU_CUMAT3F_HPP

#include "cumatn.hpp"
#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

template <>
struct cumatn_vector<float, 3> {
    using type = cuvec3f;
};

using cumat3f = cumatn<float, 3>;

QORCU_HD inline cumat3f cumat3f_eye() { return cumatn_eye<float, 3>(); }
QORCU_HD inline cumat3f cumat3f_zeros() { return cumat3f(); }

// hodge_dual(v) * w == cuvec3f_cross(w, v); hodge_dual(hodge_dual(v)) == v.
QORCU_HD inline cumat3f hodge_dual(const cuvec3f& v) { return cumatn_detail::hodge_dual<float>(v); }
QORCU_HD inline cuvec3f hodge_dual(const cumat3f& m) { return cumatn_detail::hodge_dual<cuvec3f>(m); }

// R * w turns w by -theta about the axis (right-hand rule), w * R by
// +theta. A zero axis gives the identity.
QORCU_HD inline cumat3f rotmat_from_axisangle(const cuvec3f& axis, const float& theta)
{
    return cumatn_detail::rotmat_from_unit_axis<float>(cuvec3f_normalize(axis), theta);
}

} // namespace qorcuda

#endif
