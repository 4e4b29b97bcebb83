// cumat3: 3x3 double-precision matrices for host and device code, with the
// conversions between a three-component double vector (cuvecn<double, 3>,
// named cuvec3) and its skew-symmetric matrix and the rotation about an
// axis. The rotation carries single precision: the axis is normalised with
// the single-precision norm and the sine and cosine are taken in float.
// cuvec3.hpp includes this header: include that one.
#ifndef QORCU_CUMAT3_HPP
#define QORCU_CUMAT3_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cumat3 = cumatn<double, 3>;

QORCU_HD inline cumat3 cumat3_eye() { return cumatn_eye<double, 3>(); }
QORCU_HD inline cumat3 cumat3_zeros() { return cumat3(); }

QORCU_HD inline cumat3 hodge_dual(const cuvecn<double, 3>& v) { return cumatn_detail::hodge_dual(v); }
QORCU_HD inline cuvecn<double, 3> hodge_dual(const cumat3& m) { return cumatn_detail::hodge_dual(m); }

QORCU_HD inline cumat3 rotmat_from_axisangle(const cuvecn<double, 3>& axis, const double& theta)
{
    return cumatn_detail::rotmat_from_axisangle(axis, theta);
}

} // namespace qorcuda

#endif
