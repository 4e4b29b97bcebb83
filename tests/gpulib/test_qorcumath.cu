#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qorcu_platform.hpp"
#include "qorcumath.hpp"

namespace {

using qorcuda::arg;
using qorcuda::argf;
using qorcuda::qorcu_halfpi;
using qorcuda::qorcu_twopi;

const double dnan = qorcuda::nan;

TEST(QorcuMath, AbsoluteValuesKeepNegativeZeroAndNaN)
{
    EXPECT_EQ(qorcuda::dabs(-2.5), 2.5);
    EXPECT_EQ(qorcuda::fabs(-2.5f), 2.5f);
    EXPECT_TRUE(signbit(qorcuda::dabs(-0.0)));
    EXPECT_TRUE(signbit(qorcuda::fabs(-0.0f)));
    EXPECT_TRUE(signbit(qorcuda::dabs(-dnan)));
    // A double through the namespace's fabs must not lose precision.
    EXPECT_EQ(qorcuda::fabs(-0.1), 0.1);
}

struct ModCase {
    long long a, b, want;
};

TEST(QorcuMath, IntegerModTakesTheSignOfTheModulus)
{
    const ModCase cases[] = {
        {7, 3, 1}, {-7, 3, 2}, {-6, 3, 0}, {0, 3, 0}, {-1, -3, -4}, {1, -3, 1}, {-3, -3, 0},
    };
    for (const ModCase& c : cases) {
        EXPECT_EQ(qorcuda::mod(int(c.a), int(c.b)), c.want) << c.a << " mod " << c.b;
        EXPECT_EQ(qorcuda::mod(int64_t(c.a), int64_t(c.b)), c.want) << c.a << " mod " << c.b;
    }
    // The 64-bit form keeps values beyond 32 bits.
    EXPECT_EQ(qorcuda::mod(int64_t(5000000000), int64_t(6000000000)), int64_t(5000000000));
    EXPECT_EQ(qorcuda::mod(int64_t(-5000000000), int64_t(6000000000)), int64_t(1000000000));
}

TEST(QorcuMath, FloatingModTakesTheSignOfTheModulus)
{
    const double cases[][3] = {
        {-1.0, 3.0, 2.0}, {7.5, 2.0, 1.5}, {-7.5, 2.0, 0.5}, {-1.0, -3.0, -4.0}, {1.0, -3.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qorcuda::mod(c[0], c[1]), c[2]) << c[0] << " mod " << c[1];
        EXPECT_EQ(qorcuda::mod(float(c[0]), float(c[1])), float(c[2])) << c[0] << " mod " << c[1];
    }
    // The float form really is single precision.
    EXPECT_EQ(qorcuda::mod(0.1f, 1.0f), 0.1f);
}

TEST(QorcuMath, TruedivIsFloorLikeWithExactQuotientsOneLower)
{
    const ModCase cases[] = {
        {7, 2, 3},   {-7, -2, 3}, {7, -2, -4}, {-7, 2, -4}, {-4, 2, -3},
        {4, -2, -3}, {0, -5, -1}, {0, 5, 0},   {5, 0, 0},   {-5, 0, 0},
    };
    for (const ModCase& c : cases) {
        EXPECT_EQ(qorcuda::truediv(int(c.a), int(c.b)), c.want) << c.a << " / " << c.b;
        EXPECT_EQ(qorcuda::truediv(int64_t(c.a), int64_t(c.b)), c.want) << c.a << " / " << c.b;
    }
    EXPECT_EQ(qorcuda::truediv(int64_t(1) << 40, int64_t(1)), int64_t(1) << 40);
    EXPECT_EQ(qorcuda::truediv(-(int64_t(1) << 40) - 1, int64_t(2)), -(int64_t(1) << 39) - 1);
    // The most negative int is a valid dividend.
    EXPECT_EQ(qorcuda::truediv(INT32_MIN, 2), INT32_MIN / 2 - 1);
}

// min and max in both precisions against the same table; a NaN argument
// always loses, and the tie rule decides the sign of zero.
template <typename T>
class QorcuMinMax : public ::testing::Test {};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(QorcuMinMax, FloatTypes);

TYPED_TEST(QorcuMinMax, NaNLosesAndTiesPickTheDocumentedSide)
{
    using T = TypeParam;
    const T n = std::numeric_limits<T>::quiet_NaN();
    EXPECT_EQ(qorcuda::min<T>(n, T(3)), T(3));
    EXPECT_EQ(qorcuda::min<T>(T(3), n), T(3));
    EXPECT_EQ(qorcuda::max<T>(n, T(3)), T(3));
    EXPECT_EQ(qorcuda::max<T>(T(3), n), T(3));
    EXPECT_TRUE(isnan(qorcuda::min<T>(n, n)));
    EXPECT_EQ(qorcuda::min<T>(T(-1), T(2)), T(-1));
    EXPECT_EQ(qorcuda::max<T>(T(-1), T(2)), T(2));
    EXPECT_EQ(qorcuda::min<T>(T(2), T(-1)), T(-1));
    EXPECT_EQ(qorcuda::max<T>(T(2), T(-1)), T(2));
    // min(+0, -0) is a (+0); max(+0, -0) is b (-0).
    EXPECT_FALSE(signbit(qorcuda::min<T>(T(0), -T(0))));
    EXPECT_TRUE(signbit(qorcuda::max<T>(T(0), -T(0))));
    EXPECT_TRUE(signbit(qorcuda::min<T>(-T(0), T(0))));
    EXPECT_FALSE(signbit(qorcuda::max<T>(-T(0), T(0))));
}

struct ArgCase {
    double a, b, want;
};

TEST(QorcuMath, ArgWrapsIntoZeroToTwoPi)
{
    const ArgCase cases[] = {
        {1, 0, atan2(1.0, 0.0)}, // the rounded pi/2, not the library's
        {0, 1, 0},
        {0, -1, atan2(0.0, -1.0)},
        {-1, 0, -atan2(1.0, 0.0) + qorcu_twopi},
        {-0.001, 1, atan2(-0.001, 1.0) + qorcu_twopi},
        {-0.0, 1, 0}, // atan2 gives -0 here, which is not below 0
        {0, 0, 0},
        {-0.0, -0.0, 0},
        {dnan, 1, 0},
        {1, dnan, 0},
    };
    for (const ArgCase& c : cases) {
        EXPECT_EQ(arg(c.a, c.b), c.want) << "arg(" << c.a << ", " << c.b << ")";
        const double got = argf(float(c.a), float(c.b));
        EXPECT_NEAR(got, c.want, 1e-6) << "argf(" << c.a << ", " << c.b << ")";
        EXPECT_GE(got, 0.0);
        EXPECT_LT(got, qorcu_twopi);
    }
    EXPECT_NEAR(arg(-0.001, 1), 6.283185307179587 - 0.001, 1e-9);
    EXPECT_EQ(arg(0, -1), 3.141592653589793); // atan2's pi, not the library's
}

TEST(QorcuMath, ArgfWidensTheFloatAngleBeforeWrapping)
{
    // The float angle of a point below the axis, widened, plus the double 2pi.
    const double want = double(atan2f(-0.5f, 1.0f)) + 6.283185307179587;
    EXPECT_EQ(argf(-0.5f, 1.0f), want);
    EXPECT_EQ(argf(1.0f, 1.0f), double(atan2f(1.0f, 1.0f)));
}

struct AzelCase {
    double x, y, z, az, el;
};

TEST(QorcuMath, GetAzelAxesPolesAndZero)
{
    const AzelCase cases[] = {
        {1, 0, 0, qorcu_halfpi, 0},
        {0, 1, 0, 0, 0},
        {0, -1, 0, 3.141592653589793, 0},
        {-1, 0, 0, 3 * qorcu_halfpi, 0},
        {0, 0, 2, 0, 1.5707963267948968},
        {0, 0, -2, 0, -1.5707963267948968},
        {0, 0, 0, 0, 0},
        {0, 1, 1, 0, atan(1.0)},
        {dnan, 0, 0, 0, 0},
    };
    for (const AzelCase& c : cases) {
        double az = -9, el = -9;
        qorcuda::get_azel(c.x, c.y, c.z, az, el);
        EXPECT_NEAR(az, c.az, 1e-15) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(el, c.el) << c.x << " " << c.y << " " << c.z;

        double paz = -9, pel = -9;
        qorcuda::get_azel(c.x, c.y, c.z, &paz, &pel);
        EXPECT_EQ(paz, az);
        EXPECT_EQ(pel, el);

        float faz = -9, fel = -9;
        qorcuda::get_azelf(float(c.x), float(c.y), float(c.z), faz, fel);
        EXPECT_NEAR(faz, c.az, 1e-6) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(fel, c.el, 1e-6) << c.x << " " << c.y << " " << c.z;
    }
    // The float pole is pi/2 rounded to float (bits 0x3FC90FDB).
    float faz, fel;
    qorcuda::get_azelf(0.0f, 0.0f, 5.0f, faz, fel);
    EXPECT_EQ(fel, 1.5707964f);
    qorcuda::get_azelf(0.0f, 0.0f, -5.0f, faz, fel);
    EXPECT_EQ(fel, -1.5707964f);
}

TEST(QorcuMath, GetAzelSkipsNullOutputs)
{
    double el = -9;
    qorcuda::get_azel(1.0, 1.0, 0.0, nullptr, &el);
    EXPECT_EQ(el, 0.0);
    double az = -9;
    qorcuda::get_azel(1.0, 0.0, 0.0, &az, nullptr);
    EXPECT_EQ(az, atan2(1.0, 0.0));
    qorcuda::get_azel(0.0, 0.0, 3.0, nullptr, &el);
    EXPECT_EQ(el, qorcu_halfpi);
    qorcuda::get_azel(0.0, 0.0, 0.0, nullptr, nullptr);
}

constexpr int kScalarOutputs = 14;

// One case per thread, so the helpers also build and run as device code.
QORCU_HD int scalar_case(int t, double* out)
{
    int n = 0;
    const double x = 0.75 * t - 3.0;
    const float xf = float(x);
    out[n++] = qorcuda::mod(x, 2.5);
    out[n++] = qorcuda::mod(xf, -2.5f);
    out[n++] = qorcuda::mod(t - 4, 3);
    out[n++] = double(qorcuda::truediv(int64_t(t) - 4, int64_t(3)));
    out[n++] = qorcuda::truediv(4 - t, 2);
    // Device code reads the constants by value; a reference parameter gets
    // a copy.
    out[n++] = qorcuda::min(x, double(qorcuda::nan));
    out[n++] = qorcuda::max(xf, 0.5f);
    out[n++] = qorcuda::arg(x, 1.0 - t);
    out[n++] = qorcuda::argf(xf, 0.5f);
    out[n++] = qorcuda::dabs(x) + qorcuda::fabs(xf);
    double az = 0, el = 0;
    qorcuda::get_azel(x, 1.0, 0.5 * t, &az, &el);
    out[n++] = az;
    out[n++] = el;
    float azf = 0, elf = 0;
    qorcuda::get_azelf(0.0f, 0.0f, xf, azf, elf);
    out[n++] = azf;
    out[n++] = elf;
    return n;
}

QORCU_KERNEL void scalar_cases_kf(int ncases, double* out)
{
    const int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t < ncases) scalar_case(t, out + t * kScalarOutputs);
}

TEST(QorcuMath, KernelResultsMatchTheHostLoop)
{
    const int ncases = 11;
    std::vector<double> host(ncases * kScalarOutputs), dev(host.size(), -1.0);
    for (int t = 0; t < ncases; ++t) ASSERT_EQ(scalar_case(t, &host[t * kScalarOutputs]), kScalarOutputs);
    double* d_out = nullptr;
    const size_t bytes = dev.size() * sizeof(double);
    ASSERT_EQ(cudaMalloc(&d_out, bytes), cudaSuccess);
    qorcu_launch(scalar_cases_kf, 2, 8, ncases, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev.data(), d_out, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d_out);
    for (size_t k = 0; k < host.size(); ++k)
        EXPECT_NEAR(dev[k], host[k], 1e-6 * (1.0 + fabs(host[k]))) << "case " << k / kScalarOutputs << " output "
                                                                    << k % kScalarOutputs;
}

TEST(QorcuMath, SelfTestPrintsPiToSixteenDecimals)
{
    testing::internal::CaptureStdout();
    qorcuda::test_qorcumath1();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pi = 3.1415926535897936\n");
}

} // namespace
