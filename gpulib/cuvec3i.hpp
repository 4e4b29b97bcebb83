// cuvec3i: three-component int vectors for host and device code; operators
// only, no dot, cross or norm. Division truncates toward zero; a zero
// divisor is the caller's error.
#ifndef QORCU_CUVEC3I_HPP
#define QORCU_CUVEC3I_HPP

#include "cumatn.hpp"

namespace qorcuda {

using cuvec3i = cuvecn<int, 3>;

} // namespace qorcuda

#endif
