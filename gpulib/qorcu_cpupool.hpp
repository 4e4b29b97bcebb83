// A persistent pool of CPU threads for data-parallel loops: the host
// backend's kernel launches and the CPU meshing path run on it. It is sized
// from the CPUs this process may run on (its affinity mask), created on first
// use and kept for the life of the process.
#ifndef QORCU_CPUPOOL_HPP
#define QORCU_CPUPOOL_HPP

#include <cstdint>
#include <type_traits>
#include <utility>

namespace qorcuda::util {

// CPUs in this process's affinity mask (at least 1).
int cpupool_cpucount();

// Caps the threads that take part in a loop (the caller included) at n,
// for a program that must not take every CPU. Takes effect only before the
// pool's first use: returns false, changing nothing, once the pool exists
// or when n is below 1. Call it from one thread, before any loop starts.
bool cpupool_limit(int n);

// Threads that take part in a loop: the pool's workers plus the caller.
int cpupool_size();

// Calls body(begin, end) on consecutive ranges that together cover [0, n)
// exactly once, handing out ranges of `grain` items on demand to every pool
// thread and the caller; returns when all are done. A loop started from
// inside a loop, or while another host thread's loop holds the pool, runs on
// the calling thread alone.
//
// When a call of `body` throws, no further ranges are handed out; the ranges
// already running finish, and once every thread has left the body the first
// exception is rethrown to the caller (later ones are dropped). Whatever the
// body uses therefore stays alive until all threads are done with it.
template <typename F>
void cpupool_for(int64_t n, int64_t grain, F&& body);

// As cpupool_for, but beside the pool's loops: for work that goes on while
// another host thread computes, such as formatting one block of results
// while the next is computed. Were it to take the pool as cpupool_for does,
// the next step of the computation would find it held and run on its caller
// alone. One loop of each kind may run at once, on the same workers: each
// worker takes ranges of the older loop while it has any, then of the
// other, so the two never run more threads than the pool has.
template <typename F>
void cpupool_side_for(int64_t n, int64_t grain, F&& body);

// For its scope, every loop the calling thread starts, on either pool, runs
// on that thread alone, as a loop started inside a loop does (also when the
// scope's code throws): for work that goes on beside another host thread
// whose loops must have the pool. A loop that took the pool first would
// leave that thread's next loop on its caller alone.
class cpupool_alone {
public:
    cpupool_alone();
    ~cpupool_alone();
    cpupool_alone(const cpupool_alone&) = delete;
    cpupool_alone& operator=(const cpupool_alone&) = delete;

private:
    bool was_;
};

namespace detail {
using range_fn = void (*)(void* ctx, int64_t begin, int64_t end);
void cpupool_run(int64_t n, int64_t grain, void* ctx, range_fn fn);
void cpupool_side_run(int64_t n, int64_t grain, void* ctx, range_fn fn);
} // namespace detail

template <typename F>
void cpupool_for(int64_t n, int64_t grain, F&& body)
{
    using body_t = std::remove_reference_t<F>;
    detail::cpupool_run(n, grain, const_cast<void*>(static_cast<const void*>(&body)),
                        [](void* ctx, int64_t begin, int64_t end) { (*static_cast<body_t*>(ctx))(begin, end); });
}

template <typename F>
void cpupool_side_for(int64_t n, int64_t grain, F&& body)
{
    using body_t = std::remove_reference_t<F>;
    detail::cpupool_side_run(n, grain, const_cast<void*>(static_cast<const void*>(&body)),
                             [](void* ctx, int64_t begin, int64_t end) { (*static_cast<body_t*>(ctx))(begin, end); });
}

} // namespace qorcuda::util

#endif
