// time_msec counts the process's CPU time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qorcu_util.hpp"

namespace {

TEST(TimeMsec, AdvancesWithWorkButNotWithSleep)
{
    const double t0 = qorcuda::util::time_msec();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double t1 = qorcuda::util::time_msec();
    // A wall clock would have advanced by at least 200 here.
    EXPECT_LT(t1 - t0, 100.0) << "sleeping burns no CPU time";

    // volatile keeps the compiler from dropping the additions.
    volatile double sink = 0;
    // The 20 second wall limit ends the loop if the CPU clock stands still, so the test fails
    // instead of hanging.
    const auto wall0 = std::chrono::steady_clock::now();
    while (qorcuda::util::time_msec() - t1 < 5.0 &&
           std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(20))
        for (int i = 0; i < 100000; ++i) sink = sink + 1.0;
    EXPECT_GE(qorcuda::util::time_msec() - t1, 5.0);
}

} // namespace
