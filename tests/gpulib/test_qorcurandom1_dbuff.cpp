// Device fills: launch geometry, the stream behind every element, the
// parent's advance, and every variate kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qorcurandom1_dbuff.hpp"

namespace qr = qorcuda::random;
using qr::xs64ss_state;

namespace {

// Device fills are compared with a reference computed on the host. check_fill runs a fill into a
// guarded buffer, rebuilds the expected values from the same parent state through
// expected_device_fill, then compares elements, guards and the final parent state by plain
// equality, with no tolerance. The tests vary the element count around block boundaries, then the
// variate kind, and end with the global state used when a null state is passed.
bool same(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

// A device buffer of n elements plus guard elements, all set to a sentinel.
template <typename T>
struct guarded_device_buffer {
    // Elements past n keep the sentinel, so a write just beyond the end shows up in back(). They
    // also keep the allocation non-empty when n is 0.
    static constexpr int guard = 8;
    T* d = nullptr;
    int n;
    T sentinel;
    guarded_device_buffer(int n_, T sentinel_) : n(n_), sentinel(sentinel_)
    {
        std::vector<T> h(n + guard, sentinel);
        EXPECT_EQ(cudaMalloc(&d, sizeof(T) * h.size()), cudaSuccess);
        cudaMemcpy(d, h.data(), sizeof(T) * h.size(), cudaMemcpyHostToDevice);
    }
    ~guarded_device_buffer() { cudaFree(d); }
    std::vector<T> back() const
    {
        std::vector<T> h(n + guard);
        cudaMemcpy(h.data(), d, sizeof(T) * h.size(), cudaMemcpyDeviceToHost);
        return h;
    }
};

// What a fill with T streams must produce: element i is draw (i div T) of
// stream (i mod T), stream j being the parent with s[0] + j, one step on.
template <typename T>
std::vector<T> expected_device_fill(xs64ss_state parent, int N, int nstreams, const std::function<T(xs64ss_state*)>& draw)
{
    std::vector<xs64ss_state> streams(nstreams, parent);
    for (int j = 0; j < nstreams; ++j) qr::rand_state_increment(j, &streams[j]);
    std::vector<T> out(N);
    // Taking i modulo nstreams visits the streams in turn and draws once from each per pass. With
    // 128 streams, element 130 is the second draw of stream 2.
    for (int64_t i = 0; i < N; ++i) out[i] = draw(&streams[i % nstreams]);
    return out;
}

xs64ss_state advanced(xs64ss_state parent, int inc)
{
    qr::rand_state_increment(inc, &parent);
    return parent;
}

template <typename T>
void check_fill(const char* what, int N, int expected_blocks, const std::function<int(T*, int, xs64ss_state*)>& fill,
                const std::function<T(xs64ss_state*)>& draw)
{
    const xs64ss_state parent(0x51ED2701u);
    xs64ss_state st = parent;
    // For the integer fill, -7 lies below the lower bound of -4 used here, so an element left
    // unwritten cannot pass for a drawn one.
    guarded_device_buffer<T> buf(N, T(-7));
    EXPECT_EQ(fill(buf.d, N, &st), 1) << what << " N=" << N;
    const int S = expected_blocks * 128;
    // The parent moves by the number of streams, not by N: even N = 0 or 1 launches one block and
    // must advance it by 128.
    EXPECT_TRUE(same(st, advanced(parent, S))) << what << " N=" << N << ": parent advanced past " << S << " streams";

    std::vector<T> got = buf.back();
    std::vector<T> want = expected_device_fill<T>(parent, N, S, draw);
    int64_t wrong = 0, first_wrong = -1;
    for (int i = 0; i < N; ++i)
        if (!(got[i] == want[i])) {
            if (first_wrong < 0) first_wrong = i;
            ++wrong;
        }
    // Guard damage is added to wrong but leaves first_wrong alone, so a failure that reports a
    // first mismatch at -1 means only the guards were overwritten.
    for (int i = N; i < N + buf.guard; ++i) wrong += !(got[i] == T(-7));
    EXPECT_EQ(wrong, 0) << what << " N=" << N << " first mismatch at " << first_wrong;
}

TEST(DbuffRandf, BlocksStreamsAndParentAdvanceAcrossBlockBoundaries)
{
    struct size_case {
        int N;
        int nblocks;
    };
    // The expected counts follow N / 131072 + 1: 131071 gives 1, while the exact multiple 131072
    // already gives 2.
    const size_case cases[] = {
        {0, 1}, {1, 1}, {128, 1}, {131071, 1}, {131072, 2}, {131073, 2}, {262144, 3}, {16777216, 129},
    };
    for (const size_case& c : cases) {
        EXPECT_EQ(qr::dbuff_rand_nblocks(c.N), c.nblocks) << "N=" << c.N;
        check_fill<float>("dbuff_randf", c.N, c.nblocks, qr::dbuff_randf, [](xs64ss_state* s) { return qr::randf(s); });
    }
    // Only the count is checked, without a buffer: 2147483647 / 131072 is 16383, plus one is
    // 16384.
    EXPECT_EQ(qr::dbuff_rand_nblocks(2147483647), 16384) << "no overflow at the largest N";
}

TEST(DbuffFills, EveryVariateKindFollowsTheSameStreamRule)
{
    // Three blocks make 384 streams, and 300001 leaves 97 over, so the last pass draws from only
    // the first 97 streams.
    const int N = 300001;  // three blocks, a ragged last stride
    check_fill<double>("dbuff_rand", N, 3, qr::dbuff_rand, [](xs64ss_state* s) { return qr::rand(s); });
    check_fill<float>("dbuff_randnf", N, 3, qr::dbuff_randnf, [](xs64ss_state* s) { return qr::randnf(s); });
    check_fill<double>("dbuff_randn", N, 3, qr::dbuff_randn, [](xs64ss_state* s) { return qr::randn(s); });
    check_fill<int>(
        "dbuff_randint", N, 3, [](int* d, int n, xs64ss_state* s) { return qr::dbuff_randint(d, n, -4, 9, s); },
        [](xs64ss_state* s) { return qr::randint(-4, 9, s); });
}

TEST(DbuffFills, RandintStaysInRangeAndConsecutiveFillsDiffer)
{
    const int N = 400000;
    xs64ss_state st(77u);
    guarded_device_buffer<int> a(N, -1), b(N, -1);
    ASSERT_EQ(qr::dbuff_randint(a.d, N, 0, 10, &st), 1);
    // Passing the same st again makes this fill start from the state the first one left behind.
    ASSERT_EQ(qr::dbuff_randint(b.d, N, 0, 10, &st), 1);
    std::vector<int> ha = a.back(), hb = b.back();
    std::vector<int> seen(10, 0);
    int outside = 0, equal = 0;
    for (int i = 0; i < N; ++i) {
        if (ha[i] < 0 || ha[i] > 9) ++outside;
        else ++seen[ha[i]];
        equal += ha[i] == hb[i];
    }
    EXPECT_EQ(outside, 0);
    for (int k = 0; k < 10; ++k) EXPECT_GT(seen[k], N / 20) << k;
    // Two independent fills over ten values agree in about N / 10 = 40000 places by chance. The
    // limit is 80000, while a repeated fill would agree in all 400000.
    EXPECT_LT(equal, N / 5) << "the second fill must not repeat the first";
}

TEST(DbuffFills, NullStateUsesAndAdvancesTheDefaultState)
{
    const xs64ss_state saved = qr::global_randstate;
    qr::rand_seed(3);
    // Taken after seeding and before the fill, because the fill advances the global state itself.
    const xs64ss_state parent = qr::global_randstate;
    guarded_device_buffer<float> buf(1000, -7.0f);
    EXPECT_EQ(qr::dbuff_randf(buf.d, 1000, nullptr), 1);
    EXPECT_TRUE(same(qr::global_randstate, advanced(parent, 128)));
    std::vector<float> got = buf.back();
    std::vector<float> want = expected_device_fill<float>(parent, 1000, 128, [](xs64ss_state* s) { return qr::randf(s); });
    // Iterating over want compares 1000 elements and leaves out the eight guards at the end of
    // got.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    qr::global_randstate = saved;
}

} // namespace
