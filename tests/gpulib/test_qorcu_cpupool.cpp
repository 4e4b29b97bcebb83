// cpupool_for must cover its range exactly once, whatever the grain, and
// loops started inside a loop must still complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "qorcu_cpupool.hpp"

using qorcuda::util::cpupool_for;

namespace {

TEST(CpuPool, CoversEveryIndexOnce)
{
    const struct {
        int64_t n, grain;
    } cases[] = {{0, 1}, {1, 1}, {7, 3}, {1000, 1}, {1000, 1000}, {1000, 5000}, {100003, 64}};
    for (const auto& c : cases) {
        std::vector<int> hits(static_cast<size_t>(c.n), 0);
        std::atomic<int> bad_range{0};
        cpupool_for(c.n, c.grain, [&](int64_t b, int64_t e) {
            if (b < 0 || e > c.n || b >= e) bad_range.fetch_add(1);
            for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)] += 1;
        });
        EXPECT_EQ(bad_range.load(), 0);
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), c.n) << "n=" << c.n << " grain=" << c.grain;
    }
}

TEST(CpuPool, NestedLoopsRunInline)
{
    std::atomic<int64_t> total{0};
    cpupool_for(64, 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            cpupool_for(100, 7, [&](int64_t b2, int64_t e2) { total.fetch_add(e2 - b2); });
    });
    EXPECT_EQ(total.load(), 64 * 100);
}

TEST(CpuPool, SizedFromTheAffinityMask)
{
    EXPECT_GE(qorcuda::util::cpupool_cpucount(), 1);
    EXPECT_LE(qorcuda::util::cpupool_size(), qorcuda::util::cpupool_cpucount());
}

} // namespace

// The cap applies only before the pool exists; afterwards it changes
// nothing and says so.
TEST(CpuPool, LimitRefusedOnceThePoolRuns)
{
    cpupool_for(1000, 1, [](int64_t, int64_t) {});
    const int size = qorcuda::util::cpupool_size();
    EXPECT_FALSE(qorcuda::util::cpupool_limit(1));
    EXPECT_FALSE(qorcuda::util::cpupool_limit(0));
    EXPECT_EQ(qorcuda::util::cpupool_size(), size);
}
