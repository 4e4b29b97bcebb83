// Element-range operations on plain buffers: fill, converting copy, and
// the fork-join helper that spreads ranges of 5000 elements or more over
// worker threads. Each worker gets a disjoint index range; all workers are
// joined before the operation returns.
#ifndef QOR_QORBUFFEROPS_HPP
#define QOR_QORBUFFEROPS_HPP

#include <new>
#include <thread>
#include <utility>

namespace qor {

// Ranges of at least this many elements are processed on several threads.
static constexpr long qormathutil25_threadpsz = 5000;
// The most threads one range operation starts.
static constexpr int qormathutil25_maxthreads = 50;

// Runs fn(t, nt, args...) for t = 0 .. nt - 1. Below qormathutil25_threadpsz
// elements the one call (t = 0, nt = 1) runs in the calling thread;
// otherwise nt is the hardware concurrency (1 to qormathutil25_maxthreads)
// and each call gets its own thread and its own copies of the arguments.
// Returns 1, or -1 when a worker could not be started (its share is then
// not processed). If starting a thread throws, no further threads are
// started; those already running are still joined, so no thread outlives
// the call.
template <typename F, typename... Args>
int threaded_execute(F&& fn, long N, Args&&... args)
{
    if (N < qormathutil25_threadpsz) {
        fn(0, 1, args...);
        return 1;
    }

    int nthreads = static_cast<int>(std::thread::hardware_concurrency());
    if (nthreads <= 0) nthreads = 1;
    if (nthreads > qormathutil25_maxthreads) nthreads = qormathutil25_maxthreads;

    std::thread* slots[qormathutil25_maxthreads] = {};
    int result = 1;
    for (int i = 0; i < nthreads; ++i) {
        try {
            slots[i] = new (std::nothrow) std::thread(fn, i, nthreads, args...);
        } catch (...) {
            result = -1;
            break;
        }
        if (slots[i] == nullptr) result = -1;
    }

    for (int i = 0; i < nthreads; ++i) {
        if (slots[i] == nullptr) continue;
        slots[i]->join();
        delete slots[i];
        slots[i] = nullptr;
    }
    return result;
}

// Share of thread t of nt in buffer_set: indices I0 + j for j in the t-th
// slice of [0, I1 - I0); the last thread also takes the remainder.
template <typename T>
void buffer_set_tf(int t, int nt, T* buf, long I0, long I1, T val)
{
    long N = I1 - I0;
    if (N < 0) N = 0;
    long per = (nt > 0) ? N / nt : N;
    if (per == 0) per = 1;
    long start = static_cast<long>(t) * per;
    long end = (t < nt - 1) ? start + per : N;
    if (end > N) end = N;
    for (long j = start; j < end; ++j) buf[I0 + j] = val;
}

// Assigns val to buf[I0] .. buf[I1 - 1]; negative bounds count as 0 and an
// upper bound below the lower one selects nothing.
template <typename T>
int buffer_set(T* buf, long I0, long I1, T val)
{
    if (I0 < 0) I0 = 0;
    if (I1 < 0) I1 = 0;
    if (I1 < I0) I1 = I0;
    if (I1 - I0 >= qormathutil25_threadpsz) {
        return threaded_execute(buffer_set_tf<T>, I1 - I0, buf, I0, I1, val);
    }
    for (long i = I0; i < I1; ++i) buf[i] = val;
    return 1;
}

// Share of thread t of nt in buffer_cast_copy.
template <typename T1, typename T2>
void buffer_cast_copy_tf(int t, int nt, T1* dst, T2 const* src, long dstoff, long srcoff, long N)
{
    long per = (nt > 0) ? N / nt : N;
    long start = static_cast<long>(t) * per;
    if (start > N) start = N;
    long end = (t < nt - 1) ? start + per : N;
    if (end > N) end = N;
    for (long j = start; j < end; ++j) dst[dstoff + j] = T1(src[srcoff + j]);
}

// dst[dstoff + j] = T1(src[srcoff + j]) for j = 0 .. N - 1.
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, T2 const* src, long dstoff, long srcoff, long N)
{
    return threaded_execute(buffer_cast_copy_tf<T1, T2>, N, dst, src, dstoff, srcoff, N);
}

// dst[j] = T1(src[j]) for j = 0 .. N - 1.
template <typename T1, typename T2>
int buffer_cast_copy(T1* dst, T2 const* src, long N)
{
    if (N >= qormathutil25_threadpsz) {
        return threaded_execute(buffer_cast_copy_tf<T1, T2>, N, dst, src, 0L, 0L, N);
    }
    for (long j = 0; j < N; ++j) dst[j] = T1(src[j]);
    return 1;
}

// Used where an array relocates its elements. It copies: the source stays
// intact, so a failed relocation can be abandoned without losing anything.
template <typename T1, typename T2>
int buffer_cast_move(T1* dst, T2 const* src, long N)
{
    return buffer_cast_copy(dst, src, N);
}

} // namespace qor

#endif
