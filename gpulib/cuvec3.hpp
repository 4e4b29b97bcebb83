// cuvec3 and cumat3: three-component vectors and 3x3 matrices in double
// precision, for host and device code. The norm carries single precision:
// the sum of squares is rounded to float before the root, so lengths whose
// square leaves the float range come out as +inf or 0. The matrices and
// their functions come with this header (from cumat3.hpp).
#ifndef QORCU_CUVEC3_HPP
#define QORCU_CUVEC3_HPP

#include "cumat3.hpp"
#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec3 = cuvecn<double, 3>;

QORCU_HD inline double cuvec3_dot(const cuvec3& a, const cuvec3& b) { return cuvecn_dot(a, b); }
QORCU_HD inline cuvec3 cuvec3_cross(const cuvec3& a, const cuvec3& b) { return cuvecn_cross(a, b); }
QORCU_HD inline double cuvec3_norm(const cuvec3& a) { return cuvecn_norm(a); }
QORCU_HD inline cuvec3 cuvec3_normalize(const cuvec3& a) { return cuvecn_normalize(a); }
QORCU_HD inline cuvec3 cuvec3_proj(const cuvec3& a, const cuvec3& b) { return cuvecn_proj(a, b); }

} // namespace qorcuda

#endif
