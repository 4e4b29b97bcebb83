// Small utilities of the GPU library.
#ifndef QORCU_QORCU_UTIL_HPP
#define QORCU_QORCU_UTIL_HPP

namespace qorcuda::util {

// CPU time of the process in milliseconds, summed over all its threads:
// the process clock, not wall time, so time spent asleep or blocked does
// not count.
double time_msec();

} // namespace qorcuda::util

#endif
