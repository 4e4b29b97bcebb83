// A translation unit that brings the library's namespace in with a
// using-directive and then calls fabs unqualified, as user code does. The
// directive comes before the standard and test headers on purpose: they are
// compiled with the library's names in scope too. Before anything runs this
// file must compile, on both backends: with an overload set that ties with
// the C library's fabs the calls below (or the math headers) are ambiguous.
#include "qorcu_comp128.hpp"
#include "qorcu_comp64.hpp"
#include "qorcu_platform.hpp"
#include "qorcumath.hpp"

using namespace qorcuda;

#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <type_traits>

namespace {

// Host and device alike; the kernel below compiles it for the device.
QORCU_HD double abs_sum(float f, double d) { return fabs(f) + fabs(d); }

QORCU_KERNEL void abs_sum_kf(float f, double d, double* out) { *out = abs_sum(f, d); }

TEST(QorcuMathUsingDirective, FabsOfFloatAndDoubleKeepTheirPrecision)
{
    const float f = -0.1f;
    const double d = -0.1;
    static_assert(std::is_same<decltype(fabs(f)), float>::value, "float stays float");
    static_assert(std::is_same<decltype(fabs(d)), double>::value, "double stays double");
    EXPECT_EQ(fabs(f), 0.1f);
    EXPECT_EQ(fabs(d), 0.1);
    EXPECT_EQ(std::fabs(d), 0.1);
    EXPECT_EQ(abs_sum(f, d), double(0.1f) + 0.1);

    double* dout = nullptr;
    ASSERT_EQ(cudaMalloc(&dout, sizeof(double)), cudaSuccess);
    qorcu_launch(abs_sum_kf, 1, 1, f, d, dout);
    double got = 0.0;
    ASSERT_EQ(cudaMemcpy(&got, dout, sizeof(double), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(dout);
    EXPECT_EQ(got, double(0.1f) + 0.1);
}

// Inside the namespace the library's own fabs serves both precisions and
// keeps the sign of a negative zero.
TEST(QorcuMathUsingDirective, TheQualifiedNameStillReachesTheLibrary)
{
    EXPECT_TRUE(signbit(qorcuda::fabs(-0.0f)));
    EXPECT_TRUE(signbit(qorcuda::fabs(-0.0)));
    EXPECT_EQ(qorcuda::fabs(-0.1), 0.1);
}

} // namespace
