// Device fills when the runtime fails under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcurandom1_dbuff.hpp"

namespace qr = qorcuda::random;
using qr::xs64ss_state;

namespace {

TEST(DbuffFillsRuntimeFailures, OneLineAFailureResultAndNoLaunchWithoutStreams)
{
    const int N = 5000;
    std::vector<int> sentinel(N, -1);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int) * N), cudaSuccess);
    cudaMemcpy(d, sentinel.data(), sizeof(int) * N, cudaMemcpyHostToDevice);

    // The stream array cannot be allocated: nothing is drawn or written.
    const xs64ss_state parent(8u);
    xs64ss_state st = parent;
    testing::internal::CaptureStdout();
    qorcu_host::fail_allocation(0);
    EXPECT_EQ(qr::dbuff_randint(d, N, 0, 10, &st), -1);
    qorcu_host::fail_allocation(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("dbuff_randf: cuda error ") + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
    EXPECT_EQ(st.s[0], parent.s[0]);
    EXPECT_EQ(st.s[1], parent.s[1]);
    std::vector<int> h(N);
    cudaMemcpy(h.data(), d, sizeof(int) * N, cudaMemcpyDeviceToHost);
    EXPECT_EQ(h, sentinel);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // An error pending when the kernel ends is reported once, with the
    // common message, and the fill reports failure.
    testing::internal::CaptureStdout();
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    EXPECT_EQ(qr::dbuff_randint(d, N, 0, 10, &st), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("dbuff_randf: cuda error ") + cudaGetErrorString(cudaErrorLaunchFailure) + "\n");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(d);
}

} // namespace
