// Bulk random fills of host buffers on up to eight CPU threads, each worker
// filling one contiguous range from a stream of its own.
//
// The parent state is advanced by the calling thread before any worker
// starts: past the n streams when n > 1 workers run, or by every draw when
// the fill runs on the calling thread alone (N <= 1024 or a small machine).
// The numbers therefore depend on the worker count, and so on the machine.
#ifndef QORCU_QORCURANDOM1_HBUFF_HPP
#define QORCU_QORCURANDOM1_HBUFF_HPP

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "qorcu_constants.hpp"
#include "qorcu_cputhreading.hpp"
#include "qorcurandom1.hpp"

namespace qorcuda::random {

// hbuff is a host pointer to N elements; a null state means the default
// state. Return 1 when every worker ran, -1 otherwise (the ranges of the
// workers that did not run keep their previous contents).
int hbuff_randf(float* hbuff, int N, xs64ss_state* state);
int hbuff_rand(double* hbuff, int N, xs64ss_state* state);
int hbuff_randnf(float* hbuff, int N, xs64ss_state* state);
int hbuff_randn(double* hbuff, int N, xs64ss_state* state);
int hbuff_randint(int* hbuff, int N, int lo, int hi, xs64ss_state* state);

// Test hook: the k-th worker thread started from now fails to start, as if
// the operating system had refused it (k = 0: the next; k < 0: none).
void hbuff_refuse_thread_start(int k);
// True when the hook says the next thread start must fail.
bool hbuff_thread_start_refused();

// Range of worker threadnum of nthreads: chunks of N / nthreads (at least
// 1), the last worker taking the remainder.
inline void rand_thread_range(int threadnum, int nthreads, int64_t N, int64_t* start, int64_t* end)
{
    int64_t chunk = N / nthreads;
    if (chunk < 1) chunk = 1;
    *start = threadnum * chunk;
    *end = *start + chunk < N ? *start + chunk : N;
    if (threadnum == nthreads - 1) *end = N;
}

template <typename V, typename T>
void rand_threadfunc1(int threadnum, int nthreads, V variate, T* buffer, int64_t N, xs64ss_state* state)
{
    int64_t start, end;
    rand_thread_range(threadnum, nthreads, N, &start, &end);
    // Draw from a local copy: the streams of all workers sit side by side
    // in one array, and updating them in place would make every draw fight
    // over the same cache line.
    xs64ss_state local = *state;
    for (int64_t i = start; i < end; ++i) buffer[i] = variate(&local);
    *state = local;
}

template <typename V, typename T>
void rand_threadfunc2(int threadnum, int nthreads, V variate, T* buffer, int64_t N, int lo, int hi, xs64ss_state* state)
{
    int64_t start, end;
    rand_thread_range(threadnum, nthreads, N, &start, &end);
    xs64ss_state local = *state;
    for (int64_t i = start; i < end; ++i) buffer[i] = variate(lo, hi, &local);
    *state = local;
}

namespace detail {

// Runs start_worker(j, &stream j) on n threads, n from the thread plan, or
// run_here(parent) on the calling thread when the plan says one. A worker
// that cannot be started (no memory for the thread object, or the system
// refuses the thread) leaves its slot empty and makes the result -1; the
// streams stay alive until every started worker has been joined.
template <typename RunHere, typename StartWorker>
int hbuff_rand_fanout(int64_t N, xs64ss_state* state, RunHere run_here, StartWorker start_worker)
{
    state = rand_state_or_global(state);
    const int n = util::qorcpu_cputhreading_threadplan(N);
    if (n <= 1) {
        run_here(state);
        return qorcu_success;
    }

    std::unique_ptr<xs64ss_state[]> streams(new (std::nothrow) xs64ss_state[n]);
    std::unique_ptr<std::thread*[]> threads(new (std::nothrow) std::thread*[n]);
    if (!streams || !threads) {
        printf("hbuff_rand_threadedexec error: could not allocate %d worker streams\n", n);
        return qorcu_failure;
    }
    for (int j = 0; j < n; ++j) {
        streams[j] = *state;
        rand_state_increment(j, &streams[j]);
    }
    rand_state_increment(n, state);

    int result = qorcu_success;
    int missing = 0;
    for (int j = 0; j < n; ++j) {
        threads[j] = nullptr;
        try {
            if (hbuff_thread_start_refused())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads[j] = start_worker(j, n, &streams[j]);
        } catch (const std::exception&) {
            threads[j] = nullptr;
        }
        if (threads[j] == nullptr) {
            result = qorcu_failure;
            ++missing;
        }
    }
    for (int j = 0; j < n; ++j) {
        if (threads[j] == nullptr) continue;
        threads[j]->join();
        delete threads[j];
        threads[j] = nullptr;
    }
    if (missing > 0) printf("hbuff_rand_threadedexec error: %d of %d worker threads could not be started\n", missing, n);
    return result;
}

} // namespace detail

// Fills buffer[0, N) with worker(j, n, variate, buffer, N, stream) on the
// planned number of threads. Returns 1 or -1.
template <typename W, typename V, typename T>
int hbuff_rand_threadedexec(W worker, V variate, T* buffer, int64_t N, xs64ss_state* state)
{
    return detail::hbuff_rand_fanout(
        N, state, [&](xs64ss_state* parent) { worker(0, 1, variate, buffer, N, parent); },
        [&](int j, int n, xs64ss_state* stream) {
            return new (std::nothrow) std::thread(worker, j, n, variate, buffer, N, stream);
        });
}

// The same, carrying the bounds lo and hi to every variate call.
template <typename W, typename V, typename T>
int hbuff_rand_threadedexec2(W worker, V variate, T* buffer, int64_t N, int lo, int hi, xs64ss_state* state)
{
    return detail::hbuff_rand_fanout(
        N, state, [&](xs64ss_state* parent) { worker(0, 1, variate, buffer, N, lo, hi, parent); },
        [&](int j, int n, xs64ss_state* stream) {
            return new (std::nothrow) std::thread(worker, j, n, variate, buffer, N, lo, hi, stream);
        });
}

} // namespace qorcuda::random

#endif
