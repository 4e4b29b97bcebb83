// Element-range operations: the inline/threaded switch at 5000 elements,
// the partition of a range over the worker threads, offsets and clamping,
// and that threaded_execute never leaves a thread running when starting
// one fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "qorbufferops.hpp"
#include "qorstring4_class.hpp"

namespace {

// The worker count that threaded_execute is expected to choose, which depends on the machine: 1 if
// the core count is unknown (reported as 0), and 50 on a machine with 64 cores. If the library's
// limit changes, this function has to follow.
int expected_threads()
{
    int n = static_cast<int>(std::thread::hardware_concurrency());
    if (n < 1) n = 1;
    return n > 50 ? 50 : n;
}

struct callrecord {
    // Guards both containers below, as the workers add to them concurrently.
    std::mutex m;
    std::vector<std::pair<int, int> > calls;
    // A set, so a thread that made several calls counts once.
    std::set<std::thread::id> ids;
};

// The record is passed by pointer so that all workers write to the same one.
void record_tf(int t, int nt, callrecord* rec)
{
    std::lock_guard<std::mutex> lock(rec->m);
    rec->calls.push_back({t, nt});
    rec->ids.insert(std::this_thread::get_id());
}

TEST(ThreadedExecute, InlineBelowThresholdThreadsFromIt)
{
    {
        callrecord rec;
        EXPECT_EQ(qor::threaded_execute(record_tf, 4999, &rec), 1);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0], std::make_pair(0, 1));
        // Below the threshold the work runs on the calling thread itself, as share 0 of 1.
        EXPECT_EQ(*rec.ids.begin(), std::this_thread::get_id());
    }
    {
        callrecord rec;
        EXPECT_EQ(qor::threaded_execute(record_tf, 5000, &rec), 1);
        const int nt = expected_threads();
        ASSERT_EQ(int(rec.calls.size()), nt);
        std::set<int> ts;
        for (const auto& c : rec.calls) {
            EXPECT_EQ(c.second, nt);
            ts.insert(c.first);
        }
        // Distinct indices equal in number to the workers, with smallest 0 and largest nt - 1,
        // mean that each share was handed out exactly once; for 4 workers the set is {0, 1, 2, 3}.
        EXPECT_EQ(int(ts.size()), nt);
        EXPECT_EQ(*ts.begin(), 0);
        EXPECT_EQ(*ts.rbegin(), nt - 1);
        // The caller takes no share itself, even when there is only one worker.
        EXPECT_EQ(rec.ids.count(std::this_thread::get_id()), 0u);
    }
}

// Copying this worker for a new thread throws once `allowed` copies have
// been made, as a thread library out of resources would.
struct failing_worker {
    // The counters are held by pointer so that all copies of the worker add to the same ones.
    std::atomic<int>* copies;
    std::atomic<int>* finished;
    int allowed;
    failing_worker(std::atomic<int>* c, std::atomic<int>* f, int a) : copies(c), finished(f), allowed(a) {}
    failing_worker(const failing_worker& o) : copies(o.copies), finished(o.finished), allowed(o.allowed)
    {
        // fetch_add returns the count before this copy. With allowed = 1 the first copy sees 0 and
        // passes, and the second sees 1 and throws.
        if (copies->fetch_add(1) >= allowed) throw std::runtime_error("cannot start thread");
    }
    // Moves must stay free of charge. Declaring the copy constructor suppresses the implicit move,
    // and without this line a move would fall back to a counted copy.
    failing_worker(failing_worker&&) = default;
    void operator()(int, int) const
    {
        // Keeps the started worker busy while the next start fails, so a missing join cannot pass
        // by luck.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished->fetch_add(1);
    }
};

TEST(ThreadedExecute, FailedStartJoinsStartedThreads)
{
    std::atomic<int> copies{0}, finished{0};
    // With a single worker the first start has to be the one that fails, so no copy is allowed
    // then.
    failing_worker w(&copies, &finished, expected_threads() > 1 ? 1 : 0);
    EXPECT_EQ(qor::threaded_execute(w, 10000), -1);
    // Every thread that started had finished its work before the call
    // returned: none is left running.
    int started = expected_threads() > 1 ? 1 : 0;
    EXPECT_EQ(finished.load(), started);
    // Twice the worker's own sleep: a thread still running after the return would raise the count
    // within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finished.load(), started);
}

struct partcase {
    int nt;
    long N;
};

TEST(BufferWorkers, PartitionCoversRangeOnce)
{
    // Besides even and uneven splits, the cases include more threads than elements (3 over 2) and
    // an empty range.
    const partcase cases[] = {{7, 5000}, {1, 5000}, {50, 5000}, {3, 2}, {8, 0}, {16, 100003}};
    for (const partcase& c : cases) {
        const long I0 = 5;  // shares are offset by the lower bound
        std::vector<int> owner(c.N + I0, -1);
        // The shares run one after another on this thread, each writing its own index, so the
        // array shows afterwards who covered what. The -1 marks elements that no share touched.
        for (int t = 0; t < c.nt; ++t) qor::buffer_set_tf(t, c.nt, owner.data(), I0, I0 + c.N, t);
        std::vector<long> share(c.nt, 0);
        int unset = 0;
        for (long i = 0; i < I0; ++i) unset += owner[i] != -1 ? 1 : 0;
        for (long i = I0; i < I0 + c.N; ++i) {
            if (owner[i] < 0) ++unset;
            else ++share[owner[i]];
        }
        EXPECT_EQ(unset, 0) << c.nt << " threads over " << c.N;
        if (c.N >= c.nt) {
            // Contiguous shares of N / nt; the last thread takes the rest.
            long per = c.N / c.nt;
            // For 16 threads over 100003 elements the first 15 take 6250 each and the last takes
            // 6253.
            for (int t = 0; t < c.nt; ++t) EXPECT_EQ(share[t], t < c.nt - 1 ? per : c.N - per * (c.nt - 1));
            // Owners that never decrease along the range mean that each share is one unbroken
            // block.
            for (long i = I0 + 1; i < I0 + c.N; ++i) ASSERT_LE(owner[i - 1], owner[i]);
        }

        std::vector<int> src(c.N + 3), dst(c.N + 2, -1);
        for (long i = 0; i < c.N + 3; ++i) src[i] = int(i);
        // Destination offset 2 and source offset 3 differ on purpose, so swapping them would show:
        // dst[2 + j] has to receive src[3 + j], which is j + 3.
        for (int t = 0; t < c.nt; ++t) qor::buffer_cast_copy_tf(t, c.nt, dst.data(), src.data(), 2L, 3L, c.N);
        int wrong = dst[0] != -1 || dst[1] != -1;
        for (long j = 0; j < c.N; ++j) wrong += dst[2 + j] != int(j + 3);
        EXPECT_EQ(wrong, 0) << c.nt << " threads over " << c.N;
    }
}

TEST(BufferWorkers, SevenThreadsOverFiveThousand)
{
    std::vector<int> owner(5000, -1);
    for (int t = 0; t < 7; ++t) qor::buffer_set_tf(t, 7, owner.data(), 0, 5000, t);
    std::vector<int> share(7, 0);
    for (int o : owner) ++share[o];
    // 5000 / 7 is 714 truncated; six shares make 4284, which leaves 716 for the last.
    EXPECT_EQ(share, (std::vector<int>{714, 714, 714, 714, 714, 714, 716}));
}

TEST(BufferSet, ClampsAndFillsOnEitherPath)
{
    for (long n : {10L, 4999L, 5000L, 123457L}) {
        // Two spare elements on each side of the range [2, n + 2) reveal a write outside it.
        std::vector<qor::qorstring> buf(n + 4);
        EXPECT_EQ(qor::buffer_set(buf.data(), 2, n + 2, qor::qorstring("v")), 1);
        int wrong = buf[0].length != 0 || buf[1].length != 0 || buf[n + 2].length != 0 || buf[n + 3].length != 0;
        // Each element needs its own buffer, not one shared with the first; index 2 is left out
        // because it would be compared with itself.
        for (long i = 2; i < n + 2; ++i) wrong += !(buf[i] == "v") || (i != 2 && buf[i].cstring == buf[2].cstring);
        EXPECT_EQ(wrong, 0) << n;
    }
    std::vector<int> small(6, 0);
    EXPECT_EQ(qor::buffer_set(small.data(), 4, 2, 9), 1);  // reversed bounds select nothing
    // Only the lower bound is raised to 0; the upper one stays at 2, so elements 0 and 1 are set.
    EXPECT_EQ(qor::buffer_set(small.data(), -3, 2, 7), 1);  // negative bounds count as 0
    EXPECT_EQ(small, (std::vector<int>{7, 7, 0, 0, 0, 0}));
}

TEST(BufferCastCopy, ConvertsWithOffsetsOnEitherPath)
{
    for (long n : {0L, 17L, 4999L, 5000L, 70001L}) {
        std::vector<int> src(n + 7);
        for (long i = 0; i < n + 7; ++i) src[i] = int(i) - 3;
        // The source values start at -3, so -100 cannot come from a copy and marks untouched
        // elements.
        std::vector<double> dst(n + 4, -100.0);
        EXPECT_EQ(qor::buffer_cast_copy(dst.data(), src.data(), 1L, 7L, n), 1);
        int wrong = dst[0] != -100.0 || dst[n + 1] != -100.0;
        // Source offset 7 holds 7 - 3 = 4, so the first converted element is 4.0.
        for (long j = 0; j < n; ++j) wrong += dst[1 + j] != double(j + 7 - 3);
        EXPECT_EQ(wrong, 0) << n;

        std::vector<double> dst3(n + 1, -100.0);
        // The overload without offsets starts both ranges at 0, so dst3[0] is -3.0.
        EXPECT_EQ(qor::buffer_cast_copy(dst3.data(), src.data(), n), 1);
        wrong = dst3[n] != -100.0;
        for (long j = 0; j < n; ++j) wrong += dst3[j] != double(j - 3);
        EXPECT_EQ(wrong, 0) << n;
    }
}

TEST(BufferCastMove, LeavesSourceIntact)
{
    for (long n : {3L, 9000L}) {
        std::vector<qor::qorstring> src(n), dst(n);
        for (long i = 0; i < n; ++i) src[i].sprintf(16, "%ld", i);
        // The source is passed as pointer to const, so its strings cannot be emptied by the move
        // and both sides must hold the text afterwards. The lengths 3 and 9000 lie on either side
        // of the threading threshold.
        EXPECT_EQ(qor::buffer_cast_move(dst.data(), static_cast<qor::qorstring const*>(src.data()), n), 1);
        int wrong = 0;
        for (long i = 0; i < n; ++i) wrong += !(dst[i] == src[i]) || src[i].cstring == nullptr;
        EXPECT_EQ(wrong, 0) << n;
    }
}

} // namespace
