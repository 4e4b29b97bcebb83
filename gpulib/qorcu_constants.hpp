// Constants shared by every source of the GPU library, usable in host and
// device code. Each translation unit holds its own copy.
#ifndef QORCU_CONSTANTS_HPP
#define QORCU_CONSTANTS_HPP

#include "qorcu_platform.hpp"

namespace qorcuda {

// Return codes.
static constexpr int qorcu_success = 1;
static constexpr int qorcu_meh = 0;
static constexpr int qorcu_failure = -1;

// Conventional launch sizes for bulk kernels and CPU fills.
static constexpr int qorcu_defnblocks = 256;
static constexpr int qorcu_defnthreads = 512;
static constexpr int qorcu_defcputhreads = 8;

} // namespace qorcuda

#endif
