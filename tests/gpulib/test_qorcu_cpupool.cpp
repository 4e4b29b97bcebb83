// cpupool_for must cover its range exactly once, whatever the grain, and
// loops started inside a loop must still complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qorcu_cpupool.hpp"

#include "gpulib/affinity_cpus.hpp"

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

// A writer's loop on the side pool, still running, must not leave the
// computation's next loop to run on its caller alone.
TEST(CpuPool, SideLoopLeavesThePoolToTheLoopBesideIt)
{
    // Only the machine may excuse a pool of one thread, not the pool itself.
    if (affinity_cpus() < 2) GTEST_SKIP() << "one CPU in the affinity mask";
    std::atomic<bool> side_running{false}, release{false};
    std::thread writer([&] {
        qorcuda::util::cpupool_side_for(2, 1, [&](int64_t, int64_t) {
            side_running = true;
            while (!release.load()) std::this_thread::yield();
        });
    });
    while (!side_running.load()) std::this_thread::yield();
    std::mutex m;
    std::set<std::thread::id> threads;
    cpupool_for(1000, 1, [&](int64_t, int64_t) {
        {
            std::lock_guard<std::mutex> lk(m);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    release = true;
    writer.join();
    EXPECT_GT(threads.size(), 1u);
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

// A throwing body: the caller gets the exception only after every range that
// started has ended, no range runs twice, and the pool serves the next loop.
TEST(CpuPool, ExceptionReachesTheCallerAfterAllRangesEnd)
{
    const struct {
        int64_t n, grain, throw_at;
        bool nested;  // the loop runs inside another loop, on one thread
    } cases[] = {{5000, 1, 0, false}, {5000, 7, 2500, false}, {5000, 1, 4999, false},
                 {10, 100, 3, false}, {300, 1, 150, true}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(c.n));
        std::atomic<int> started{0}, ended{0};
        int ended_at_catch = -1, started_at_catch = -2;
        std::string what;
        auto loop = [&] {
            cpupool_for(c.n, c.grain, [&](int64_t b, int64_t e) {
                started.fetch_add(1);
                for (int64_t i = b; i < e; ++i) {
                    runs[static_cast<size_t>(i)].fetch_add(1);
                    if (i == c.throw_at) {
                        ended.fetch_add(1);
                        throw std::runtime_error("item " + std::to_string(i));
                    }
                }
                // Slow ranges: a caller that rethrew early would see them running.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ended.fetch_add(1);
            });
        };
        try {
            if (c.nested)
                cpupool_for(2, 2, [&](int64_t, int64_t) { loop(); });
            else
                loop();
        } catch (const std::runtime_error& e) {
            what = e.what();
            ended_at_catch = ended.load();
            started_at_catch = started.load();
        }
        EXPECT_EQ(what, "item " + std::to_string(c.throw_at)) << c.n << "/" << c.grain;
        EXPECT_EQ(ended_at_catch, started_at_catch) << "a range was still running when the caller went on";
        int twice = 0;
        for (auto& r : runs) twice += r.load() > 1;
        EXPECT_EQ(twice, 0);

        std::atomic<int64_t> covered{0};
        cpupool_for(c.n, c.grain, [&](int64_t b, int64_t e) { covered.fetch_add(e - b); });
        EXPECT_EQ(covered.load(), c.n) << "the pool works after a throwing loop";
    }
}

// Nothing caps the pool in the test process: one thread per CPU of the
// affinity mask, the caller among them.
TEST(CpuPool, SizedFromTheAffinityMask)
{
    const int cpus = affinity_cpus();
    ASSERT_GT(cpus, 0) << "sched_getaffinity failed";
    EXPECT_EQ(qorcuda::util::cpupool_cpucount(), cpus);
    EXPECT_EQ(qorcuda::util::cpupool_size(), cpus);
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
