// Host fills: the calling-thread path, the multi-worker path with its
// streams and ranges, the parent's advance on each, and refused workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorcurandom1_hbuff.hpp"

namespace qr = qorcuda::random;
using qr::xs64ss_state;
using qorcuda::util::qorcpu_cputhreading_threadplan;

namespace {

// Host fills are checked against a sequential replay of the same work. expected_host_fill splits
// the range and the streams for the worker count that the thread plan gives for N, and
// check_host_fill compares the buffer, a few elements past its end and the parent state. Sizes
// planned for one worker draw from the parent directly, larger ones from one stream per worker.
// The remaining tests cover value ranges, the global state and a worker that is refused, where the
// refusal setting must be reset after each fill.
bool same(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// What a host fill with n workers must produce: n = 1 draws everything from
// the parent itself; otherwise worker j fills its range in order from
// stream j. Returns the buffer and leaves the expected parent in *parent.
template <typename T>
std::vector<T> expected_host_fill(xs64ss_state* parent, int64_t N, int n, const std::function<T(xs64ss_state*)>& draw)
{
    // A negative N would turn into a huge unsigned size, so it yields an empty buffer instead.
    std::vector<T> out(N > 0 ? N : 0);
    if (n <= 1) {
        // On this path the parent advances through the draws themselves, so no stream increment
        // follows.
        for (int64_t i = 0; i < N; ++i) out[i] = draw(parent);
        return out;
    }
    for (int j = 0; j < n; ++j) {
        xs64ss_state stream = *parent;
        qr::rand_state_increment(j, &stream);
        int64_t chunk = N / n;
        // The division truncates and the last worker takes what is left. For N = 100003 and n = 4
        // the chunk is 25000, and the last range runs from 75000 to 100003, three elements longer
        // than the others.
        int64_t start = j * chunk, end = (j == n - 1) ? N : start + chunk;
        for (int64_t i = start; i < end; ++i) out[i] = draw(&stream);
    }
    // The parent moves only after the loop, since each stream is copied from its starting value.
    qr::rand_state_increment(n, parent);
    return out;
}

template <typename T>
void check_host_fill(const char* what, int N, const std::function<int(T*, int, xs64ss_state*)>& fill,
                     const std::function<T(xs64ss_state*)>& draw)
{
    // The count is asked for at run time, so the reference splits N as the plan does on the
    // machine running the test.
    const int n = qorcpu_cputhreading_threadplan(N);
    xs64ss_state want_parent(0xC0FFEEu), st(0xC0FFEEu);
    std::vector<T> want = expected_host_fill<T>(&want_parent, N, n, draw);
    std::vector<T> got(N + 4, T(-7));
    EXPECT_EQ(fill(got.data(), N, &st), 1) << what << " N=" << N;
    EXPECT_TRUE(same(st, want_parent)) << what << " N=" << N << " workers=" << n;
    int64_t wrong = 0;
    for (int i = 0; i < N; ++i) wrong += !(got[i] == want[i]);
    for (int i = N; i < N + 4; ++i) wrong += !(got[i] == T(-7));
    EXPECT_EQ(wrong, 0) << what << " N=" << N << " workers=" << n;
}

TEST(HbuffFills, CallingThreadDrawsFromTheParentItself)
{
    for (int N : {0, 1, 1024, 1025, 2047}) {
        // A size planned for several workers would no longer exercise the direct path, so the test
        // stops here rather than pass for the wrong reason.
        ASSERT_EQ(qorcpu_cputhreading_threadplan(N), 1);
        check_host_fill<float>("hbuff_randf", N, qr::hbuff_randf, [](xs64ss_state* s) { return qr::randf(s); });
    }
    // Normal variates take two steps per element.
    xs64ss_state st(1u), ref(1u);
    std::vector<float> buf(1000);
    ASSERT_EQ(qr::hbuff_randnf(buf.data(), 1000, &st), 1);
    // 1000 elements at two steps each make 2000 steps of the reference state.
    for (int i = 0; i < 2000; ++i) qr::rand_next(&ref);
    EXPECT_TRUE(same(st, ref));
}

TEST(HbuffFills, SeveralWorkersUseOneStreamEachAndTheLastTakesTheRemainder)
{
    if (qorcpu_cputhreading_threadplan(100003) < 3) GTEST_SKIP() << "needs at least 5 hardware threads";
    // The sizes mix even and uneven splits: three workers divide 3000 exactly, but 5003 leaves two
    // elements for the last one.
    for (int N : {3000, 5003, 100003, 1000000}) {
        ASSERT_GT(qorcpu_cputhreading_threadplan(N), 1) << N;
        check_host_fill<float>("hbuff_randf", N, qr::hbuff_randf, [](xs64ss_state* s) { return qr::randf(s); });
    }
    const int N = 77777;
    check_host_fill<double>("hbuff_rand", N, qr::hbuff_rand, [](xs64ss_state* s) { return qr::rand(s); });
    check_host_fill<float>("hbuff_randnf", N, qr::hbuff_randnf, [](xs64ss_state* s) { return qr::randnf(s); });
    check_host_fill<double>("hbuff_randn", N, qr::hbuff_randn, [](xs64ss_state* s) { return qr::randn(s); });
    check_host_fill<int>(
        "hbuff_randint", N, [](int* h, int n, xs64ss_state* s) { return qr::hbuff_randint(h, n, 0, 10, s); },
        [](xs64ss_state* s) { return qr::randint(0, 10, s); });
}

TEST(HbuffFills, RandintValuesOnBothPaths)
{
    for (int N : {1000, 500000}) {
        xs64ss_state st(2u);
        // Elements that are never written stay at -1 and are counted as outside.
        std::vector<int> buf(N, -1);
        ASSERT_EQ(qr::hbuff_randint(buf.data(), N, 0, 10, &st), 1);
        std::vector<int> seen(10, 0);
        int outside = 0;
        for (int x : buf) {
            if (x < 0 || x > 9) ++outside;
            else ++seen[x];
        }
        EXPECT_EQ(outside, 0) << N;
        // Each value is expected about N / 10 times, so the bound is half of that: 50 for N = 1000
        // and 25000 for N = 500000.
        for (int k = 0; k < 10; ++k) EXPECT_GT(seen[k], N / 20) << "N=" << N << " value " << k;
    }
}

TEST(HbuffFills, NullStateUsesTheDefaultState)
{
    const xs64ss_state saved = qr::global_randstate;
    qr::rand_seed(5);
    std::vector<float> a(500), b(500);
    ASSERT_EQ(qr::hbuff_randf(a.data(), 500, nullptr), 1);
    // The comparison relies on rand_seed(5) and a state constructed from 5 starting the same
    // sequence.
    xs64ss_state mine(5u);
    ASSERT_EQ(qr::hbuff_randf(b.data(), 500, &mine), 1);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(same(qr::global_randstate, mine));
    qr::global_randstate = saved;
}

TEST(HbuffFills, RefusedWorkerLeavesItsRangeAndFailsTheFill)
{
    const int N = 100003;
    const int n = qorcpu_cputhreading_threadplan(N);
    // At least three workers keep 0, 1 and n - 1 distinct, covering the first range, an inner one
    // and the last with its remainder.
    if (n < 3) GTEST_SKIP() << "needs at least 5 hardware threads";
    xs64ss_state want_parent(9u);
    std::vector<float> want =
        expected_host_fill<float>(&want_parent, N, n, [](xs64ss_state* s) { return qr::randf(s); });

    for (int refused : {0, 1, n - 1}) {
        xs64ss_state st(9u);
        std::vector<float> got(N, -7.0f);
        testing::internal::CaptureStdout();
        qr::hbuff_refuse_thread_start(refused);
        EXPECT_EQ(qr::hbuff_randf(got.data(), N, &st), -1);
        // Passing -1 switches the refusal off again, so later fills start all their workers.
        qr::hbuff_refuse_thread_start(-1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "hbuff_rand_threadedexec error: 1 of " + std::to_string(n) + " worker threads could not be started\n");
        // The parent advances by all n streams even though one worker did not run.
        EXPECT_TRUE(same(st, want_parent));

        const int64_t chunk = N / n;
        // These bounds must repeat the split in expected_host_fill, or the wrong elements would be
        // expected to stay untouched.
        const int64_t start = refused * chunk, end = refused == n - 1 ? N : start + chunk;
        int64_t wrong = 0;
        for (int64_t i = 0; i < N; ++i) {
            const bool in_refused = i >= start && i < end;
            // Inside the refused range the fill value must survive. Elsewhere the reference must
            // match, which shows that the other workers kept their own streams and ranges.
            wrong += in_refused ? got[i] != -7.0f : got[i] != want[i];
        }
        EXPECT_EQ(wrong, 0) << "refused worker " << refused;
    }
}

} // namespace
