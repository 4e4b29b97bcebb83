// Checks of the GPU runtime's error state.
#ifndef QORCU_QORCU_CUDAFUNCTIONS_HPP
#define QORCU_QORCU_CUDAFUNCTIONS_HPP

#include "qorcu_platform.hpp"

namespace qorcuda {

// Takes and clears the runtime's last error. Returns 0 when there was none;
// otherwise prints "<msg> :<error text>" and returns 1.
int cuda_errortrap(const char* msg);

} // namespace qorcuda

#endif
