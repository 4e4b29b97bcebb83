// cuvec2 and cumat2: two-component vectors and 2x2 matrices in double
// precision, for host and device code. The norm carries single precision:
// the sum of squares is rounded to float before the root.
#ifndef QORCU_CUVEC2_HPP
#define QORCU_CUVEC2_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec2 = cuvecn<double, 2>;
using cumat2 = cumatn<double, 2>;

QORCU_HD inline double cuvec2_dot(const cuvec2& a, const cuvec2& b) { return cuvecn_dot(a, b); }
QORCU_HD inline double cuvec2_cross(const cuvec2& a, const cuvec2& b) { return cuvecn_cross(a, b); }
QORCU_HD inline double cuvec2_norm(const cuvec2& a) { return cuvecn_norm(a); }
QORCU_HD inline cuvec2 cuvec2_normalize(const cuvec2& a) { return cuvecn_normalize(a); }
QORCU_HD inline cuvec2 cuvec2_proj(const cuvec2& a, const cuvec2& b) { return cuvecn_proj(a, b); }

// Cosine and sine of theta rounded to float, then widened.
QORCU_HD inline cumat2 cumat2_rot_from_angle(const double& theta) { return cumatn_rot_from_angle<double>(theta); }

// Placeholder self-test, does nothing.
void test_cuvec2_1();

} // namespace qorcuda

#endif
