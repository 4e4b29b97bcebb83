// Device buffer reductions and fill, and the n-dimensional array writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qorcuarray_dops.hpp"

using qorcuda::cuarray;

namespace {

// A device copy of a host vector, freed at scope exit.
template <typename T>
struct device_vec {
    T* d = nullptr;
    int n = 0;
    // The checks are EXPECT because GoogleTest's ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit device_vec(const std::vector<T>& h) : n(static_cast<int>(h.size()))
    {
        EXPECT_EQ(cudaMalloc(&d, sizeof(T) * h.size()), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(d, h.data(), sizeof(T) * h.size(), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~device_vec() { cudaFree(d); }
    // Reads all n elements, including those beyond the count a test hands to the function it
    // checks.
    std::vector<T> back() const
    {
        std::vector<T> h(n);
        cudaMemcpy(h.data(), d, sizeof(T) * h.size(), cudaMemcpyDeviceToHost);
        return h;
    }
};

struct plan_case {
    int N;
    int nblocks;
    int nthreads;
};

TEST(DbuffReductionPlan, SumUsesTenBlocksOfSqrtThreadsAbove100)
{
    // Up to 100 elements one thread does the work. Above that each of 10 blocks gets the square
    // root of N / 10, rounded down and capped at 512: 1000000 gives sqrt(100000) = 316. 2621440 is
    // 10 * 512 * 512, the first N to reach the cap without it being applied.
    const plan_case cases[] = {
        {0, 1, 1},         {100, 1, 1},         {101, 10, 3},          {1000000, 10, 316},
        {2621439, 10, 511}, {2621440, 10, 512}, {100000000, 10, 512},
    };
    for (const plan_case& c : cases) {
        qorcuda::dbuff_reduction_plan p = qorcuda::dbuff_sum_plan(c.N);
        EXPECT_EQ(p.nblocks, c.nblocks) << "N=" << c.N;
        EXPECT_EQ(p.nthreads, c.nthreads) << "N=" << c.N;
    }
}

TEST(DbuffReductionPlan, MinmaxUsesTwentyFiveBlocksAndNeverMoreThreadsThanElements)
{
    // One thread up to 25 elements, then 25 blocks of the square root of N / 25, rounded down and
    // capped at 512: 99 gives sqrt(3.96), so 1, and 100 gives 2.
    const plan_case cases[] = {
        {3, 1, 1}, {25, 1, 1}, {26, 25, 1}, {99, 25, 1}, {100, 25, 2}, {2500, 25, 10}, {6553600, 25, 512},
    };
    for (const plan_case& c : cases) {
        qorcuda::dbuff_reduction_plan p = qorcuda::dbuff_minmax_plan(c.N);
        EXPECT_EQ(p.nblocks, c.nblocks) << "N=" << c.N;
        EXPECT_EQ(p.nthreads, c.nthreads) << "N=" << c.N;
    }
    // With more threads than elements some threads would have no element of their own to take a
    // minimum or maximum from. The step of 7 samples the range on both sides of the switch at 25.
    for (int N = 1; N < 20000; N += 7) {
        qorcuda::dbuff_reduction_plan p = qorcuda::dbuff_minmax_plan(N);
        ASSERT_LE(p.nblocks * p.nthreads, N) << "N=" << N;
    }
}

// Float addition is not associative, so the result pins down both stages:
// per-thread strided partial sums, then the partials in thread order.
float two_stage_sum(const std::vector<float>& h, qorcuda::dbuff_reduction_plan p)
{
    const int total = p.nblocks * p.nthreads;
    std::vector<float> partial(total, 0.0f);
    // Thread t adds elements t, t + total, t + 2 * total and so on. For N = 101 the plan has 10 *
    // 3 = 30 threads, and thread 10 adds elements 10, 40, 70 and 100.
    for (int t = 0; t < total; ++t)
        for (size_t i = t; i < h.size(); i += total) partial[t] = partial[t] + h[i];
    float sum = 0.0f;
    for (float x : partial) sum = sum + x;
    return sum;
}

TEST(DbuffSum, AddsPerThreadPartialsInThreadOrder)
{
    // 100 and 101 lie on either side of the switch from one thread to 30.
    for (int N : {1, 7, 100, 101, 1000, 250000, 1000000}) {
        std::vector<float> h(N);
        // Floats near 1.0e7 are 1 apart, so adding a value of about 0.37 to one is lost in
        // rounding, while small values added together first survive. The sum therefore depends on
        // the order of the additions.
        for (int i = 0; i < N; ++i) h[i] = (i % 3 == 0) ? 1.0e7f : 0.37f + 0.001f * float(i % 11);
        device_vec<float> d(h);
        const float got = qorcuda::dbuff_sum(d.d, N);
        // Exact equality is intended: another grouping of the same elements may round differently.
        EXPECT_EQ(got, two_stage_sum(h, qorcuda::dbuff_sum_plan(N))) << "N=" << N;
        double exact = 0;
        for (float x : h) exact += x;
        // The double sum does not depend on the plan, so this check still holds the result to the
        // true value if model and code shared a mistake.
        EXPECT_NEAR(got, exact, 1e-4 * exact) << "N=" << N;
    }
}

TEST(DbuffSum, EmptyOrNullBufferSumsToZero)
{
    device_vec<float> d(std::vector<float>{5.0f, 6.0f});
    EXPECT_EQ(qorcuda::dbuff_sum(d.d, 0), 0.0f);
    EXPECT_EQ(qorcuda::dbuff_sum(d.d, -3), 0.0f);
    // The element type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(qorcuda::dbuff_sum<float>(nullptr, 2), 0.0f);
    EXPECT_EQ(qorcuda::dbuff_sum(d.d, 2), 11.0f);
}

TEST(DbuffMinmax, FindsExtremesWherePerThreadRangesEnd)
{
    {
        device_vec<float> d(std::vector<float>{3.0f, -1.0f, 7.0f});
        // Both outputs start at 99, which is not in the data, so a value left unwritten would
        // show.
        float mn = 99, mx = 99;
        qorcuda::dbuff_minmax(d.d, 3, &mn, &mx);
        EXPECT_EQ(mn, -1.0f);
        EXPECT_EQ(mx, 7.0f);
    }
    // Extremes at the first and last index, at the last element of a
    // thread's stride, and all-negative data (a zero start would be wrong).
    for (int N : {26, 27, 100, 2500, 1000003}) {
        std::vector<float> h(N);
        // The filler stays between -1996 and -1000, so the -1 and -5000 planted below are the only
        // extremes.
        for (int i = 0; i < N; ++i) h[i] = -1000.0f - float(((i % 997) * 7919) % 997);
        for (int where : {0, N - 1, N / 2}) {
            std::vector<float> v = h;
            v[where] = -1.0f;
            // The minimum goes right after the maximum and wraps round: with the maximum at N - 1
            // it lands at index 0.
            v[(where + 1) % N] = -5000.0f;
            device_vec<float> d(v);
            float mn = 0, mx = 0;
            qorcuda::dbuff_minmax(d.d, N, &mn, &mx);
            EXPECT_EQ(mx, -1.0f) << "N=" << N << " at " << where;
            EXPECT_EQ(mn, -5000.0f) << "N=" << N << " at " << (where + 1) % N;
        }
    }
}

TEST(DbuffMinmax, EmptyOrNullGivesZerosAndNullOutputsAreSkipped)
{
    device_vec<float> d(std::vector<float>{4.0f, 2.0f});
    float mn = 9, mx = 9;
    qorcuda::dbuff_minmax(d.d, 0, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    // The call above has set both to zero, so they need a new starting value for the null buffer
    // to prove anything.
    mn = mx = 9;
    qorcuda::dbuff_minmax<float>(nullptr, 2, &mn, &mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    mx = 9;
    qorcuda::dbuff_minmax<float>(d.d, 2, nullptr, &mx);
    EXPECT_EQ(mx, 4.0f);
    // Nothing can be compared here; the call only has to return without writing through the null
    // outputs.
    qorcuda::dbuff_minmax<float>(d.d, 2, nullptr, nullptr);
}

TEST(DbuffSetall, SetsExactlyTheFirstNElements)
{
    struct setall_case {
        int N, nblocks, nthreads;
    };
    // 3 x 7 is 21 threads, which do not divide 1000 evenly. The last two grids have more threads
    // than elements, 131072 for 100000 and 256 for 5, so some threads must write nothing.
    const setall_case cases[] = {{1, 1, 1}, {1000, 1, 1}, {1000, 3, 7}, {100000, 256, 512}, {5, 4, 64}};
    for (const setall_case& c : cases) {
        // The three extra elements keep -2 and reveal a write past N.
        device_vec<float> d(std::vector<float>(c.N + 3, -2.0f));
        qorcuda::dbuff_setall(d.d, c.N, 1.5f, c.nblocks, c.nthreads);
        std::vector<float> h = d.back();
        int wrong = 0;
        for (int i = 0; i < c.N; ++i) wrong += h[i] != 1.5f;
        for (int i = c.N; i < c.N + 3; ++i) wrong += h[i] != -2.0f;
        EXPECT_EQ(wrong, 0) << "N=" << c.N << " grid " << c.nblocks << "x" << c.nthreads;
    }
}

// The congruential fills are reached through this header. One thread draws
// every element from its seed: seed + 1, stepped once.
TEST(DbuffRandLcg, FillsComeWithThisHeader)
{
    namespace lcg = qorcuda::random::lcg;
    const int N = 6;
    std::vector<float> uniform(N), normal(N);
    int s = 15 + 1;
    lcg::dpr32_nextseed(&s);
    // Each generator draws from its own copy of the state, so both sequences start alike and s
    // keeps the starting value that is compared with the returned seed.
    int su = s, sn = s;
    for (int i = 0; i < N; ++i) {
        uniform[i] = lcg::dpr32_randf(&su);
        normal[i] = lcg::dpr32_randnf(&sn);
    }
    device_vec<float> d(std::vector<float>(N, -1.0f));
    int seed = 15;
    qorcuda::dbuff_rand_dpr32(d.d, N, &seed, 1, 1);
    EXPECT_EQ(d.back(), uniform);
    EXPECT_EQ(seed, s);  // the last (only) thread's seed
    // The first fill stored its final seed here, so the starting value has to be set again to get
    // the same sequence start.
    seed = 15;
    qorcuda::dbuff_rand_dpr32n(d.d, N, &seed, 1, 1);
    EXPECT_EQ(d.back(), normal);
}

TEST(DbuffSetall, BadLaunchIsReportedAndEmptyBufferIsLeftAlone)
{
    device_vec<float> d(std::vector<float>(4, -2.0f));
    testing::internal::CaptureStdout();
    // Zero threads per block is an invalid launch, which must be reported and must leave the data
    // untouched.
    qorcuda::dbuff_setall(d.d, 4, 1.0f, 1, 0);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this is a prefix test; the error text
    // after it is left open.
    EXPECT_EQ(out.rfind("qorcu::dbuff_setall error: ", 0), 0u) << out;
    // Exactly one newline means the error was printed once.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the error was taken";

    testing::internal::CaptureStdout();
    // The 1 x 1 grid is valid, so silence here shows that an empty or null buffer is not treated
    // as an error.
    qorcuda::dbuff_setall(d.d, 0, 1.0f, 1, 1);
    qorcuda::dbuff_setall<float>(nullptr, 4, 1.0f, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(d.back(), std::vector<float>(4, -2.0f));
}

// --- fwrite_ndarray ----------------------------------------------------

template <typename T>
void fill(cuarray<T>& a, const std::vector<T>& v)
{
    a.resize(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
}

// Shifting yields the low byte first whatever the byte order of the host: 256 becomes 0, 1, 0, 0.
// The unsigned conversion gives -1 four bytes of 255.
std::vector<unsigned char> le32(int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 24)};
}

std::vector<unsigned char> le32f(float f)
{
    // memcpy takes the bit pattern of the float, not its converted value: 1.0f is 0x3F800000 and
    // is written as 00 00 80 3F.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32(static_cast<int32_t>(u));
}

// Runs the writer into a temporary file; returns what it wrote.
template <typename T>
std::vector<unsigned char> write_to_bytes(const cuarray<int>& shape, const cuarray<T>& data, int* result)
{
    // The file starts empty and is removed when it is closed, so the position after the writer
    // returns is the number of bytes written.
    FILE* fp = tmpfile();
    EXPECT_NE(fp, nullptr);
    *result = qorcuda::fwrite_ndarray(fp, &shape, &data);
    long n = ftell(fp);
    rewind(fp);
    // A writer that refused its input leaves position 0, and the result is then an empty vector
    // without any read.
    std::vector<unsigned char> bytes(n > 0 ? n : 0);
    if (n > 0) {
        EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), fp), bytes.size());
    }
    fclose(fp);
    return bytes;
}

TEST(FwriteNdarray, ByteLayoutOfRankDimensionsAndElements)
{
    cuarray<int> shape;
    fill(shape, {2, 3});
    cuarray<float> data;
    fill(data, {1.0f, -2.5f, 3.0f, 0.0f, 1e-3f, 65536.0f});
    int res = 0;
    std::vector<unsigned char> got = write_to_bytes(shape, data, &res);
    EXPECT_EQ(res, 1);
    // 4 bytes of rank, 2 * 4 of dimensions and 6 * 4 of elements make 36.
    ASSERT_EQ(got.size(), 36u);
    std::vector<unsigned char> want;
    for (int32_t v : {2, 2, 3}) for (unsigned char b : le32(v)) want.push_back(b);
    for (int i = 0; i < 6; ++i) for (unsigned char b : le32f(data.data[i])) want.push_back(b);
    EXPECT_EQ(got, want);

    // Integer elements take the same layout; -1 and 256 would expose a wrong sign or byte order.
    cuarray<int> ishape;
    fill(ishape, {3});
    cuarray<int> idata;
    fill(idata, {-1, 256, 7});
    got = write_to_bytes(ishape, idata, &res);
    EXPECT_EQ(res, 1);
    want.clear();
    for (int32_t v : {1, 3, -1, 256, 7}) for (unsigned char b : le32(v)) want.push_back(b);
    EXPECT_EQ(got, want);
}

TEST(FwriteNdarray, EmptyAndRankZeroShapes)
{
    struct shape_case {
        std::vector<int> shape;
        int nelements;
        size_t bytes;  // what is written when the sizes agree
    };
    // The header takes 4 bytes plus 4 per dimension: 4 + 2 * 4 = 12 and 4 + 3 * 4 = 16. A negative
    // dimension counts as no elements, just like a zero.
    const shape_case cases[] = {
        {{2, 0}, 0, 12},   // header only
        {{4, -1, 2}, 0, 16},
        {{}, 1, 4},        // rank 0 is a scalar of size 1, but only the rank is stored
    };
    for (const shape_case& c : cases) {
        cuarray<int> shape;
        fill(shape, c.shape);
        cuarray<float> data;
        // Without elements the array is never sized, so the writer also meets a null data pointer.
        if (c.nelements > 0) fill(data, std::vector<float>(c.nelements, 4.0f));
        int res = 0;
        std::vector<unsigned char> got = write_to_bytes(shape, data, &res);
        EXPECT_EQ(res, 1) << "rank " << c.shape.size();
        ASSERT_EQ(got.size(), c.bytes) << "rank " << c.shape.size();
        EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.begin() + 4), le32(static_cast<int32_t>(c.shape.size())));
    }
}

TEST(FwriteNdarray, MismatchAndNullFileWriteNothing)
{
    cuarray<int> shape;
    fill(shape, {2, 3});
    cuarray<float> data;
    // Five elements against 2 * 3 = 6. The empty file below shows that the sizes are compared
    // before the header goes out.
    fill(data, std::vector<float>(5, 1.0f));
    int res = 0;
    testing::internal::CaptureStdout();
    std::vector<unsigned char> got = write_to_bytes(shape, data, &res);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fwrite_ndarray: buffer is size 5, while shape is size 6\n");
    EXPECT_EQ(res, -1);
    EXPECT_TRUE(got.empty());

    cuarray<int> huge;
    // The true product is 2 to the power 120, beyond any 64-bit integer, so the check below leaves
    // the printed shape size open.
    fill(huge, {1 << 30, 1 << 30, 1 << 30, 1 << 30});
    testing::internal::CaptureStdout();
    got = write_to_bytes(huge, data, &res);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("buffer is size 5, while shape is size "), std::string::npos);
    EXPECT_EQ(res, -1);
    EXPECT_TRUE(got.empty());

    testing::internal::CaptureStdout();
    EXPECT_EQ(qorcuda::fwrite_ndarray<float>(nullptr, &shape, &data), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fwrite_ndarray: fp=NULL\n");
}

TEST(FwriteNdarray, ShortWriteIsAFailure)
{
    // On Linux this device accepts an open but fails each write as if the disk were full.
    FILE* fp = fopen("/dev/full", "wb");
    if (fp == nullptr) GTEST_SKIP() << "no /dev/full";
    // Without a buffer the failure reaches the writer's own calls; otherwise it might appear only
    // when the file is flushed at close.
    setvbuf(fp, nullptr, _IONBF, 0);
    cuarray<int> shape;
    fill(shape, {2});
    cuarray<float> data;
    fill(data, {1.0f, 2.0f});
    // Shape and data agree, so -1 can come only from the failed write.
    EXPECT_EQ(qorcuda::fwrite_ndarray(fp, &shape, &data), -1);
    fclose(fp);
}

} // namespace
