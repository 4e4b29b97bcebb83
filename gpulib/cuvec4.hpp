// cuvec4 and cumat4: four-component vectors and 4x4 matrices in double
// precision, for host and device code. The norm carries single precision;
// a determinant within 1e-7 of zero makes the inverse all +inf.
#ifndef QORCU_CUVEC4_HPP
#define QORCU_CUVEC4_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec4 = cuvecn<double, 4>;
using cumat4 = cumatn<double, 4>;

QORCU_HD inline double cuvec4_dot(const cuvec4& a, const cuvec4& b) { return cuvecn_dot(a, b); }
QORCU_HD inline double cuvec4_norm(const cuvec4& a) { return cuvecn_norm(a); }
QORCU_HD inline cuvec4 cuvec4_normalize(const cuvec4& a) { return cuvecn_normalize(a); }
QORCU_HD inline cuvec4 cuvec4_proj(const cuvec4& a, const cuvec4& b) { return cuvecn_proj(a, b); }

} // namespace qorcuda

#endif
