// Device buffer operations when the runtime fails under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcuarray_dops.hpp"

namespace {

TEST(DbuffReductionsRuntimeFailures, ErrorsArePrintedOnceAndTheResultIsSafe)
{
    std::vector<float> h(1000, 2.0f);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float) * h.size()), cudaSuccess);
    cudaMemcpy(d, h.data(), sizeof(float) * h.size(), cudaMemcpyHostToDevice);

    // A working buffer that cannot be allocated: no launch through null.
    testing::internal::CaptureStdout();
    qorcu_host::fail_allocation(0);
    EXPECT_EQ(qorcuda::dbuff_sum(d, 1000), 0.0f);
    qorcu_host::fail_allocation(1);
    float mn = 7, mx = 7;
    qorcuda::dbuff_minmax(d, 1000, &mn, &mx);
    qorcu_host::fail_allocation(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("qorcu::dbuff_sum error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n" +
                  "qorcu::dbuff_minmax error: " + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // An error pending at the kernel's end is reported; the result stands.
    testing::internal::CaptureStdout();
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    EXPECT_EQ(qorcuda::dbuff_sum(d, 1000), 2000.0f);
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    qorcuda::dbuff_minmax(d, 1000, &mn, &mx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("qorcu::dbuff_sum error: ") + cudaGetErrorString(cudaErrorLaunchFailure) + "\n" +
                  "qorcu::dbuff_minmax error: " + cudaGetErrorString(cudaErrorLaunchFailure) + "\n");
    EXPECT_EQ(mn, 2.0f);
    EXPECT_EQ(mx, 2.0f);
    cudaFree(d);
}

} // namespace
