// The CPUs this process may run on, counted by the test itself so a pool's
// size is held to the affinity mask and not to the pool's own count of it.
#ifndef QORCU_TESTS_AFFINITY_CPUS_HPP
#define QORCU_TESTS_AFFINITY_CPUS_HPP

#include <sched.h>

// CPUs in the affinity mask, or -1 when the system does not say.
inline int affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
    return CPU_COUNT(&set);
}

#endif
