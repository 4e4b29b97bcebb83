// Float hashes: published values, the symmetries of the 1-D hash, NaN for
// non-finite input, the [0, 1) range, and the chaining order of the 3-D and
// 4-D hashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "qorcufhash.hpp"

namespace {

using qorcuda::random::fhash::fhash1d_su;
using qorcuda::random::fhash::fhash3d_su;
using qorcuda::random::fhash::fhash4d_su;

float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

TEST(FHash, PublishedValuesAreTheNearestFloats)
{
    struct row {
        const char* what;
        float got;
        float expected;
    };
    const row rows[] = {
        {"fhash1d_su(0)", fhash1d_su(0.0f), 0.6432f},
        {"fhash1d_su(-0)", fhash1d_su(-0.0f), 0.6432f},
        {"fhash1d_su(1)", fhash1d_su(1.0f), 0.8328f},
        {"fhash1d_su(-1)", fhash1d_su(-1.0f), 0.8328f},
        {"fhash3d_su(0,0,0)", fhash3d_su(0.0f, 0.0f, 0.0f), 0.0656f},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
}

TEST(FHash, OneDimensionalHashIsEvenAndPeriodicInTenThousand)
{
    const float xs[] = {0.5f, 1.0f, 2.25f, 77.125f, 1234.5f, 3678.453f, 9999.5f, 65536.0f, 1.0e6f, 3.0e7f};
    for (float x : xs) {
        EXPECT_EQ(fhash1d_su(x), fhash1d_su(-x)) << "x = " << x;
        const float shifted = x + 10000.0f;
        if (shifted - 10000.0f == x) {
            EXPECT_EQ(fhash1d_su(shifted), fhash1d_su(x)) << "x = " << x;
        }
    }
}

TEST(FHash, NonFiniteInputGivesNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float x : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(fhash1d_su(x))) << "x = " << x;
        EXPECT_TRUE(std::isnan(fhash3d_su(0.0f, 0.0f, x))) << "x = " << x;
        EXPECT_TRUE(std::isnan(fhash4d_su(x, 0.0f, 0.0f, 0.0f))) << "x = " << x;
    }
}

// Finite inputs of every magnitude, from subnormals to the largest float,
// taken as evenly spaced bit patterns of both signs.
std::vector<float> finite_sweep()
{
    std::vector<float> xs;
    const uint32_t top = 0x7F7FFFFFu;  // largest finite float
    for (uint32_t u = 0; u < top; u += 40009u) {
        xs.push_back(from_bits(u));
        xs.push_back(-from_bits(u));
    }
    xs.push_back(from_bits(top));
    xs.push_back(-from_bits(top));
    return xs;
}

TEST(FHash, ResultsOfFiniteInputsLieInTheUnitInterval)
{
    const std::vector<float> xs = finite_sweep();
    int outside = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const float a = xs[i], b = xs[(i * 7 + 3) % xs.size()], c = xs[(i * 13 + 5) % xs.size()];
        const float hs[3] = {fhash1d_su(a), fhash3d_su(a, b, c), fhash4d_su(a, b, c, xs[xs.size() - 1 - i])};
        for (float h : hs) outside += !(h >= 0.0f && h < 1.0f);
    }
    EXPECT_EQ(outside, 0) << "of " << xs.size() << " inputs";
}

// The 4-D hash is the 3-D hash whose last coordinate has absorbed the hash
// of the fourth; this pins down the chaining order and the spreading factor.
TEST(FHash, HigherDimensionsChainFromTheLastCoordinate)
{
    const float pts[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {-5.5f, 0.25f, 812.0f, 3.0f}, {1e4f, -2e5f, 7.0f, 0.125f}};
    for (const auto& p : pts) {
        const float h = fhash1d_su(p[3]);
        EXPECT_EQ(fhash4d_su(p[0], p[1], p[2], p[3]), fhash3d_su(p[0], p[1], 1000.0f * h * h + p[2]));
    }
    EXPECT_NE(fhash3d_su(1.0f, 2.0f, 3.0f), fhash3d_su(3.0f, 2.0f, 1.0f));
    EXPECT_NE(fhash4d_su(1.0f, 2.0f, 3.0f, 4.0f), fhash4d_su(4.0f, 3.0f, 2.0f, 1.0f));
}

QORCU_KERNEL void fhash_grid_kf(float* out, int n)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    const float x = 0.37f * i - 40.0f;
    out[3 * i + 0] = fhash1d_su(x);
    out[3 * i + 1] = fhash3d_su(x, 2.0f * x, -x);
    out[3 * i + 2] = fhash4d_su(x, 1.0f, x * x, 5.0f);
}

// The hashes exist to give GPU threads the values the host computes.
TEST(FHash, KernelThreadsGetTheHostValues)
{
    const char* why = "";
    if (qorcu_backend_has_gpu && !qorcu_gpu_usable(&why)) GTEST_SKIP() << why;
    const int n = 1000;
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float) * 3 * n), cudaSuccess);
    qorcu_launch(fhash_grid_kf, (n + 127) / 128, 128, d, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> got(3 * n);
    ASSERT_EQ(cudaMemcpy(got.data(), d, sizeof(float) * 3 * n, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        const float x = 0.37f * i - 40.0f;
        wrong += got[3 * i + 0] != fhash1d_su(x);
        wrong += got[3 * i + 1] != fhash3d_su(x, 2.0f * x, -x);
        wrong += got[3 * i + 2] != fhash4d_su(x, 1.0f, x * x, 5.0f);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
