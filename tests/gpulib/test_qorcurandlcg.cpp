// Congruential generators and their device fills: known sequences, the
// wrap of negative and out-of-range seeds, the null-pointer convention, the
// rounding at the top of the range, the per-thread seed rule and the
// element-to-thread layout of the fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "qorcu_constants.hpp"
#include "qorcurandlcg.hpp"

namespace {

using namespace qorcuda::random::lcg;

// Reference steps in wider arithmetic, independent of the generators' own
// wrap handling.
int32_t ref_dpr32_next(int64_t s)
{
    // The remainder takes the sign of the dividend, so a negative seed gives a value in (-2^29, 0]
    // that one added modulus brings into range. For s = -1: -25137 + 1 = -25136, and adding
    // 536870912 gives 536845776, the value the seed table below expects.
    int64_t r = (25137 * s + 1) % 536870912;
    return static_cast<int32_t>(r < 0 ? r + 536870912 : r);
}

int64_t ref_dpr64_next(int64_t s)
{
    // The 128-bit product cannot overflow for any int64_t seed, so the reference needs no
    // reduction before the multiply.
    const __int128 r = (static_cast<__int128>(s) * 1201633 + 1) % 4294967295LL;
    return static_cast<int64_t>(r < 0 ? r + 4294967295LL : r);
}

// The seed whose successor is t. 25137 is odd, so it has an inverse modulo
// 2^29; 1201633 is coprime to 2^32 - 1.
int32_t dpr32_predecessor(int32_t t)
{
    uint32_t inv = 25137u;  // Newton: each step doubles the correct low bits
    // An odd number is its own inverse modulo 8, so the start value has 3 correct bits. The steps
    // give 6, 12, 24 and then more than 32, which covers the 29 bits needed.
    for (int k = 0; k < 5; ++k) inv *= 2u - 25137u * inv;
    // For t = 0 the cast turns -1 into 0xFFFFFFFF, which is congruent to -1 modulo 2^29, so the
    // mask still yields the right seed. For t = 1 the result is 0, whose successor is 1.
    return static_cast<int32_t>((inv * static_cast<uint32_t>(t - 1)) & 0x1FFFFFFFu);
}

int64_t dpr64_predecessor(int64_t t)
{
    const int64_t m = 4294967295LL;
    int64_t r0 = m, r1 = 1201633, x0 = 0, x1 = 1;  // extended Euclid
    // Throughout the loop x0 * 1201633 is congruent to r0 modulo m, and likewise x1 to r1. When r1
    // reaches 0, r0 is the gcd, which is 1, so x0 is then the inverse, possibly negative.
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        int64_t tmp = r0 - q * r1;
        r0 = r1, r1 = tmp;
        tmp = x0 - q * x1;
        x0 = x1, x1 = tmp;
    }
    const int64_t inv = (x0 % m + m) % m;
    // Adding m before the reduction keeps t = 0 from going negative: it becomes m - 1. Both
    // factors can be close to 2^32, so their product can exceed int64_t and is formed in 128 bits.
    const __int128 p = static_cast<__int128>(inv) * ((t - 1 + m) % m) % m;
    return static_cast<int64_t>(p);
}

TEST(Dpr32, SequenceFromSeed15)
{
    // The first entry is 25137 * 15 + 1 = 377056, already below 2^29. The later ones have wrapped.
    const int seeds[3] = {377056, 351251169, 21616402};
    int seed = 15;
    for (int k = 0; k < 3; ++k) {
        const float x = dpr32_randf(&seed);
        EXPECT_EQ(seed, seeds[k]) << "step " << k;
        // The draw steps first and scales afterwards, so x belongs to the seed just stored and not
        // to the one passed in. Scaling by a power of two is exact, so the only rounding is the
        // int to float conversion and equality can be demanded.
        EXPECT_EQ(x, static_cast<float>(seeds[k]) * 0x1p-29f) << "step " << k;
    }
    EXPECT_NEAR(static_cast<float>(seeds[0]) * 0x1p-29f, 0.000702f, 1e-6f);
    EXPECT_NEAR(static_cast<float>(seeds[1]) * 0x1p-29f, 0.654256f, 1e-6f);
    EXPECT_NEAR(static_cast<float>(seeds[2]) * 0x1p-29f, 0.040264f, 1e-6f);
}

TEST(Dpr32, EveryIntSeedStepsIntoTheStateRange)
{
    struct row {
        int seed;
        int next;
    };
    // Seeds that are congruent modulo 2^29 must share a successor. Thus -1 and 536870911 both give
    // 536845776, while 0 and -536870912 both give 1.
    const row rows[] = {
        {-1, 536845776},        {536870911, 536845776}, {0, 1},
        {INT_MIN, ref_dpr32_next(INT_MIN)}, {INT_MAX, ref_dpr32_next(INT_MAX)},
        {-536870912, 1},        {123456789, ref_dpr32_next(123456789)},
    };
    for (const row& r : rows) {
        int s = r.seed;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, r.next) << "from " << r.seed;
    }
    // A stretch of the orbit agrees with the wide-arithmetic reference.
    int s = -7;
    // Starting below zero makes the first step take the negative wrap: 25137 * -7 + 1 = -175958
    // becomes 536694954. From then on both sequences stay in [0, 2^29).
    int64_t ref = -7;
    for (int k = 0; k < 10000; ++k) {
        dpr32_nextseed(&s);
        ref = ref_dpr32_next(ref);
        // A fatal assertion stops at the first divergence; otherwise a single wrong step would be
        // reported again for the steps that follow it.
        ASSERT_EQ(s, ref) << "step " << k;
        ASSERT_TRUE(s >= 0 && s < dpr32_mod);
    }
    dpr32_nextseed(nullptr);  // does nothing, and does not fault
}

TEST(Dpr64, SequenceFromSeed0AndStateRange)
{
    const int64_t seeds[3] = {1, 1201634, 814057203};
    int64_t seed = 0;
    for (int k = 0; k < 3; ++k) {
        dpr64_nextseed(&seed);
        EXPECT_EQ(seed, seeds[k]) << "step " << k;
    }
    const int64_t top = random_dpr64_mod - 1;
    // The largest states exercise the reduction near the modulus, and 2147483648 is the first
    // value that does not fit a signed 32-bit int.
    for (int64_t s0 : {top, top - 1, int64_t(2147483648LL), int64_t(987654321)}) {
        int64_t s = s0;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, ref_dpr64_next(s0)) << "from " << s0;
        EXPECT_TRUE(s >= 0 && s <= top);
    }
    dpr64_nextseed(nullptr);
}

TEST(LcgVariates, NullSeedPointerUsesAFixedThrowAwaySeed)
{
    for (int k = 0; k < 3; ++k) {
        // The expected state 25138 is 25137 * 1 + 1, so the 32-bit draw starts from seed 1. The
        // 64-bit draws land on state 1, the successor of seed 0. Repeating the calls shows that
        // nothing is carried from one null draw to the next.
        EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
        EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
    }
    int one = 1;
    const float n1 = dpr32_randnf(&one);
    EXPECT_EQ(dpr32_randnf(nullptr), n1);
    EXPECT_EQ(dpr32_randnf(nullptr), n1);
}

// Every variate advances its seed by its number of steps and returns the
// scaled new state; the top of each range rounds to exactly 1.
TEST(LcgVariates, ScalingAndRoundingAtTheTopOfTheRange)
{
    struct row32 {
        int state;  // the state the draw lands on
        bool is_one;
    };
    // Floats between 2^28 and 2^29 are 32 apart. State 2^29 - 16 lies halfway between 2^29 - 32
    // and 2^29 and the tie goes to even, which is 2^29, so the result is 1. State 2^29 - 17 rounds
    // down.
    const row32 rows32[] = {{0, false}, {536870912 - 17, false}, {536870912 - 16, true}, {536870911, true}};
    for (const row32& r : rows32) {
        // A draw scales the state it steps to, so the seed has to be one step before the state
        // under test.
        int seed = dpr32_predecessor(r.state);
        const float x = dpr32_randf(&seed);
        ASSERT_EQ(seed, r.state);
        EXPECT_EQ(x == 1.0f, r.is_one) << "state " << r.state;
        EXPECT_TRUE(x >= 0.0f && x <= 1.0f);
    }

    struct row64 {
        int64_t state;
        bool is_one;
    };
    // The same tie, with floats 256 apart below 2^32: 2^32 - 128 rounds up to 2^32 and gives 1,
    // while 2^32 - 129 rounds down to 2^32 - 256.
    const row64 rows64[] = {{0, false}, {4294967296LL - 129, false}, {4294967296LL - 128, true}, {4294967294LL, true}};
    for (const row64& r : rows64) {
        int64_t seed = dpr64_predecessor(r.state);
        const float x = dpr64_randf(&seed);
        ASSERT_EQ(seed, r.state);
        EXPECT_EQ(x == 1.0f, r.is_one) << "state " << r.state;
        seed = dpr64_predecessor(r.state);
        // The double variate divides by the largest state, 4294967294, instead of scaling by
        // 2^-32, so it reaches 1.0 at that state alone and without any rounding.
        EXPECT_EQ(dpr64_randd(&seed), static_cast<double>(r.state) / 4294967294.0);
    }
    int64_t seed = dpr64_predecessor(4294967294LL);
    EXPECT_EQ(dpr64_randd(&seed), 1.0);
}

TEST(LcgVariates, NormalDrawsTakeTwoStepsAndLookStandard)
{
    int seed = 15, twice = 15;
    dpr32_randnf(&seed);
    dpr32_nextseed(&twice);
    dpr32_nextseed(&twice);
    EXPECT_EQ(seed, twice);

    const int n = 200000;
    double sum = 0, sum2 = 0;
    for (int k = 0; k < n; ++k) {
        const double x = dpr32_randnf(&seed);
        sum += x;
        sum2 += x * x;
    }
    const double mean = sum / n, var = sum2 / n - mean * mean;
    // For 200000 independent standard normals the mean has a standard error of about 0.0022 and
    // the variance one of about 0.0032, so the bounds are over four and six of these wide. The
    // seed is fixed, so the outcome does not vary between runs.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(var, 1.0, 0.02);

    // A first uniform of exactly 0 makes the transform infinite.
    seed = dpr32_predecessor(0);
    EXPECT_TRUE(std::isinf(dpr32_randnf(&seed)));
}

TEST(LcgSelfChecks, KnownSequencesPass)
{
    testing::internal::CaptureStdout();
    const int r32 = test_dprg32();
    const int r64 = test_dprg64();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r32, 1);
    EXPECT_EQ(r64, 1);
    EXPECT_NE(out.find("test_dprg32: passed"), std::string::npos) << out;
    EXPECT_NE(out.find("test_dprg64: passed"), std::string::npos) << out;
}

// ---- device fills ---------------------------------------------------------

// The fills need a device; a cuda build on a machine without one skips them.
#define QORCU_REQUIRE_DEVICE()                                              \
    do {                                                                    \
        const char* why = "";                                               \
        if (qorcu_backend_has_gpu && !qorcu_gpu_usable(&why)) GTEST_SKIP() << why; \
    } while (0)


// A device buffer of n elements followed by guard elements, all set to a
// sentinel, so writes past N show up.
class DeviceBuffer {
public:
    static constexpr int guard = 64;
    // The fatal ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, so a failed allocation or copy is recorded here but does not stop the test.
    explicit DeviceBuffer(int n) : n_(n)
    {
        std::vector<float> init(n_ + guard, sentinel());
        EXPECT_EQ(cudaMalloc(&d_, sizeof(float) * (n_ + guard)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(d_, init.data(), sizeof(float) * init.size(), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~DeviceBuffer() { cudaFree(d_); }
    // The destructor frees d_, so a copy would free the same device memory twice.
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    float* get() { return d_; }
    // Returns the guard as well: indices 0 to n_ - 1 are the payload, and the guard starts at
    // index n_.
    std::vector<float> host() const
    {
        std::vector<float> h(n_ + guard);
        EXPECT_EQ(cudaMemcpy(h.data(), d_, sizeof(float) * h.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        return h;
    }
    // The value is exactly representable, so it can be compared with ==, and it lies outside the
    // [0, 1] range of the uniform draws.
    static float sentinel() { return -12345.0f; }

private:
    int n_;
    float* d_ = nullptr;
};

TEST(DbuffRandDpr32, FourThreadsFromSeed15GetTheKnownSeeds)
{
    // The skip returns from the test body, so it has to come before the first DeviceBuffer, whose
    // constructor already allocates on the device.
    QORCU_REQUIRE_DEVICE();
    // Thread j's seed is the successor of the previous seed plus j + 1. From 15: 16 * 25137 + 1 =
    // 402193 for thread 0, then 402193 + 2 = 402195 steps to 446299300 for thread 1.
    const int thread_seeds[4] = {402193, 446299300, 171002360, 297902397};
    DeviceBuffer buf(4);
    int seed = 15;
    testing::internal::CaptureStdout();
    qorcuda::dbuff_rand_dpr32(buf.get(), 4, &seed, 1, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The caller's seed ends as the starting seed of the last thread, not as a state reached by
    // drawing.
    EXPECT_EQ(seed, 297902397);
    const std::vector<float> h = buf.host();
    for (int j = 0; j < 4; ++j) {
        int s = thread_seeds[j];
        EXPECT_EQ(h[j], dpr32_randf(&s)) << "thread " << j;
    }
    EXPECT_EQ(h[4], DeviceBuffer::sentinel());
}

// Host model of a fill: the per-thread seed rule, then element i as draw
// (i div T) of thread (i mod T).
template <typename S, typename F>
std::vector<float> model_fill(int N, S seed, int T, F variate)
{
    std::vector<S> seeds(T);
    for (int j = 0; j < T; ++j) {
        seed = seed + j + 1;
        // The branch must be resolved at compile time: the two step functions take pointers to
        // different integer types, so the call for the other width would not compile.
        if constexpr (sizeof(S) == 4) {
            dpr32_nextseed(&seed);
        } else {
            dpr64_nextseed(&seed);
        }
        seeds[j] = seed;
    }
    std::vector<float> out(N);
    // Going through i in ascending order advances a thread's seed once per round of T elements,
    // which makes element i draw i / T. With T = 6, element 8 is the second draw of thread 2.
    for (int i = 0; i < N; ++i) out[i] = variate(&seeds[i % T]);
    return out;
}

struct fill_case {
    int N;
    int nblocks;
    int nthreads;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter in failure messages, so it must stay in the same namespace as fill_case.
void PrintTo(const fill_case& c, std::ostream* os)
{
    *os << "N = " << c.N << ", nblocks = " << c.nblocks << ", nthreads = " << c.nthreads;
}

class DbuffLcgLayout : public testing::TestWithParam<fill_case> {};

TEST_P(DbuffLcgLayout, ElementIIsDrawIDivTOfThreadIModT)
{
    QORCU_REQUIRE_DEVICE();
    const fill_case c = GetParam();
    const int T = c.nblocks * c.nthreads;
    int fails = 0;

    // Mismatches are counted and reported once per fill, so a wrong layout does not print a
    // message per element. NaN is unequal to itself, hence the explicit case that accepts NaN on
    // both sides.
    auto check = [&](const char* what, const std::vector<float>& got, const std::vector<float>& want) {
        int wrong = 0;
        for (int i = 0; i < c.N; ++i) wrong += !(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])));
        for (int i = c.N; i < c.N + DeviceBuffer::guard; ++i) wrong += got[i] != DeviceBuffer::sentinel();
        EXPECT_EQ(wrong, 0) << what;
        fails += wrong;
    };

    {
        DeviceBuffer buf(c.N);
        int seed = 15;
        qorcuda::dbuff_rand_dpr32(buf.get(), c.N, &seed, c.nblocks, c.nthreads);
        check("dpr32", buf.host(), model_fill<int>(c.N, 15, T, dpr32_randf));
    }
    {
        DeviceBuffer buf(c.N);
        int seed = 15;
        qorcuda::dbuff_rand_dpr32n(buf.get(), c.N, &seed, c.nblocks, c.nthreads);
        check("dpr32n", buf.host(), model_fill<int>(c.N, 15, T, dpr32_randnf));
    }
    {
        DeviceBuffer buf(c.N);  // null seed pointer: starts from 1, nothing stored
        qorcuda::dbuff_rand_dpr32(buf.get(), c.N, nullptr, c.nblocks, c.nthreads);
        check("dpr32 null seed", buf.host(), model_fill<int>(c.N, 1, T, dpr32_randf));
    }
    {
        DeviceBuffer buf(c.N);
        int64_t seed = 15;
        qorcuda::dbuff_rand_dpr64(buf.get(), c.N, &seed, c.nblocks, c.nthreads);
        // The seed type is spelled out because the literal 15 would otherwise deduce int and
        // select the 32-bit step.
        check("dpr64", buf.host(), model_fill<int64_t>(c.N, 15, T, dpr64_randf));
    }
    EXPECT_EQ(fails, 0);
}

// The sizes cover a single thread doing all draws (10 on 1x1), a partly filled last round (17 on 6
// threads: two full rounds and 5 elements), and one element past a full round (4097 on 4096
// threads, where element 4096 is thread 0's second draw).
INSTANTIATE_TEST_SUITE_P(LaunchSizes, DbuffLcgLayout,
                         testing::Values(fill_case{1, 1, 1}, fill_case{10, 1, 1}, fill_case{17, 2, 3},
                                         fill_case{100, 256, 512},  // more threads than elements
                                         fill_case{1000, 3, 128}, fill_case{4097, 4, 1024},
                                         fill_case{200000, qorcuda::qorcu_defnblocks, 512}),
                         [](const testing::TestParamInfo<fill_case>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // grid is written like N17_2x3.
                             return "N" + std::to_string(info.param.N) + "_" + std::to_string(info.param.nblocks) +
                                    "x" + std::to_string(info.param.nthreads);
                         });

TEST(DbuffRandDpr32, SeedCarriesOverSoSuccessiveFillsDiffer)
{
    QORCU_REQUIRE_DEVICE();
    const int N = 5000;
    DeviceBuffer a(N), b(N);
    int seed = 15;
    qorcuda::dbuff_rand_dpr32(a.get(), N, &seed, 4, 64);
    const int after_first = seed;
    qorcuda::dbuff_rand_dpr32(b.get(), N, &seed, 4, 64);
    EXPECT_NE(seed, after_first);
    const std::vector<float> ha = a.host(), hb = b.host();
    int same = 0;
    for (int i = 0; i < N; ++i) same += ha[i] == hb[i];
    EXPECT_LT(same, 5);
    // The second fill must equal a model started from the seed the first one stored, with 4 * 64 =
    // 256 threads.
    const std::vector<float> want = model_fill<int>(N, after_first, 256, dpr32_randf);
    // hb also holds the guard elements; the range is bounded by want, so they are left out of the
    // comparison.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), hb.begin()));
}

TEST(DbuffRandDpr32, EmptyOrNullBufferTouchesNothing)
{
    QORCU_REQUIRE_DEVICE();
    DeviceBuffer buf(8);
    for (int N : {0, -5}) {
        int seed = 15;
        qorcuda::dbuff_rand_dpr32(buf.get(), N, &seed, 1, 4);
        qorcuda::dbuff_rand_dpr32n(buf.get(), N, &seed, 1, 4);
        // An empty fill must not even run the per-thread seeding, which would move the caller's
        // seed.
        EXPECT_EQ(seed, 15) << "N = " << N;
        int64_t seed64 = 15;
        qorcuda::dbuff_rand_dpr64(buf.get(), N, &seed64, 1, 4);
        EXPECT_EQ(seed64, 15) << "N = " << N;
    }
    int seed = 15;
    qorcuda::dbuff_rand_dpr32(nullptr, 8, &seed, 1, 4);
    EXPECT_EQ(seed, 15);
    for (float x : buf.host()) ASSERT_EQ(x, DeviceBuffer::sentinel());
}

// A grid the device cannot run is reported in one line under the fill's
// name; the buffer and the caller's seed stay as they were.
TEST(DbuffRandDpr32, UnlaunchableGridIsReportedAndChangesNothing)
{
    QORCU_REQUIRE_DEVICE();
    struct grid {
        int nblocks;
        int nthreads;
    };
    // The pair {-1, -1} has the positive product 1, so checking only the total would accept it.
    // 1025 is one above CUDA's limit of 1024 threads per block, and 2^22 * 1024 = 2^32 does not
    // fit a 32-bit thread count.
    const grid grids[] = {{0, 128}, {4, 0}, {-1, -1}, {1, 1025}, {1 << 22, 1024}};
    DeviceBuffer buf(8);
    for (const grid& g : grids) {
        int seed = 15;
        testing::internal::CaptureStdout();
        qorcuda::dbuff_rand_dpr32n(buf.get(), 8, &seed, g.nblocks, g.nthreads);
        const std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check. The normal fill reports under the name without the trailing n, and callers
        // matching the text depend on that.
        EXPECT_EQ(out.rfind("qorcu::dbuff_rand_dpr32 error: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "error left pending";
        EXPECT_EQ(seed, 15);
    }
    for (float x : buf.host()) ASSERT_EQ(x, DeviceBuffer::sentinel());
}

// ---- self-test -------------------------------------------------------------

// Runs the self-test inside a fresh scratch directory, restoring the
// working directory afterwards.
class DprSelfTest : public testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("dpr32_selftest_" + std::to_string(static_cast<long long>(::getpid())));
        // create_directories returns false for a directory that already exists, so leftovers under
        // the same name would fail the assertion below.
        std::filesystem::remove_all(dir_);
        ASSERT_TRUE(std::filesystem::create_directories(dir_));
        // The self-test opens its output by a path relative to the working directory, so changing
        // into the scratch directory decides where the file goes.
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        // The working directory is left before it is deleted, since removing the current directory
        // can fail and would leave the process without a valid one.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }
    std::string run(int* result)
    {
        testing::internal::CaptureStdout();
        *result = qorcuda::test_dbuff_rand_dpr32();
        return testing::internal::GetCapturedStdout();
    }
    std::filesystem::path old_cwd_, dir_;
};

TEST_F(DprSelfTest, MissingDirectoryIsReportedAndNothingIsWritten)
{
    int result = 0;
    const std::string out = run(&result);
    // There is no device check in this test, so the failed open has to produce exactly this output
    // on a machine without a GPU too.
    EXPECT_EQ(out,
              "Tests of dbuff_rand_dpr32...\n"
              "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(DprSelfTest, WritesTheUniformThenTheNormalArray)
{
    QORCU_REQUIRE_DEVICE();
    std::filesystem::create_directory("test_scripts");
    int result = 0;
    const std::string out = run(&result);
    ASSERT_EQ(result, 1) << out;
    // The measured times vary, so only the fixed labels are searched for.
    for (const char* line : {"dbuff_rand_dpr32 exec time: ", "copy (5000,5000) to host time: ",
                             "dbuff_rand_dpr32n exec time: "}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    const int N = 25000000, T = qorcuda::qorcu_defnblocks * qorcuda::qorcu_defnthreads;
    // A record is one int for the rank, two for the shape and N floats: 4 + 8 + 100000000 =
    // 100000012 bytes, so the file holds 200000024.
    const long long record = 4 + 8 + 4LL * N;
    FILE* fp = fopen("test_scripts/test_dbuff_rand_dpr32.bin", "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(std::filesystem::file_size("test_scripts/test_dbuff_rand_dpr32.bin"), static_cast<uintmax_t>(2 * record));

    // Each record: rank 2, shape 5000 x 5000, then the first draw of every
    // thread; the normals continue from the seed the uniform fill left.
    int seed = 15;
    // With as many elements as threads, the model yields one draw per thread, which avoids
    // computing all 25 million values.
    const std::vector<float> uniform = model_fill<int>(T, seed, T, dpr32_randf);
    // model_fill takes its seed by value, so the seed left after the uniform fill has to be
    // recomputed here by the same rule.
    for (int j = 0; j < T; ++j) {
        seed = seed + j + 1;
        dpr32_nextseed(&seed);
    }
    const std::vector<float> normal = model_fill<int>(T, seed, T, dpr32_randnf);
    for (const std::vector<float>* want : {&uniform, &normal}) {
        int header[3] = {0, 0, 0};
        ASSERT_EQ(fread(header, sizeof(int), 3, fp), 3u);
        EXPECT_EQ(header[0], 2);
        EXPECT_EQ(header[1], 5000);
        EXPECT_EQ(header[2], 5000);
        std::vector<float> got(N);
        // The whole array is read although only its start is compared; this leaves the file
        // position at the header of the next record.
        ASSERT_EQ(fread(got.data(), sizeof(float), N, fp), static_cast<size_t>(N));
        EXPECT_TRUE(std::equal(want->begin(), want->end(), got.begin()));
    }
    fclose(fp);
}

} // namespace
