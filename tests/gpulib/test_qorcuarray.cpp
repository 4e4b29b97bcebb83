// cuarray: resizing on the host, the device copy and its reuse, and moves.
#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

#include "qorcuarray.hpp"

using qorcuda::cuarray;

namespace {

// Reads the device record behind a handle.
template <typename T>
void read_device_record(const cuarray<T>* dev, int* length, T** data)
{
    // Raw bytes instead of a cuarray object, because an object would run its destructor on a
    // device pointer that this copy does not own.
    alignas(cuarray<T>) unsigned char raw[sizeof(cuarray<T>)];
    // A failed assertion returns from this helper only; the caller goes on with its outputs
    // unchanged.
    ASSERT_EQ(cudaMemcpy(raw, dev, sizeof(raw), cudaMemcpyDeviceToHost), cudaSuccess);
    const cuarray<T>* rec = reinterpret_cast<const cuarray<T>*>(raw);
    *length = rec->length;
    *data = rec->data;
}

// Copies the elements, so the result stays valid after the array is resized or moved.
std::vector<float> contents(const cuarray<float>& a)
{
    return std::vector<float>(a.data, a.data + a.length);
}

struct resize_case {
    std::vector<float> start;
    int n;
    std::vector<float> expected;
};

TEST(CuarrayResize, KeepsPrefixAndZeroFills)
{
    const resize_case cases[] = {
        {{1, 2, 3}, 5, {1, 2, 3, 0, 0}},
        {{1, 2, 3}, 2, {1, 2}},
        {{1, 2, 3}, 3, {1, 2, 3}},
        {{}, 4, {0, 0, 0, 0}},
    };
    for (const resize_case& c : cases) {
        cuarray<float> a;
        // For the empty start this allocates nothing, so that case grows an array that never had a
        // buffer.
        a.resize(static_cast<int>(c.start.size()));
        for (size_t i = 0; i < c.start.size(); ++i) a.data[i] = c.start[i];
        a.resize(c.n);
        EXPECT_EQ(a.length, c.n);
        EXPECT_EQ(contents(a), c.expected);
    }
}

TEST(CuarrayResize, ZeroAndSameLength)
{
    cuarray<float> a;
    a.resize(0);  // fresh and already length 0: nothing is allocated
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);

    a.resize(3);
    // The same pointer after the second resize shows that an unchanged length keeps the buffer.
    float* before = a.data;
    a.resize(3);
    EXPECT_EQ(a.data, before);

    a.resize(0);  // from a non-empty array: a zero-length buffer remains
    EXPECT_EQ(a.length, 0);
    EXPECT_NE(a.data, nullptr);
}

TEST(CuarrayResize, NegativeSizeEmptiesThenThrows)
{
    cuarray<int> a;
    // Gives the array a buffer first, so the failing resize has something to release. Afterwards
    // length and data must agree on empty, leaving the object usable.
    a.resize(4);
    EXPECT_THROW(a.resize(-1), std::bad_array_new_length);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);
}

TEST(CuarrayDevice, NeverSizedArraySendsAnEmptyRecord)
{
    cuarray<float> a;
    cuarray<float>* dev = nullptr;
    EXPECT_EQ(a.device_send(&dev), 1);
    ASSERT_NE(dev, nullptr);
    // Both outputs start from values the record must not hold, so 0 and null can only come from
    // the device.
    int n = -1;
    float* d = reinterpret_cast<float*>(0x1);
    read_device_record(dev, &n, &d);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(d, nullptr);
    a.device_free(&dev);
    EXPECT_EQ(dev, nullptr);
    a.device_free(&dev);  // a null handle is left alone
    EXPECT_EQ(dev, nullptr);
}

TEST(CuarrayDevice, SendReusesTheBufferUntilTheLengthChanges)
{
    cuarray<float> a;
    a.resize(10);
    for (int i = 0; i < 10; ++i) a.data[i] = 1.5f * i;
    // The handle belongs to the caller, not to the array: it starts null, the first send fills it,
    // later sends reuse it, and device_free resets it.
    cuarray<float>* dev = nullptr;
    ASSERT_EQ(a.device_send(&dev), 1);
    int n = 0;
    float* first = nullptr;
    read_device_record(dev, &n, &first);
    EXPECT_EQ(n, 10);

    // Only the host contents change here. The second send must copy them again although the device
    // buffer stays the same.
    a.data[3] = 42.0f;
    ASSERT_EQ(a.device_send(&dev), 1);
    float* again = nullptr;
    read_device_record(dev, &n, &again);
    EXPECT_EQ(again, first);
    std::vector<float> back(10);
    ASSERT_EQ(cudaMemcpy(back.data(), again, 40, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, contents(a));

    // The two added elements are zero on the host and must arrive as such. The new device address
    // is not compared with the old one, since an allocator may hand out the same address again.
    a.resize(12);
    ASSERT_EQ(a.device_send(&dev), 1);
    float* resized = nullptr;
    read_device_record(dev, &n, &resized);
    EXPECT_EQ(n, 12);
    back.resize(12);
    ASSERT_EQ(cudaMemcpy(back.data(), resized, 48, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, contents(a));
    a.device_free(&dev);
}

// Moves: the buffer changes hands, the source is left empty, the target's
// old buffer is released (a leak or a double free shows under the
// sanitizers).
TEST(CuarrayMove, HandsTheBufferOverAndLeavesTheSourceEmpty)
{
    cuarray<float> a;
    a.resize(3);
    for (int i = 0; i < 3; ++i) a.data[i] = float(i + 1);
    float* buf = a.data;

    // Comparing data with the saved pointer shows that the buffer itself moved and was not copied.
    cuarray<float> b(std::move(a));
    EXPECT_EQ(b.data, buf);
    EXPECT_EQ(contents(b), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.data, nullptr);

    cuarray<float> c;
    // Gives the target a buffer of its own, which the assignment has to release before taking over
    // the one from b.
    c.resize(5);
    c = std::move(b);
    EXPECT_EQ(c.data, buf);
    EXPECT_EQ(c.length, 3);
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.data, nullptr);

    // Self-assignment by move must change nothing; releasing the target's buffer first would
    // destroy the very elements to be kept.
    cuarray<float>& same = c;
    c = std::move(same);
    EXPECT_EQ(contents(c), (std::vector<float>{1, 2, 3}));

    // Moving an empty array over a sized one empties it.
    c = std::move(a);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.data, nullptr);

    // A moved-from array is an ordinary empty one.
    a.resize(2);
    EXPECT_EQ(contents(a), (std::vector<float>{0, 0}));
}

// Fills element i with i, so both the length and the contents tell which n an array was built
// with.
cuarray<int> iota_array(int n)
{
    cuarray<int> a;
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = i;
    return a;
}

TEST(CuarrayMove, ReturnedByValueAndKeptInAVector)
{
    std::vector<cuarray<int>> arrays;
    for (int n = 0; n < 40; ++n) arrays.push_back(iota_array(n));  // reallocations move the records
    for (int n = 0; n < 40; ++n) {
        ASSERT_EQ(arrays[n].length, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(arrays[n].data[i], i) << n;
    }
    // Closing the gap moves the later arrays down onto elements that already hold buffers. The new
    // front is the array built with n = 20, whose last value is 19.
    arrays.erase(arrays.begin(), arrays.begin() + 20);
    EXPECT_EQ(arrays.front().length, 20);
    EXPECT_EQ(arrays.front().data[19], 19);
}

TEST(CuarrayMove, TheDeviceHandleServesTheNewOwner)
{
    cuarray<float> a;
    a.resize(4);
    cuarray<float>* dev = nullptr;
    ASSERT_EQ(a.device_send(&dev), 1);
    int n = 0;
    float* dbuf = nullptr;
    read_device_record(dev, &n, &dbuf);

    // The handle was filled through a, yet b must be able to send through it, update its buffer
    // and free it.
    cuarray<float> b(std::move(a));
    b.data[2] = 7.0f;
    ASSERT_EQ(b.device_send(&dev), 1);  // same length: the device buffer is reused
    float* again = nullptr;
    read_device_record(dev, &n, &again);
    EXPECT_EQ(again, dbuf);
    std::vector<float> back(4);
    ASSERT_EQ(cudaMemcpy(back.data(), again, 16, cudaMemcpyDeviceToHost), cudaSuccess);
    // Zeros from resize, except for the 7 written through b after the move.
    EXPECT_EQ(back, (std::vector<float>{0, 0, 7, 0}));
    b.device_free(&dev);
    EXPECT_EQ(dev, nullptr);
}

// The expected sum 4950 is 0 + 1 + ... + 99 = 99 * 100 / 2.
TEST(CuarraySelfTest, SumsOnTheDevice)
{
    testing::internal::CaptureStdout();
    qorcuda::test_cuarray();
    // Pushes out text still held in the stdio buffer before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "q1.length=100\nerror: res=1\nsum of array: 4950\n");
}

} // namespace
