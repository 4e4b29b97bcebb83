// The CPU thread plan for bulk operations.
#include <gtest/gtest.h>

#include <thread>

#include "qorcu_cputhreading.hpp"

using qorcuda::util::qorcpu_cputhreading_threadplan;

namespace {

TEST(CputhreadingThreadplan, OnePer1024ElementsLeavingTwoHardwareThreadsWithinOneToEight)
{
    struct plan_case {
        long long N;
        int hw;
        int threads;
    };
    // The count is N / 1024 rounded down, capped by hw - 2 and by 8, then raised to at least 1:
    // 7168 elements on 8 hardware threads give min(7, 6, 8) = 6. The last N needs 64 bits; cut to
    // 32 it would be 0 and plan one thread.
    const plan_case cases[] = {
        {0, 16, 1},       {1024, 16, 1},     {1025, 16, 1},       {2047, 16, 1},  {2048, 8, 2},
        {2048, 3, 1},     {6144, 8, 6},      {7168, 8, 6},        {1000000, 16, 8}, {1000000, 4, 2},
        {1000000, 2, 1},  {1000000, 1, 1},   {1000000, 0, 1},     {1LL << 40, 64, 8},
    };
    for (const plan_case& c : cases)
        EXPECT_EQ(qorcpu_cputhreading_threadplan(c.N, c.hw), c.threads) << "N=" << c.N << " hw=" << c.hw;
}

TEST(CputhreadingThreadplan, UsesThisMachinesHardwareThreads)
{
    // hardware_concurrency may return 0 when the count is unknown; the hw = 0 case above covers
    // that.
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    for (long long N : {1000LL, 5000LL, 1000000LL})
        EXPECT_EQ(qorcpu_cputhreading_threadplan(N), qorcpu_cputhreading_threadplan(N, hw));
}

} // namespace
