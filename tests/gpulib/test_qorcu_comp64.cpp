// What single precision changes in the complex template.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "qorcu_comp64.hpp"

namespace {

using qorcuda::cmp::cucomp64;

TEST(Cucomp64, IsinfThresholdIsTheLargestFiniteFloat)
{
    // The largest finite float must not count as infinite, in either part or with either sign;
    // only a value beyond it does.
    EXPECT_FALSE(cucomp64(3.4028235e38f, 0).isinf());
    EXPECT_FALSE(cucomp64(0, -3.4028235e38f).isinf());
    EXPECT_TRUE(cucomp64(std::numeric_limits<float>::infinity(), 0).isinf());
}

TEST(Cucomp64, ArgAndLogTakeTheirAnglesInDifferentPrecisions)
{
    // Three points have a negative imaginary part, so atan2 gives a negative angle and the wrap by
    // 2pi takes effect: for (1, -1), -pi/4 becomes 7pi/4. The other two need no wrap.
    const float pts[][2] = {{1, -1}, {-3, -0.5f}, {0.25f, 2}, {1, -1e-3f}, {-1, 1e-7f}};
    for (const auto& p : pts) {
        const cucomp64 z(p[0], p[1]);
        // The member angle: float atan2 widened, wrapped with the double 2pi,
        // narrowed back.
        EXPECT_EQ(z.arg(), float(qorcuda::argf(p[1], p[0])));
        // log: the double angle of the widened parts, narrowed.
        EXPECT_EQ(log(z).im, float(qorcuda::arg(double(p[1]), double(p[0]))));
        // The modulus is formed in float throughout. The comparison is exact, so a double
        // intermediate could change the last bit and fail it.
        EXPECT_EQ(log(z).re, logf(sqrtf(p[0] * p[0] + p[1] * p[1])));
    }
}

TEST(Cucomp64, ExpUsesTheSinglePrecisionFunctions)
{
    const cucomp64 z(0.7f, -2.3f);
    float s, c;
    sincosf(-2.3f, &s, &c);
    // exp(x + iy) is e^x cos y + i e^x sin y, with both parts compared exactly against the float
    // functions.
    EXPECT_EQ(exp(z), cucomp64(expf(0.7f) * c, expf(0.7f) * s));
}

TEST(Cucomp64, SelfTestPrintsWidthsAndTheDemonstration)
{
    testing::internal::CaptureStdout();
    qorcuda::cmp::test_cucomp64_1();
    // Widths are in bits, so complex64 is two 32-bit floats. The quotient (1 + i) / (1 - i) is i,
    // and the angle of a, pi/4, is printed in units of pi as 0.2500.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sizeof float=32\n"
              "sizeof double=64\n"
              "sizeof complex64=64\n"
              "a=1.0000 + 1.0000i\n"
              "b=1.0000 + -1.0000i\n"
              "c=a+b: c=2.0000 + 0.0000i\n"
              "c=a-b: c=0.0000 + 2.0000i\n"
              "c=a*b: c=2.0000 + 0.0000i\n"
              "c=a/b: c=0.0000 + 1.0000i\n"
              "abs(a)=1.4142\n"
              "arg(a)=0.2500 pi\n");
}

} // namespace
