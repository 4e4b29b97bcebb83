// cuvec4i: four-component int vectors for host and device code; operators
// only. Division truncates toward zero; a zero divisor is the caller's
// error.
#ifndef QORCU_CUVEC4I_HPP
#define QORCU_CUVEC4I_HPP

#include "cumatn.hpp"

namespace qorcuda {

using cuvec4i = cuvecn<int, 4>;

} // namespace qorcuda

#endif
