// cuvec4f and cumat4f: four-component vectors and 4x4 matrices in single
// precision, for host and device code. The inverse compares the float
// determinant, widened to double, with +-1e-7.
#ifndef QORCU_CUVEC4F_HPP
#define QORCU_CUVEC4F_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec4f = cuvecn<float, 4>;
using cumat4f = cumatn<float, 4>;

QORCU_HD inline float cuvec4f_dot(const cuvec4f& a, const cuvec4f& b) { return cuvecn_dot(a, b); }
QORCU_HD inline float cuvec4f_norm(const cuvec4f& a) { return cuvecn_norm(a); }
QORCU_HD inline cuvec4f cuvec4f_normalize(const cuvec4f& a) { return cuvecn_normalize(a); }
QORCU_HD inline cuvec4f cuvec4f_proj(const cuvec4f& a, const cuvec4f& b) { return cuvecn_proj(a, b); }

} // namespace qorcuda

#endif
