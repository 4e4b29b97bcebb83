// cuarray's device-send failures: each allocation that can fail is made to
// fail, and the handle must be left null with nothing to free.
#include <gtest/gtest.h>

// Uses the host stand-in of the runtime directly (its fault hooks).
#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "qorcuarray.hpp"

using qorcuda::cuarray;

namespace {

struct send_failure {
    int sized;           // elements in the host array, -1 for never sized
    int failing_alloc;   // which allocation of the send fails
    int expected;
};

TEST(CuarrayDeviceFailures, ResultCodesAndCleanHandle)
{
    const send_failure cases[] = {
        {5, 0, -1},   // the device record
        {5, 1, -2},   // the element buffer
        {-1, 0, -4},  // the record of a never-sized array
    };
    for (const send_failure& c : cases) {
        cuarray<float> a;
        if (c.sized >= 0) a.resize(c.sized);
        cuarray<float>* dev = nullptr;
        qorcu_host::fail_allocation(c.failing_alloc);
        EXPECT_EQ(a.device_send(&dev), c.expected);
        qorcu_host::fail_allocation(-1);
        cudaGetLastError();
        EXPECT_EQ(dev, nullptr);
        a.device_free(&dev);  // must not touch anything
        EXPECT_EQ(a.device_send(&dev), 1) << "the array can be sent again";
        a.device_free(&dev);
    }
}

TEST(CuarrayDeviceFailures, ResendAfterLengthChangeFailingLeavesNoStaleHandle)
{
    cuarray<int> a;
    a.resize(3);
    cuarray<int>* dev = nullptr;
    ASSERT_EQ(a.device_send(&dev), 1);
    a.resize(7);
    qorcu_host::fail_allocation(1);
    EXPECT_EQ(a.device_send(&dev), -2);
    qorcu_host::fail_allocation(-1);
    cudaGetLastError();
    EXPECT_EQ(dev, nullptr);
}

} // namespace
