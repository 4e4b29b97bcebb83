// curarray under failing device allocations: a failed send leaves no device
// copy and no leak, and a push whose new sub-array buffer cannot be had
// leaves that sub-array empty on the device, then recovers on the next push.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcurarray.hpp"

using qorcuda::curarray;

namespace {

void fill(curarray<int>* a, const std::vector<int>& lengths)
{
    a->resize(static_cast<int>(lengths.size()));
    for (int i = 0; i < a->Narrays; ++i) {
        a->resize_array(i, lengths[i]);
        for (int k = 0; k < lengths[i]; ++k) a->hostarrays[i][k] = 10 * i + k;
    }
}

TEST(CurarrayAllocation, FailedSendLeavesNoDeviceCopy)
{
    // Lengths list, two sub-array buffers, address list, record: 5 allocations.
    for (int k = 0; k < 5; ++k) {
        curarray<int> a;
        fill(&a, {2, 0, 3});
        qorcu_host::fail_allocation(k);
        testing::internal::CaptureStdout();
        EXPECT_EQ(a.device_send(), -1) << k;
        std::string out = testing::internal::GetCapturedStdout();
        qorcu_host::fail_allocation(-1);
        EXPECT_EQ(out.rfind("curarray device_send cuda error: :", 0), 0u) << k << ": " << out;
        EXPECT_EQ(a.devptr, nullptr);
        EXPECT_EQ(a.device, -1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a.devarrays[i], nullptr);
        EXPECT_EQ(a.device_send(), 1);
    }
}

TEST(CurarrayAllocation, PushWithoutBufferLeavesSubarrayEmpty)
{
    curarray<int> a;
    fill(&a, {1, 1});
    ASSERT_EQ(a.device_send(), 1);
    a.resize_array(1, 4);
    qorcu_host::fail_allocation(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(curarray_push(&a), -1);
    std::string out = testing::internal::GetCapturedStdout();
    qorcu_host::fail_allocation(-1);
    EXPECT_EQ(out.rfind("curarray_push cuda error: :", 0), 0u) << out;

    // The kernel must not see a length without a buffer.
    alignas(curarray<int>) unsigned char raw[sizeof(curarray<int>)];
    cudaMemcpy(raw, a.devptr, sizeof(raw), cudaMemcpyDeviceToHost);
    const curarray<int>* rec = reinterpret_cast<const curarray<int>*>(raw);
    int lengths[2] = {-1, -1};
    int* addrs[2] = {nullptr, nullptr};
    cudaMemcpy(lengths, rec->Narray, sizeof(lengths), cudaMemcpyDeviceToHost);
    cudaMemcpy(addrs, rec->devarrays, sizeof(addrs), cudaMemcpyDeviceToHost);
    EXPECT_EQ(lengths[0], 1);
    EXPECT_EQ(lengths[1], 0);
    EXPECT_EQ(addrs[1], nullptr);
    EXPECT_EQ(a.Narray[1], 4);  // the host keeps its state

    ASSERT_EQ(curarray_push(&a), 1);
    cudaMemcpy(lengths, rec->Narray, sizeof(lengths), cudaMemcpyDeviceToHost);
    EXPECT_EQ(lengths[1], 4);
}

} // namespace
