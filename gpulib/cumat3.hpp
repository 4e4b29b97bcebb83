// cumat3: 3x3 double-precision matrices for host and device code, with the
// conversions between a cuvec3 and its skew-symmetric matrix and the
// rotation about an axis. The rotation carries single precision: the axis is
// normalised with cuvec3_normalize and the sine and cosine are taken in
// float.
#ifndef QORCU_CUMAT3_HPP
#define QORCU_CUMAT3_HPP

#include "cumatn.hpp"
#include "cuvec3.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

template <>
struct cumatn_vector<double, 3> {
    using type = cuvec3;
};

using cumat3 = cumatn<double, 3>;

QORCU_HD inline cumat3 cumat3_eye() { return cumatn_eye<double, 3>(); }
QORCU_HD inline cumat3 cumat3_zeros() { return cumat3(); }

QORCU_HD inline cumat3 hodge_dual(const cuvec3& v) { return cumatn_detail::hodge_dual<double>(v); }
QORCU_HD inline cuvec3 hodge_dual(const cumat3& m) { return cumatn_detail::hodge_dual<cuvec3>(m); }

QORCU_HD inline cumat3 rotmat_from_axisangle(const cuvec3& axis, const double& theta)
{
    return cumatn_detail::rotmat_from_unit_axis<double>(cuvec3_normalize(axis), theta);
}

} // namespace qorcuda

#endif
