// cuda_errortrap takes the pending runtime error exactly once.
#include <gtest/gtest.h>

#include <string>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcu_cudafunctions.hpp"

namespace {

QORCU_KERNEL void noop_kf() {}

TEST(CudaErrortrap, ReportsAPendingErrorOnceThenNothing)
{
    // Takes any error an earlier call left behind, so that the first trap starts with nothing
    // pending.
    cudaGetLastError();
    // The capture spans all three traps, so the exact text below also shows that the two returning
    // 0 print nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qorcuda::cuda_errortrap("before"), 0);
    qorcu_host::set_last_error(cudaErrorInvalidValue);
    EXPECT_EQ(qorcuda::cuda_errortrap("after copy"), 1);
    EXPECT_EQ(qorcuda::cuda_errortrap("again"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("after copy :") + cudaGetErrorString(cudaErrorInvalidValue) + "\n");
}

TEST(CudaErrortrap, SeesABadLaunch)
{
    // Zero blocks is an invalid configuration: the error stays pending until the trap takes it.
    qorcu_launch(noop_kf, 0, 32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qorcuda::cuda_errortrap("launch"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("launch :") + cudaGetErrorString(cudaErrorInvalidConfiguration) + "\n");
}

} // namespace
