// The two-component family: the 2D cross product, the rotation from an
// angle, and the 2x2 determinant and inverse with their exact-zero rule.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "cuvec2.hpp"
#include "cuvec2f.hpp"

namespace {

using namespace qorcuda;

TEST(Cuvec2, CrossIsTheZComponent)
{
    const double cases[][5] = {
        {1, 0, 0, 1, 1}, {0, 1, 1, 0, -1}, {2, 3, 4, 6, 0}, {1.5, -2, 3, 0.5, 6.75},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cuvec2_cross(cuvec2(c[0], c[1]), cuvec2(c[2], c[3])), c[4]);
        EXPECT_EQ(cuvec2f_cross(cuvec2f(float(c[0]), float(c[1])), cuvec2f(float(c[2]), float(c[3]))),
                  float(c[4]));
    }
}

template <typename M>
class Cumat2 : public ::testing::Test {
protected:
    using T = typename M::value_type;
    using V = cuvecn<T, 2>;
    static M rot(const T& theta)
    {
        if constexpr (sizeof(T) == 8)
            return cumat2_rot_from_angle(theta);
        else
            return cumat2f_rot_from_angle(theta);
    }
};
using Mat2Types = ::testing::Types<cumat2, cumat2f>;
TYPED_TEST_SUITE(Cumat2, Mat2Types);

TYPED_TEST(Cumat2, RotationTurnsColumnsCounterClockwise)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    const T theta = T(1.5707963267948966);
    const M r = TestFixture::rot(theta);
    // Single-precision cosine and sine in both families.
    EXPECT_EQ(r(0, 0), T(cosf(float(theta))));
    EXPECT_EQ(r(1, 1), T(cosf(float(theta))));
    EXPECT_NEAR(double(r(0, 0)), -4.37e-8, 1e-10);
    EXPECT_EQ(r(1, 0), T(1));
    EXPECT_EQ(r(0, 1), T(-1));
    const V turned = r * V(1, 0);
    EXPECT_NEAR(double(turned.x), 0.0, 1e-7);
    EXPECT_EQ(turned.y, T(1));

    const M g = TestFixture::rot(T(0.3));
    EXPECT_EQ(g(1, 0), T(sinf(0.3f)));
    EXPECT_EQ(g(0, 1), -T(sinf(0.3f)));
}

TYPED_TEST(Cumat2, DeterminantAndInverseFromTheEntries)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    // det = (0 + a00 a11) - a01 a10; the leading 0 turns a -0 product into +0.
    EXPECT_EQ(M(3, 2, 1, 4).det(), T(10));
    EXPECT_FALSE(signbit(M(-0.0, 0, 0, 1).det()));

    // The inverse divides each entry by the determinant (no reciprocal):
    // 5/3 differs from 5 * (1/3) in the last bit.
    const M a(1, 2, 1, 5);
    const M inv = a.inverse();
    EXPECT_EQ(inv(0, 0), T(5) / T(3));
    EXPECT_EQ(inv(0, 1), T(-2) / T(3));
    EXPECT_EQ(inv(1, 0), T(-1) / T(3));
    EXPECT_EQ(inv(1, 1), T(1) / T(3));

    // Only an exactly zero determinant is singular: det 1e-10 inverts.
    const M tiny = M(1e-5, 0, 0, 1e-5).inverse();
    EXPECT_NEAR(double(tiny(0, 0)), 1e5, 1e5 * 1e-6);
    EXPECT_NEAR(double(tiny(1, 1)), 1e5, 1e5 * 1e-6);
    EXPECT_EQ(tiny(0, 1), T(0));
    for (const M& s : {M(), M(1, 2, 2, 4)}) {
        const M i = s.inverse();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(i[k], std::numeric_limits<T>::infinity()) << k;
    }
    const M n = M(std::numeric_limits<T>::quiet_NaN(), 0, 0, 1).inverse();
    for (int k : {0, 3}) EXPECT_TRUE(isnan(n[k])) << k;
}

TYPED_TEST(Cumat2, VectorProductsPickColumnsAndRows)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    const M a(1, 2, 3, 4);
    const V col = a * V(1, 0);
    const V row = V(1, 0) * a;
    EXPECT_EQ(col.x, T(1));
    EXPECT_EQ(col.y, T(3));
    EXPECT_EQ(row.x, T(1));
    EXPECT_EQ(row.y, T(2));
}

TEST(Cuvec2, SelfTestsDoNothing)
{
    testing::internal::CaptureStdout();
    test_cuvec2_1();
    test_cuvec2f_1();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
