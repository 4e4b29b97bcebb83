// Single-precision vector: named functions and the IEEE corners the
// geometry relies on (negative zeros, NaN lengths, per-component division).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cuvec3f.hpp"

using qorcuda::cuvec3f;

namespace {

// EXPECT_EQ holds -0 and +0 equal, so the sign bits are compared on their own. A NaN could never
// match here, since it is unequal to itself; NaN results need isnan instead.
void expect_bits(const cuvec3f& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(std::signbit(v.x), std::signbit(x));
    EXPECT_EQ(std::signbit(v.y), std::signbit(y));
    EXPECT_EQ(std::signbit(v.z), std::signbit(z));
}

TEST(Cuvec3f, DotCrossNorm)
{
    const cuvec3f a(1.0f, 2.0f, 3.0f);
    const cuvec3f b(4.0f, -5.0f, 6.0f);
    EXPECT_EQ(qorcuda::cuvec3f_dot(a, b), 12.0f);
    expect_bits(qorcuda::cuvec3f_cross(cuvec3f(1, 0, 0), cuvec3f(0, 1, 0)), 0.0f, 0.0f, 1.0f);
    // x = 2*6 - 3*(-5) = 27, y = 3*4 - 1*6 = 6, z = 1*(-5) - 2*4 = -13. Small whole numbers are
    // exact in float, so no tolerance is needed.
    const cuvec3f c = qorcuda::cuvec3f_cross(a, b);
    EXPECT_EQ(c.x, 27.0f);
    EXPECT_EQ(c.y, 6.0f);
    EXPECT_EQ(c.z, -13.0f);
    EXPECT_EQ(qorcuda::cuvec3f_norm(cuvec3f(3.0f, 0.0f, 4.0f)), 5.0f);
    EXPECT_EQ(qorcuda::cuvec3f_norm(a), sqrtf(14.0f));
}

TEST(Cuvec3f, NormalizeAndDegenerateLengths)
{
    expect_bits(qorcuda::cuvec3f_normalize(cuvec3f(3.0f, 0.0f, 4.0f)), 3.0f / 5.0f, 0.0f, 4.0f / 5.0f);
    const float nanf_ = std::numeric_limits<float>::quiet_NaN();
    const float inff = std::numeric_limits<float>::infinity();
    // A zero or NaN length must give +0 in every component, even when the input holds -0 or a
    // finite 1. The NaN is tried in the first and in the last component.
    const cuvec3f degenerate[] = {cuvec3f(), cuvec3f(nanf_, 1.0f, 1.0f), cuvec3f(1.0f, 1.0f, nanf_),
                                  cuvec3f(-0.0f, -0.0f, -0.0f)};
    for (const cuvec3f& v : degenerate) expect_bits(qorcuda::cuvec3f_normalize(v), 0.0f, 0.0f, 0.0f);
    // Lengths whose square overflows float: the norm is +inf, every finite
    // component divides down to zero.
    EXPECT_EQ(qorcuda::cuvec3f_norm(cuvec3f(1e20f, 0.0f, 0.0f)), inff);
    // The square of 1e20 is 1e40, past the largest float of about 3.4e38, and 1e20 / inf is +0.
    expect_bits(qorcuda::cuvec3f_normalize(cuvec3f(1e20f, 0.0f, 0.0f)), 0.0f, 0.0f, 0.0f);
}

TEST(Cuvec3f, Projection)
{
    const cuvec3f a(1.0f, 2.0f, 3.0f);
    // dot(a, u) = -3 scales u = (0, 0, -1), so the zero components turn negative.
    expect_bits(qorcuda::cuvec3f_proj(a, cuvec3f(0.0f, 0.0f, -2.0f)), -0.0f, -0.0f, 3.0f);
    expect_bits(qorcuda::cuvec3f_proj(a, cuvec3f(0.0f, 4.0f, 0.0f)), 0.0f, 2.0f, 0.0f);
    // A zero direction has no unit vector, yet the result must be +0 and not NaN.
    expect_bits(qorcuda::cuvec3f_proj(a, cuvec3f()), 0.0f, 0.0f, 0.0f);
    expect_bits(qorcuda::cuvec3f_proj(cuvec3f(), a), 0.0f, 0.0f, 0.0f);
}

TEST(Cuvec3f, ScalarDivisionIsPerComponent)
{
    // 5 * (1/3) rounds differently from 5 / 3: a reciprocal would show.
    volatile float three = 3.0f;
    // Guards the checks below: if both ways rounded alike, they could not tell a reciprocal from a
    // division. The volatile divisor keeps the compiler from assuming its value.
    ASSERT_NE(5.0f * (1.0f / three), 5.0f / three);
    const cuvec3f q = cuvec3f(5.0f, 5.0f, 5.0f) / 3.0f;
    EXPECT_EQ(q.x, 5.0f / three);
    EXPECT_EQ(q.z, 5.0f / three);
    cuvec3f c(5.0f, 1.0f, 2.0f);
    c /= 3.0f;
    EXPECT_EQ(c.x, 5.0f / three);

    expect_bits(2.0f / cuvec3f(1.0f, 2.0f, 4.0f), 2.0f, 1.0f, 0.5f);
    expect_bits(cuvec3f(1.0f, 2.0f, 4.0f) / 2.0f, 0.5f, 1.0f, 2.0f);
    // Division by zero is not intercepted: 1 / 0 and -1 / 0 keep their signs as infinities, and 0
    // / 0 is NaN.
    const cuvec3f z = cuvec3f(1.0f, -1.0f, 0.0f) / 0.0f;
    EXPECT_EQ(z.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(z.y, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(z.z));
}

TEST(Cuvec3f, NegationFlipsSignOfZero)
{
    // Computing 0 - x instead would give +0 for a +0 component and fail here.
    expect_bits(-cuvec3f(), -0.0f, -0.0f, -0.0f);
    expect_bits(-cuvec3f(-0.0f, 1.0f, -2.0f), 0.0f, -1.0f, 2.0f);
}

} // namespace
