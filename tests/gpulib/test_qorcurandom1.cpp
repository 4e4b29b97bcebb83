// Random variates: exact values at the ends of the output range, steps
// consumed, the default state, stream splitting, and rough distributions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qorcurandom1.hpp"

namespace qr = qorcuda::random;
using qr::xs64ss_state;

namespace {

// Taken during static initialisation, before any test reseeds it.
const xs64ss_state initial_global = qr::global_randstate;

// Restores the default state after a test that reseeds or draws from it.
class GlobalRandState : public testing::Test {
protected:
    void SetUp() override { saved_ = qr::global_randstate; }
    void TearDown() override { qr::global_randstate = saved_; }
    xs64ss_state saved_;
};

constexpr uint32_t inverse_odd(uint32_t a)
{
    uint32_t x = a;  // Newton's iteration doubles the correct low bits
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
}

// A state whose next output is u: the output depends on s[0] only, through
// an invertible multiply, rotate, multiply.
xs64ss_state state_with_output(uint32_t u, uint32_t s1 = 0x12345678u)
{
    uint32_t r = u * inverse_odd(5u);
    r = (r >> 5) | (r << 27);
    xs64ss_state st(r * inverse_odd(0x9E3779BBu), s1);
    xs64ss_state probe = st;
    EXPECT_EQ(qorcuda::random::xoroshiro::xs64ss_next(&probe), u);
    return st;
}

// A state whose next two outputs are u1, u2: after one step s[0] becomes
// rotl(a, 26) ^ b ^ (b << 9) with b = s[1] ^ a, and x -> x ^ (x << 9) is
// inverted by x ^ (x << 9) ^ (x << 18) ^ (x << 27).
xs64ss_state state_with_outputs(uint32_t u1, uint32_t u2)
{
    const uint32_t a = state_with_output(u1).s[0];
    const uint32_t want_s0 = state_with_output(u2).s[0];
    const uint32_t y = want_s0 ^ ((a << 26) | (a >> 6));
    const uint32_t b = y ^ (y << 9) ^ (y << 18) ^ (y << 27);
    xs64ss_state st(a, b ^ a);
    xs64ss_state probe = st;
    EXPECT_EQ(qorcuda::random::xoroshiro::xs64ss_next(&probe), u1);
    EXPECT_EQ(qorcuda::random::xoroshiro::xs64ss_next(&probe), u2);
    return st;
}

// State after k raw steps.
xs64ss_state stepped(xs64ss_state st, int k)
{
    for (int i = 0; i < k; ++i) qorcuda::random::xoroshiro::xs64ss_next(&st);
    return st;
}

bool same(const xs64ss_state& a, const xs64ss_state& b) { return a.s[0] == b.s[0] && a.s[1] == b.s[1]; }

TEST_F(GlobalRandState, StartsAsSeedZeroAndNullPointerDrawsFromIt)
{
    const xs64ss_state zero(0u);
    EXPECT_TRUE(same(initial_global, zero));

    qr::global_randstate = zero;
    for (uint32_t want : {4273641670u, 937223375u, 2149736408u}) EXPECT_EQ(qr::randui32(nullptr), want);

    qr::rand_seed(1);
    for (uint32_t want : {3308818989u, 2919225448u, 1885241192u}) EXPECT_EQ(qr::randui32(nullptr), want);

    // Every variate and the increment honour the null pointer.
    qr::rand_seed(9);
    xs64ss_state mine(9u);
    EXPECT_EQ(qr::randf(nullptr), qr::randf(&mine));
    EXPECT_EQ(qr::rand(nullptr), qr::rand(&mine));
    EXPECT_EQ(qr::randint(3, 70, nullptr), qr::randint(3, 70, &mine));
    EXPECT_EQ(qr::randnf(nullptr), qr::randnf(&mine));
    EXPECT_EQ(qr::randn(nullptr), qr::randn(&mine));
    qr::rand_next(nullptr);
    qr::rand_next(&mine);
    qr::rand_state_increment(17, nullptr);
    qr::rand_state_increment(17, &mine);
    EXPECT_TRUE(same(qr::global_randstate, mine));
}

TEST(RandVariates, StepsConsumedPerCall)
{
    const xs64ss_state start(42u);
    struct step_case {
        const char* name;
        void (*call)(xs64ss_state*);
        int steps;
    };
    const step_case cases[] = {
        {"rand_next", [](xs64ss_state* s) { qr::rand_next(s); }, 1},
        {"randui32", [](xs64ss_state* s) { qr::randui32(s); }, 1},
        {"randint", [](xs64ss_state* s) { qr::randint(0, 10, s); }, 1},
        {"randint hi=lo", [](xs64ss_state* s) { qr::randint(4, 4, s); }, 1},
        {"randf", [](xs64ss_state* s) { qr::randf(s); }, 1},
        {"rand", [](xs64ss_state* s) { qr::rand(s); }, 1},
        {"randnf", [](xs64ss_state* s) { qr::randnf(s); }, 2},
        {"randn", [](xs64ss_state* s) { qr::randn(s); }, 2},
        {"rand_state_increment(0)", [](xs64ss_state* s) { qr::rand_state_increment(0, s); }, 1},
    };
    for (const step_case& c : cases) {
        xs64ss_state st = start;
        c.call(&st);
        EXPECT_TRUE(same(st, stepped(start, c.steps))) << c.name;
    }
}

TEST(RandStateIncrement, AddsToWordZeroModulo2To32ThenSteps)
{
    struct inc_case {
        uint32_t s0;
        int inc;
        uint32_t s0_before_step;
    };
    const inc_case cases[] = {{100u, 5, 105u}, {0xFFFFFFFFu, 2, 1u}, {3u, -5, 0xFFFFFFFEu}, {7u, 0, 7u}};
    for (const inc_case& c : cases) {
        xs64ss_state st(c.s0, 0xABCDEFu);
        qr::rand_state_increment(c.inc, &st);
        EXPECT_TRUE(same(st, stepped(xs64ss_state(c.s0_before_step, 0xABCDEFu), 1))) << c.s0 << " + " << c.inc;
    }
}

TEST(Randf, ExactValuesAtTheEndsOfTheOutputRange)
{
    struct f_case {
        uint32_t u;
        float f;   // randf
        double d;  // rand
    };
    const f_case cases[] = {
        {0xFFFFFFFFu, 1.0f, 1.0 - 0x1p-32},
        {0xFFFFFF80u, 1.0f, 1.0 - 128 * 0x1p-32},
        {0xFFFFFF7Fu, 1.0f - 0x1p-24f, 1.0 - 129 * 0x1p-32},
        {0x80000000u, 0.5f, 0.5},
        {0u, 0.0f, 0.0},
        {1u, 0x1p-32f, 0x1p-32},
        {0x01000001u, 0x1p-8f, 0x1p-8 + 0x1p-32},  // rounds to nearest in float
    };
    for (const f_case& c : cases) {
        xs64ss_state a = state_with_output(c.u), b = a;
        EXPECT_EQ(qr::randf(&a), c.f) << std::hex << c.u;
        EXPECT_EQ(qr::rand(&b), c.d) << std::hex << c.u;
    }
}

TEST(Randint, BitsOneToSixteenReducedIntoTheRange)
{
    struct int_case {
        int lo, hi;
        uint32_t u;
        int want;
    };
    const int_case cases[] = {
        {0, 10, 0xFFFFFFFFu, 5},        // v = 65535
        {0, 100000, 0xFFFFFFFFu, 65535},
        {0, 10, 0x0000000Fu, 7},        // bit 0 dropped: v = 7
        {0, 10, 0x00020000u, 0},        // bit 17 dropped: v = 0
        {-5, 5, 0x00000016u, -4},       // v = 11
        {7, 8, 0xFFFFFFFFu, 7},
        {4, 4, 0xFFFFFFFFu, 4},         // equal bounds: lo
        {10, 0, 0x0000000Eu, 17},       // hi < lo: [lo, 2 lo - hi)
        {INT_MIN, INT_MAX, 0xFFFFFFFFu, INT_MIN + 65535},
        {INT_MAX, 0, 0x00000002u, INT_MIN},  // wraps instead of overflowing
    };
    for (const int_case& c : cases) {
        xs64ss_state st = state_with_output(c.u);
        EXPECT_EQ(qr::randint(c.lo, c.hi, &st), c.want) << c.lo << ".." << c.hi << " u=" << std::hex << c.u;
    }
}

TEST(Randint, DrawsStayInRange)
{
    xs64ss_state st(5u);
    std::vector<int> seen(10, 0);
    int above = 0, outside = 0, lo_only = 0;
    for (int i = 0; i < 200000; ++i) {
        int a = qr::randint(0, 10, &st);
        if (a < 0 || a > 9) ++outside;
        else ++seen[a];
        above += qr::randint(0, 100000, &st) > 65535;
        lo_only += qr::randint(-3, -2, &st) != -3;
    }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(above, 0);
    EXPECT_EQ(lo_only, 0);
    for (int k = 0; k < 10; ++k) EXPECT_GT(seen[k], 15000) << k;
}

TEST(Randnf, EndsOfTheUniformRangeAndTheTwoPiFactor)
{
    // First uniform exactly 1: radius 0.
    xs64ss_state st = state_with_output(0xFFFFFFFFu);
    EXPECT_EQ(qr::randnf(&st), 0.0f);
    // First uniform 0: infinite radius.
    st = state_with_output(0u);
    EXPECT_TRUE(std::isinf(qr::randnf(&st)));
    st = state_with_output(0u);
    EXPECT_TRUE(std::isinf(qr::randn(&st)));

    // A second uniform of exactly 1/4 puts the angle just past a quarter
    // turn with the library's factors (2 pi rounded up, in both
    // precisions), so the cosine is a tiny negative number.
    const xs64ss_state quarter = state_with_outputs(0x80000000u, 0x40000000u);
    st = quarter;
    const float zf = qr::randnf(&st);
    EXPECT_LT(zf, 0.0f);
    EXPECT_GT(zf, -1e-6f);
    st = quarter;
    const double zd = qr::randn(&st);
    EXPECT_LT(zd, 0.0);
    EXPECT_GT(zd, -1e-15);

    // Second uniform 0: the full radius sqrt(-2 ln u1).
    st = state_with_outputs(0x80000000u, 0u);
    EXPECT_FLOAT_EQ(qr::randnf(&st), std::sqrt(2.0f * std::log(2.0f)));
    st = state_with_outputs(0x80000000u, 0u);
    EXPECT_DOUBLE_EQ(qr::randn(&st), std::sqrt(2.0 * std::log(2.0)));
}

TEST(RandNormal, MeanZeroAndUnitVariance)
{
    xs64ss_state a(3u), b(4u);
    const int n = 200000;
    double sf = 0, sf2 = 0, sd = 0, sd2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = qr::randnf(&a), y = qr::randn(&b);
        sf += x;
        sf2 += x * x;
        sd += y;
        sd2 += y * y;
    }
    EXPECT_NEAR(sf / n, 0.0, 0.01);
    EXPECT_NEAR(sf2 / n, 1.0, 0.02);
    EXPECT_NEAR(sd / n, 0.0, 0.01);
    EXPECT_NEAR(sd2 / n, 1.0, 0.02);
}

QORCU_KERNEL void variates_kf(float* f, double* d, int* k, float* nf, double* nd)
{
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    xs64ss_state st(static_cast<uint32_t>(t));
    f[t] = qr::randf(&st);
    d[t] = qr::rand(&st);
    k[t] = qr::randint(-3, 12, &st);
    nf[t] = qr::randnf(&st);
    nd[t] = qr::randn(&st);
}

TEST(RandVariatesInKernel, SameValuesAsOnTheHost)
{
    const int n = 2 * 64;
    float *f, *nf;
    double *d, *nd;
    int* k;
    ASSERT_EQ(cudaMalloc(&f, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&nf, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&nd, n * sizeof(double)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&k, n * sizeof(int)), cudaSuccess);
    qorcu_launch(variates_kf, 2, 64, f, d, k, nf, nd);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> hf(n), hnf(n);
    std::vector<double> hd(n), hnd(n);
    std::vector<int> hk(n);
    cudaMemcpy(hf.data(), f, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaMemcpy(hnf.data(), nf, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaMemcpy(hd.data(), d, n * sizeof(double), cudaMemcpyDeviceToHost);
    cudaMemcpy(hnd.data(), nd, n * sizeof(double), cudaMemcpyDeviceToHost);
    cudaMemcpy(hk.data(), k, n * sizeof(int), cudaMemcpyDeviceToHost);
    int wrong = 0;
    for (int t = 0; t < n; ++t) {
        xs64ss_state st(static_cast<uint32_t>(t));
        wrong += hf[t] != qr::randf(&st);
        wrong += hd[t] != qr::rand(&st);
        wrong += hk[t] != qr::randint(-3, 12, &st);
        wrong += hnf[t] != qr::randnf(&st);
        wrong += hnd[t] != qr::randn(&st);
    }
    EXPECT_EQ(wrong, 0);
    cudaFree(f);
    cudaFree(nf);
    cudaFree(d);
    cudaFree(nd);
    cudaFree(k);
}

} // namespace
