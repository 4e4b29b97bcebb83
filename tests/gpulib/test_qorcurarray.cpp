// curarray: the device copy mirrors lengths and contents, push reallocates
// only the sub-arrays whose length changed, pull brings device contents
// and lengths back, and a kernel writes through the device record. Push and
// pull refuse a missing or outdated device copy; delete is idempotent.
// Moves hand the host record and the device copy over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qorcurarray.hpp"

using qorcuda::curarray;

namespace {

class Curarray : public testing::Test {
protected:
    void SetUp() override
    {
        const char* why = nullptr;
        if (qorcu_backend_has_gpu && !qorcu_gpu_usable(&why)) GTEST_SKIP() << why;
        cudaGetLastError();
    }
    void TearDown() override { EXPECT_EQ(cudaGetLastError(), cudaSuccess); }
};

// What the device copy holds, read back through the runtime.
struct device_view {
    int device = -2;
    int Narrays = -1;
    bool hostonly_fields_null = false;
    std::vector<int> lengths;
    std::vector<int*> addrs;
    std::vector<std::vector<int>> contents;
};

device_view read_device(const curarray<int>& a)
{
    device_view v;
    alignas(curarray<int>) unsigned char raw[sizeof(curarray<int>)];
    EXPECT_EQ(cudaMemcpy(raw, a.devptr, sizeof(raw), cudaMemcpyDeviceToHost), cudaSuccess);
    const curarray<int>* rec = reinterpret_cast<const curarray<int>*>(raw);
    v.device = rec->device;
    v.Narrays = rec->Narrays;
    v.hostonly_fields_null = rec->devptr == nullptr && rec->hostarrays == nullptr;
    v.lengths.resize(rec->Narrays);
    v.addrs.resize(rec->Narrays);
    cudaMemcpy(v.lengths.data(), rec->Narray, sizeof(int) * v.lengths.size(), cudaMemcpyDeviceToHost);
    cudaMemcpy(v.addrs.data(), rec->devarrays, sizeof(int*) * v.addrs.size(), cudaMemcpyDeviceToHost);
    for (int i = 0; i < rec->Narrays; ++i) {
        std::vector<int> c(v.lengths[i]);
        if (!c.empty()) cudaMemcpy(c.data(), v.addrs[i], sizeof(int) * c.size(), cudaMemcpyDeviceToHost);
        v.contents.push_back(c);
    }
    return v;
}

std::vector<int> host_sub(const curarray<int>& a, int i)
{
    if (a.hostarrays[i] == nullptr) return {};
    return std::vector<int>(a.hostarrays[i], a.hostarrays[i] + a.Narray[i]);
}

// Sub-array i gets lengths[i] elements valued base + 10 * i + k.
void fill(curarray<int>* a, const std::vector<int>& lengths, int base)
{
    ASSERT_EQ(a->resize(static_cast<int>(lengths.size())), 1);
    for (int i = 0; i < a->Narrays; ++i) {
        ASSERT_EQ(a->resize_array(i, lengths[i]), 1);
        for (int k = 0; k < lengths[i]; ++k) a->hostarrays[i][k] = base + 10 * i + k;
    }
}

TEST_F(Curarray, SendMirrorsLengthsAndContents)
{
    curarray<int> a;
    fill(&a, {3, 0, 1, 2}, 100);
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(a.device, 0);
    ASSERT_NE(a.devptr, nullptr);

    device_view v = read_device(a);
    EXPECT_EQ(v.device, 0);
    EXPECT_EQ(v.Narrays, 4);
    EXPECT_TRUE(v.hostonly_fields_null);
    EXPECT_EQ(v.lengths, (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(v.addrs, std::vector<int*>(a.devarrays, a.devarrays + 4));  // host list equals device list
    EXPECT_EQ(v.addrs[1], nullptr);
    EXPECT_EQ(v.contents[0], (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(v.contents[3], (std::vector<int>{130, 131}));

    // Sending again replaces the copy with one of the current host state.
    a.hostarrays[0][0] = -7;
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(read_device(a).contents[0], (std::vector<int>{-7, 101, 102}));

    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, 0);  // the caller's device is restored
}

TEST_F(Curarray, SendOfAnEmptyArray)
{
    curarray<int> a;
    ASSERT_EQ(a.device_send(), 1);
    ASSERT_NE(a.devptr, nullptr);
    EXPECT_EQ(read_device(a).Narrays, 0);
    EXPECT_EQ(curarray_push(&a), 1);
    EXPECT_EQ(curarray_pull(&a), 1);
}

TEST_F(Curarray, PushReallocatesOnlyChangedSubarrays)
{
    curarray<int> a;
    fill(&a, {2, 2, 2, 2}, 0);
    ASSERT_EQ(a.device_send(), 1);
    std::vector<int*> before(a.devarrays, a.devarrays + 4);

    a.resize_array(1, 5);  // grows
    a.resize_array(2, 0);  // emptied
    a.hostarrays[0][1] = 77;  // same length, new contents
    for (int k = 2; k < 5; ++k) a.hostarrays[1][k] = 50 + k;
    ASSERT_EQ(curarray_push(&a), 1);

    device_view v = read_device(a);
    EXPECT_EQ(v.lengths, (std::vector<int>{2, 5, 0, 2}));
    EXPECT_EQ(v.addrs, std::vector<int*>(a.devarrays, a.devarrays + 4));
    EXPECT_EQ(v.addrs[0], before[0]);
    EXPECT_EQ(v.addrs[3], before[3]);
    EXPECT_EQ(v.addrs[2], nullptr);
    EXPECT_NE(v.addrs[1], nullptr);
    EXPECT_EQ(v.contents[0], (std::vector<int>{0, 77}));
    EXPECT_EQ(v.contents[1], (std::vector<int>{10, 11, 52, 53, 54}));
    EXPECT_EQ(v.contents[3], (std::vector<int>{30, 31}));
}

struct launchcase {
    int nblocks;
    int nthreads;
};

// Lengths 0..4 pushed, element k of each sub-array set to k by the kernel,
// pulled back; over launch shapes that leave threads idle or make each
// thread handle several sub-arrays.
TEST_F(Curarray, KernelRoundTrip)
{
    const launchcase cases[] = {{1, 1}, {2, 3}, {128, 1}, {1, 64}};
    for (const launchcase& c : cases) {
        curarray<int> a;
        a.resize(5);
        ASSERT_EQ(a.device_send(), 1);
        for (int i = 0; i < 5; ++i) {
            a.resize_array(i, i);
            for (int k = 0; k < i; ++k) a.hostarrays[i][k] = -1;
        }
        ASSERT_EQ(curarray_push(&a), 1);
        qorcu_launch(qorcuda::test_qorcurarray1_kf1, c.nblocks, c.nthreads, a.devptr);
        cudaDeviceSynchronize();
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        ASSERT_EQ(curarray_pull(&a), 1);
        EXPECT_EQ(a.hostarrays[0], nullptr);
        EXPECT_EQ(a.Narray[0], 0);
        for (int i = 1; i < 5; ++i) {
            std::vector<int> expected;
            for (int k = 0; k < i; ++k) expected.push_back(k);
            EXPECT_EQ(host_sub(a, i), expected) << c.nblocks << "x" << c.nthreads << " sub-array " << i;
        }
    }
}

TEST_F(Curarray, PullRestoresDeviceState)
{
    curarray<int> a;
    fill(&a, {3, 1}, 0);
    ASSERT_EQ(a.device_send(), 1);

    // Unchanged lengths: buffers stay in place, contents come back.
    int* buf0 = a.hostarrays[0];
    a.hostarrays[0][2] = 999;
    ASSERT_EQ(curarray_pull(&a), 1);
    EXPECT_EQ(a.hostarrays[0], buf0);
    EXPECT_EQ(host_sub(a, 0), (std::vector<int>{0, 1, 2}));

    // Host lengths changed without a push: the device lengths win.
    a.resize_array(0, 7);
    a.resize_array(1, 0);
    ASSERT_EQ(curarray_pull(&a), 1);
    EXPECT_EQ(host_sub(a, 0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(host_sub(a, 1), (std::vector<int>{10}));
}

TEST_F(Curarray, PushAndPullRefuseMissingOrOutdatedCopy)
{
    curarray<int> a;
    fill(&a, {2, 2}, 0);
    EXPECT_EQ(curarray_push(&a), -1);  // never sent
    EXPECT_EQ(curarray_pull(&a), -1);
    EXPECT_EQ(curarray_push(static_cast<curarray<int>*>(nullptr)), -1);
    EXPECT_EQ(curarray_pull(static_cast<curarray<int>*>(nullptr)), -1);
    EXPECT_EQ(host_sub(a, 1), (std::vector<int>{10, 11}));

    ASSERT_EQ(a.device_send(), 1);
    ASSERT_EQ(a.resize(3), 1);
    a.resize_array(2, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(curarray_push(&a), -1);
    EXPECT_EQ(curarray_pull(&a), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("curarray_push error: the device copy has 2 sub-arrays, the host 3"), std::string::npos) << out;
    EXPECT_NE(out.find("curarray_pull error:"), std::string::npos) << out;
    EXPECT_EQ(read_device(a).Narrays, 2);
    EXPECT_EQ(host_sub(a, 2), (std::vector<int>{0, 0, 0, 0}));

    // Shrinking drops host sub-arrays whose device buffers the device copy
    // still lists; delete releases them from there (checked by the
    // sanitizer build) and a fresh send works again.
    ASSERT_EQ(a.resize(1), 1);
    EXPECT_EQ(curarray_device_delete(&a), 1);
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(curarray_push(&a), 1);
    EXPECT_EQ(read_device(a).contents[0], (std::vector<int>{0, 1}));
}

TEST_F(Curarray, DeleteTwiceDoesNothingTheSecondTime)
{
    curarray<int> a;
    fill(&a, {1, 2}, 0);
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(curarray_device_delete(&a), 1);
    EXPECT_EQ(a.devptr, nullptr);
    EXPECT_EQ(a.device, -1);
    EXPECT_EQ(a.devarrays[0], nullptr);
    EXPECT_EQ(a.devarrays[1], nullptr);
    EXPECT_EQ(curarray_device_delete(&a), 0);
    EXPECT_EQ(a.devptr, nullptr);
    EXPECT_EQ(host_sub(a, 1), (std::vector<int>{10, 11}));  // host side untouched
    EXPECT_EQ(curarray_push(&a), -1);
}

TEST_F(Curarray, UnreachableDeviceIsReported)
{
    curarray<int> a;
    fill(&a, {1}, 0);
    ASSERT_EQ(a.device_send(), 1);
    a.device = 7;  // not a device of this machine
    testing::internal::CaptureStdout();
    EXPECT_EQ(curarray_push(&a), -1);
    EXPECT_EQ(curarray_pull(&a), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("curarray_push cuda error: :"), std::string::npos) << out;
    EXPECT_NE(out.find("dbg1 :"), std::string::npos) << out;
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, 0);
    a.device = 0;
}

bool is_empty(const curarray<int>& a)
{
    return a.device == -1 && a.devptr == nullptr && a.Narrays == 0 && a.Narray == nullptr &&
           a.hostarrays == nullptr && a.devarrays == nullptr;
}

// The source of a move is left as constructed; the target owns the host
// sub-arrays and the device copy, releasing what it owned before. A leak or
// a second release shows under the sanitizers.
TEST_F(Curarray, MoveHandsOverTheHostRecordAndTheDeviceCopy)
{
    curarray<int> a;
    fill(&a, {3, 0, 1, 2}, 100);
    ASSERT_EQ(a.device_send(), 1);
    curarray<int>* devptr = a.devptr;
    int** hostarrays = a.hostarrays;

    curarray<int> b(std::move(a));
    EXPECT_TRUE(is_empty(a));
    EXPECT_EQ(b.devptr, devptr);
    EXPECT_EQ(b.hostarrays, hostarrays);
    EXPECT_EQ(b.device, 0);
    EXPECT_EQ(b.Narrays, 4);

    // The device copy goes on serving the new owner.
    b.hostarrays[2][0] = -5;
    ASSERT_EQ(curarray_push(&b), 1);
    EXPECT_EQ(read_device(b).contents[2], (std::vector<int>{-5}));

    // Over a record with a device copy of its own.
    curarray<int> c;
    fill(&c, {1, 1}, 0);
    ASSERT_EQ(c.device_send(), 1);
    c = std::move(b);
    EXPECT_TRUE(is_empty(b));
    EXPECT_EQ(c.devptr, devptr);
    ASSERT_EQ(curarray_pull(&c), 1);
    EXPECT_EQ(host_sub(c, 0), (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(host_sub(c, 2), (std::vector<int>{-5}));

    curarray<int>& same = c;
    c = std::move(same);
    EXPECT_EQ(c.devptr, devptr);
    EXPECT_EQ(read_device(c).lengths, (std::vector<int>{3, 0, 1, 2}));

    // A moved-from record is an ordinary empty one.
    fill(&a, {2}, 7);
    ASSERT_EQ(a.device_send(), 1);
    EXPECT_EQ(read_device(a).contents[0], (std::vector<int>{7, 8}));
}

curarray<int> sent_array(int n)
{
    curarray<int> a;
    std::vector<int> lengths(n);
    for (int i = 0; i < n; ++i) lengths[i] = i % 3;
    fill(&a, lengths, n);
    EXPECT_EQ(a.device_send(), 1);
    return a;
}

TEST_F(Curarray, ReturnedByValueAndKeptInAVector)
{
    std::vector<curarray<int>> arrays;
    for (int n = 1; n <= 12; ++n) arrays.push_back(sent_array(n));  // reallocations move the records
    for (int n = 1; n <= 12; ++n) {
        const curarray<int>& a = arrays[n - 1];
        ASSERT_EQ(a.Narrays, n);
        const device_view v = read_device(a);
        ASSERT_EQ(v.Narrays, n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(v.contents[i], host_sub(a, i)) << n << " sub-array " << i;
    }
    arrays.erase(arrays.begin(), arrays.begin() + 6);
    EXPECT_EQ(arrays.front().Narrays, 7);
}

TEST(CurarrayHost, ResizeKeepsPrefixAndZeroFills)
{
    curarray<int> a;
    ASSERT_EQ(a.resize(2), 1);
    EXPECT_EQ(a.Narray[0], 0);
    EXPECT_EQ(a.hostarrays[1], nullptr);
    ASSERT_EQ(a.resize_array(0, 3), 1);
    for (int k = 0; k < 3; ++k) a.hostarrays[0][k] = k + 1;
    ASSERT_EQ(a.resize_array(0, 5), 1);
    EXPECT_EQ(host_sub(a, 0), (std::vector<int>{1, 2, 3, 0, 0}));
    ASSERT_EQ(a.resize_array(0, 2), 1);
    EXPECT_EQ(host_sub(a, 0), (std::vector<int>{1, 2}));
    ASSERT_EQ(a.resize_array(0, -1), 1);
    EXPECT_EQ(a.hostarrays[0], nullptr);
    EXPECT_EQ(a.Narray[0], 0);
    EXPECT_EQ(a.resize_array(2, 1), -1);
    EXPECT_EQ(a.resize_array(-1, 1), -1);

    ASSERT_EQ(a.resize_array(1, 1), 1);
    a.hostarrays[1][0] = 9;
    ASSERT_EQ(a.resize(4), 1);
    EXPECT_EQ(host_sub(a, 1), (std::vector<int>{9}));
    EXPECT_EQ(a.Narray[3], 0);
    ASSERT_EQ(a.resize(0), 1);
    EXPECT_EQ(a.Narrays, 0);
}

TEST_F(Curarray, SelfTestPrintsSizes)
{
    testing::internal::CaptureStdout();
    int res = qorcuda::test_qorcurarray1();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, 0);
    EXPECT_EQ(out,
              "test_qorcurarray1:\n"
              "array[0], size 5\narray[1], size 5\narray[2], size 5\narray[3], size 5\narray[4], size 5\n"
              "array[0], size 0\narray[1], size 1\narray[2], size 2\narray[3], size 3\narray[4], size 4\n");
}

} // namespace
