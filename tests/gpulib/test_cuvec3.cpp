// The three vector families share indexing, element-wise operators, scalar
// forms, negation and compound assignment: one typed test covers all three.
// The double-precision norm, which rounds through single precision, is
// checked on its own below.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "cuvec3.hpp"
#include "cuvec3f.hpp"
#include "cuvec3i.hpp"

using qorcuda::cuvec3;
using qorcuda::cuvec3f;
using qorcuda::cuvec3i;

namespace {

template <typename V>
class Cuvec3Family : public testing::Test {
protected:
    using scalar = std::remove_reference_t<decltype(V().x)>;
    // Values chosen so every result is exact in all three families
    // (integer division included).
    V a{8, -6, 12};
    V b{2, 3, -4};

    static void expect_eq(const V& v, scalar x, scalar y, scalar z)
    {
        EXPECT_EQ(v.x, x);
        EXPECT_EQ(v.y, y);
        EXPECT_EQ(v.z, z);
    }
};

using families = testing::Types<cuvec3f, cuvec3, cuvec3i>;
TYPED_TEST_SUITE(Cuvec3Family, families);

TYPED_TEST(Cuvec3Family, LayoutIsThreePackedComponents)
{
    using S = typename TestFixture::scalar;
    static_assert(sizeof(TypeParam) == 3 * sizeof(S), "no padding or extra members");
    static_assert(std::is_standard_layout<TypeParam>::value, "plain record");
    static_assert(std::is_trivially_copyable<TypeParam>::value, "passes as a kernel parameter");
    TypeParam arr[2] = {TypeParam(1, 2, 3), TypeParam(4, 5, 6)};
    const S* flat = reinterpret_cast<const S*>(arr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(flat[i], S(i + 1));
    this->expect_eq(TypeParam(), 0, 0, 0);
}

TYPED_TEST(Cuvec3Family, IndexingOutOfRangeGivesX)
{
    TypeParam v(1, 2, 3);
    const TypeParam& cv = v;
    const int cases[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {-1, 1}, {100, 1}, {-100, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(v[c[0]], c[1]) << "index " << c[0];
        EXPECT_EQ(cv[c[0]], c[1]) << "const, index " << c[0];
    }
    v[5] = 9;
    this->expect_eq(v, 9, 2, 3);
    v[1] = 7;
    v[2] = 8;
    this->expect_eq(v, 9, 7, 8);
}

TYPED_TEST(Cuvec3Family, ElementWiseOperators)
{
    const TypeParam& a = this->a;
    const TypeParam& b = this->b;
    this->expect_eq(a + b, 10, -3, 8);
    this->expect_eq(a - b, 6, -9, 16);
    this->expect_eq(a * b, 16, -18, -48);
    this->expect_eq(a / b, 4, -2, -3);
    // Operands are left untouched.
    this->expect_eq(a, 8, -6, 12);
    this->expect_eq(b, 2, 3, -4);
}

TYPED_TEST(Cuvec3Family, ScalarFormsAndNegation)
{
    using S = typename TestFixture::scalar;
    const TypeParam& a = this->a;
    const S two = 2;
    this->expect_eq(a * two, 16, -12, 24);
    this->expect_eq(two * a, 16, -12, 24);
    this->expect_eq(a / two, 4, -3, 6);
    this->expect_eq(S(24) / this->b, 12, 8, -6);
    this->expect_eq(-a, -8, 6, -12);
}

TYPED_TEST(Cuvec3Family, CompoundAssignmentReturnsLeftOperand)
{
    using S = typename TestFixture::scalar;
    TypeParam v = this->a;
    TypeParam* self = &(v += this->b);
    EXPECT_EQ(self, &v);
    this->expect_eq(v, 10, -3, 8);
    self = &(v -= this->b);
    EXPECT_EQ(self, &v);
    this->expect_eq(v, 8, -6, 12);
    self = &(v *= S(3));
    EXPECT_EQ(self, &v);
    this->expect_eq(v, 24, -18, 36);
    self = &(v /= S(6));
    EXPECT_EQ(self, &v);
    this->expect_eq(v, 4, -3, 6);
    // Chained use works on the returned reference.
    (v += this->b) -= this->b;
    this->expect_eq(v, 4, -3, 6);
}

// The double norm sums in double, rounds to float and takes a float root.
TEST(Cuvec3, NormRoundsThroughSinglePrecision)
{
    const cuvec3 v(1.0, 1.0, 1.0);
    EXPECT_EQ(qorcuda::cuvec3_norm(v), static_cast<double>(sqrtf(3.0f)));
    EXPECT_NE(qorcuda::cuvec3_norm(v), std::sqrt(3.0));
    EXPECT_EQ(qorcuda::cuvec3_norm(cuvec3(3.0, 0.0, 4.0)), 5.0);
}

TEST(Cuvec3, NormOutsideFloatRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 1e40 overflows float: the norm is +inf and the normalized vector zero.
    const cuvec3 big(1e20, 0.0, 0.0);
    EXPECT_EQ(qorcuda::cuvec3_norm(big), inf);
    cuvec3 n = qorcuda::cuvec3_normalize(big);
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_EQ(n.z, 0.0);
    // 1e-60 underflows float: the norm is 0 and the normalized vector zero.
    const cuvec3 tiny(1e-30, 0.0, 0.0);
    EXPECT_EQ(qorcuda::cuvec3_norm(tiny), 0.0);
    n = qorcuda::cuvec3_normalize(tiny);
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
    EXPECT_EQ(n.z, 0.0);
}

TEST(Cuvec3, NamedFunctions)
{
    const cuvec3 a(1.0, 2.0, 3.0);
    const cuvec3 b(4.0, -5.0, 6.0);
    EXPECT_EQ(qorcuda::cuvec3_dot(a, b), 12.0);
    const cuvec3 c = qorcuda::cuvec3_cross(a, b);
    EXPECT_EQ(c.x, 27.0);
    EXPECT_EQ(c.y, 6.0);
    EXPECT_EQ(c.z, -13.0);
    const cuvec3 u = qorcuda::cuvec3_normalize(cuvec3(3.0, 0.0, 4.0));
    EXPECT_EQ(u.x, 3.0 / 5.0);
    EXPECT_EQ(u.y, 0.0);
    EXPECT_EQ(u.z, 4.0 / 5.0);
    const cuvec3 p = qorcuda::cuvec3_proj(a, cuvec3(0.0, 0.0, -2.0));
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 3.0);
    const cuvec3 z = qorcuda::cuvec3_proj(a, cuvec3());
    EXPECT_EQ(qorcuda::cuvec3_dot(z, z), 0.0);
}

} // namespace
