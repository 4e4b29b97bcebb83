// Device fills of the congruential generators when the runtime fails: an
// allocation or a kernel error is reported once, under the fill's name, and
// never leaves a fill running on seeds it did not deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcurandlcg.hpp"

namespace {

std::vector<float> fetch(const float* d, int n)
{
    std::vector<float> h(n);
    EXPECT_EQ(cudaMemcpy(h.data(), d, sizeof(float) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    return h;
}

class DbuffLcgFaults : public testing::Test {
protected:
    static constexpr int n = 1000;
    void SetUp() override
    {
        ASSERT_EQ(cudaMalloc(&d, sizeof(float) * n), cudaSuccess);
        const std::vector<float> zeros(n, 0.0f);
        ASSERT_EQ(cudaMemcpy(d, zeros.data(), sizeof(float) * n, cudaMemcpyHostToDevice), cudaSuccess);
    }
    void TearDown() override
    {
        qorcu_host::fail_allocation(-1);
        cudaGetLastError();
        cudaFree(d);
    }
    float* d = nullptr;
};

TEST_F(DbuffLcgFaults, FailedSeedAllocationIsReportedAndLeavesBufferAndSeed)
{
    int seed = 15;
    int64_t seed64 = 15;
    qorcu_host::fail_allocation(0);
    testing::internal::CaptureStdout();
    qorcuda::dbuff_rand_dpr32(d, n, &seed, 2, 64);
    qorcu_host::fail_allocation(0);
    qorcuda::dbuff_rand_dpr64(d, n, &seed64, 2, 64);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("qorcu::dbuff_rand_dpr32 error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) +
                       "\nqorcu::dbuff_rand_dpr64 error: " + cudaGetErrorString(cudaErrorMemoryAllocation) + "\n");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the reported error must not be reported again";
    EXPECT_EQ(seed, 15);
    EXPECT_EQ(seed64, 15);
    const std::vector<float> h = fetch(d, n);
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](float x) { return x == 0.0f; }));
}

// An error pending when the kernel finishes is printed once; the fill has
// still written the buffer and moved the seed on.
TEST_F(DbuffLcgFaults, RuntimeErrorAfterTheLaunchIsPrintedOnce)
{
    int seed = 15;
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    testing::internal::CaptureStdout();
    qorcuda::dbuff_rand_dpr32n(d, n, &seed, 2, 64);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("qorcu::dbuff_rand_dpr32 error: ") + cudaGetErrorString(cudaErrorLaunchFailure) + "\n");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_NE(seed, 15);
    const std::vector<float> h = fetch(d, n);
    EXPECT_EQ(std::count(h.begin(), h.end(), 0.0f), 0);
}

} // namespace
