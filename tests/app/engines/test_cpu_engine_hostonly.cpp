// Allocations that fail inside the CPU engine's parallel loops: each run
// fails with its one line and leaves the bag as it was, whichever thread hit
// the failure, and nothing crashes or outlives the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

// Scalar new for the whole test program, able to refuse one request: once
// armed with n, the n-th request of at least 64 bytes from then on throws,
// on whatever thread makes it.
namespace {
std::atomic<long> refuse_countdown{0};  // 0: refuse none
std::atomic<bool> refused{false};
std::atomic<bool> refused_off_caller{false};
std::thread::id caller_thread;
} // namespace

void* operator new(std::size_t n)
{
    if (n >= 64 && refuse_countdown.load(std::memory_order_relaxed) > 0 && refuse_countdown.fetch_sub(1) == 1) {
        refused = true;
        if (std::this_thread::get_id() != caller_thread) refused_off_caller = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(CpuEngineFaults, RefusedAllocationInALoopFailsTheRunCleanly)
{
    const marchingtet_pars p = testgrid::bulb_grid(40);
    bagoftriangles reference;
    ASSERT_EQ(mt_mode_mesh(p, &reference, 32, 256, 0, mt_engine::cpu), 1);
    const std::string mesh_line = "marchingtets_gpu error: failed to allocate the triangle buffer";
    const std::string count_line = "marchingtets_gpu error: failed to allocate counting buffers\n";
    caller_thread = std::this_thread::get_id();
    bool any_off_caller = false;
    for (long nth : {1L, 2L, 5L, 20L, 100L, 400L, 2000L}) {
        for (int mode = 1; mode <= 3; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", request " + std::to_string(nth));
            bagoftriangles bag;
            bag.tris.resize(9);
            bag.tris.data[0] = 5.0f;
            float area = 0.0f;
            refused = false;
            refused_off_caller = false;
            testing::internal::CaptureStderr();
            refuse_countdown = nth;
            const long result = mode == 1   ? (mt_mode_mesh(p, &bag, 32, 256, 0, mt_engine::cpu) ? 1 : -1)
                                : mode == 2 ? mt_mode_count(p, 32, 256, 0, mt_engine::cpu)
                                            : (mt_mode_area(p, 32, 256, area, mt_engine::cpu) ? 1 : -1);
            refuse_countdown = 0;
            const std::string out = testing::internal::GetCapturedStderr();
            if (!refused) {
                // The run made fewer requests than that: it must have worked.
                EXPECT_NE(result, -1);
                EXPECT_EQ(out, "");
                continue;
            }
            any_off_caller = any_off_caller || refused_off_caller;
            EXPECT_EQ(result, -1);
            if (mode == 1) {
                EXPECT_EQ(out.compare(0, mesh_line.size(), mesh_line), 0) << out;
                EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
                EXPECT_EQ(bag.tris.length, 9);
                EXPECT_EQ(bag.tris.data[0], 5.0f);
            } else {
                EXPECT_EQ(out, count_line);
            }
        }
    }
    EXPECT_TRUE(any_off_caller) << "no request was refused on a pool thread";

    // The engine is unharmed: the next run gives the same mesh.
    bagoftriangles again;
    ASSERT_EQ(mt_mode_mesh(p, &again, 32, 256, 0, mt_engine::cpu), 1);
    ASSERT_EQ(again.tris.length, reference.tris.length);
    EXPECT_EQ(std::memcmp(again.tris.data, reference.tris.data, sizeof(float) * reference.tris.length), 0);
}

} // namespace
