// How many CPU worker threads a bulk operation over N elements should use.
#include "qorcu_cputhreading.hpp"

#include <thread>

namespace qorcuda::util {

int qorcpu_cputhreading_threadplan(int64_t N, int hwthreads)
{
    if (N <= 1024) return 1;
    int64_t n = N >> 10;
    if (n >= static_cast<int64_t>(hwthreads) - 1) n = static_cast<int64_t>(hwthreads) - 2;
    if (n <= 0) n = 1;
    if (n > 8) n = 8;
    return static_cast<int>(n);
}

int qorcpu_cputhreading_threadplan(int64_t N)
{
    return qorcpu_cputhreading_threadplan(N, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace qorcuda::util
