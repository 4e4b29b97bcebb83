// cuvec2i: two-component int vectors for host and device code; operators
// only. Division truncates toward zero; a zero divisor is the caller's
// error.
#ifndef QORCU_CUVEC2I_HPP
#define QORCU_CUVEC2I_HPP

#include "cumatn.hpp"

namespace qorcuda {

using cuvec2i = cuvecn<int, 2>;

} // namespace qorcuda

#endif
