// How many CPU worker threads a bulk operation over N elements should use.
#ifndef QORCU_QORCU_CPUTHREADING_HPP
#define QORCU_QORCU_CPUTHREADING_HPP

#include <cstdint>

namespace qorcuda::util {

// One thread up to 1024 elements; above that one thread per 1024 elements,
// leaving two hardware threads free, within 1..8.
int qorcpu_cputhreading_threadplan(int64_t N);

// The same plan for a machine with `hwthreads` hardware threads.
int qorcpu_cputhreading_threadplan(int64_t N, int hwthreads);

} // namespace qorcuda::util

#endif
