// cuvec2f and cumat2f: two-component vectors and 2x2 matrices in single
// precision, for host and device code.
#ifndef QORCU_CUVEC2F_HPP
#define QORCU_CUVEC2F_HPP

#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec2f = cuvecn<float, 2>;
using cumat2f = cumatn<float, 2>;

QORCU_HD inline float cuvec2f_dot(const cuvec2f& a, const cuvec2f& b) { return cuvecn_dot(a, b); }
QORCU_HD inline float cuvec2f_cross(const cuvec2f& a, const cuvec2f& b) { return cuvecn_cross(a, b); }
QORCU_HD inline float cuvec2f_norm(const cuvec2f& a) { return cuvecn_norm(a); }
QORCU_HD inline cuvec2f cuvec2f_normalize(const cuvec2f& a) { return cuvecn_normalize(a); }
QORCU_HD inline cuvec2f cuvec2f_proj(const cuvec2f& a, const cuvec2f& b) { return cuvecn_proj(a, b); }

QORCU_HD inline cumat2f cumat2f_rot_from_angle(const float& theta) { return cumatn_rot_from_angle<float>(theta); }

// Placeholder self-test, does nothing.
void test_cuvec2f_1();

} // namespace qorcuda

#endif
