// cuvec3f and cumat3f: three-component vectors and 3x3 matrices in single
// precision, for host and device code. The vector of the whole application:
// points, corners, vertices, normals; an array of cuvec3f is a tightly
// packed float array (x, y, z, x, y, z, ...). The matrices and their
// functions come with this header (from cumat3f.hpp).
#ifndef QORCU_CUVEC3F_HPP
#define QORCU_CUVEC3F_HPP

#include "cumat3f.hpp"
#include "cumatn.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

using cuvec3f = cuvecn<float, 3>;

QORCU_HD inline float cuvec3f_dot(const cuvec3f& a, const cuvec3f& b) { return cuvecn_dot(a, b); }
QORCU_HD inline cuvec3f cuvec3f_cross(const cuvec3f& a, const cuvec3f& b) { return cuvecn_cross(a, b); }
QORCU_HD inline float cuvec3f_norm(const cuvec3f& a) { return cuvecn_norm(a); }
// A zero or not-a-number length gives the zero vector, so callers never
// see NaN directions from degenerate input.
QORCU_HD inline cuvec3f cuvec3f_normalize(const cuvec3f& a) { return cuvecn_normalize(a); }
// The component of a along b; onto a zero vector it is the zero vector.
QORCU_HD inline cuvec3f cuvec3f_proj(const cuvec3f& a, const cuvec3f& b) { return cuvecn_proj(a, b); }

} // namespace qorcuda

#endif
