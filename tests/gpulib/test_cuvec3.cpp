// The three-component family beyond what every size shares: the cross
// product and the signs a projection carries. The named functions of both
// precisions forward to the same templates; the shared operators, norms and
// degenerate lengths are covered for every size in test_cumatn.cu.
#include <gtest/gtest.h>

#include <math.h>

#include "cuvec3.hpp"
#include "cuvec3f.hpp"

namespace {

using namespace qorcuda;

template <typename V>
struct cuvec3_ops;
template <>
struct cuvec3_ops<cuvec3f> {
    static cuvec3f cross(const cuvec3f& a, const cuvec3f& b) { return cuvec3f_cross(a, b); }
    static cuvec3f proj(const cuvec3f& a, const cuvec3f& b) { return cuvec3f_proj(a, b); }
};
template <>
struct cuvec3_ops<cuvec3> {
    static cuvec3 cross(const cuvec3& a, const cuvec3& b) { return cuvec3_cross(a, b); }
    static cuvec3 proj(const cuvec3& a, const cuvec3& b) { return cuvec3_proj(a, b); }
};

template <typename V>
class Cuvec3 : public ::testing::Test {
protected:
    using T = typename V::value_type;
    using ops = cuvec3_ops<V>;
    // Values and sign bits, so a -0 where +0 belongs shows.
    static void expect_bits(const V& v, T x, T y, T z, const char* what)
    {
        const T want[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(v[k], want[k]) << what << ", component " << k;
            EXPECT_EQ(signbit(v[k]), signbit(want[k])) << what << ", component " << k;
        }
    }
};
using Vec3Types = ::testing::Types<cuvec3, cuvec3f>;
TYPED_TEST_SUITE(Cuvec3, Vec3Types);

TYPED_TEST(Cuvec3, CrossProduct)
{
    using V = TypeParam;
    using ops = typename TestFixture::ops;
    struct Case {
        V a, b, want;
    };
    const Case cases[] = {
        {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)},
        {V(0, 1, 0), V(1, 0, 0), V(0, 0, -1)},
        {V(1, 2, 3), V(4, -5, 6), V(27, 6, -13)},
        {V(2, 4, 6), V(1, 2, 3), V(0, 0, 0)},
    };
    for (const Case& c : cases) {
        TestFixture::expect_bits(ops::cross(c.a, c.b), c.want.x, c.want.y, c.want.z, "a x b");
        // Anticommutative up to the sign of zero.
        const V back = ops::cross(c.b, c.a);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], -c.want[k]) << k;
    }
}

TYPED_TEST(Cuvec3, ProjectionCarriesTheSignOfTheDirection)
{
    using V = TypeParam;
    using ops = typename TestFixture::ops;
    const V a(1, 2, 3);
    // dot(a, u) = -3 scales u = (0, 0, -1), so the zero components turn negative.
    TestFixture::expect_bits(ops::proj(a, V(0, 0, -2)), -0.0, -0.0, 3, "onto -z");
    TestFixture::expect_bits(ops::proj(a, V(0, 4, 0)), 0, 2, 0, "onto +y");
    TestFixture::expect_bits(ops::proj(V(), a), 0, 0, 0, "zero onto a");
}

} // namespace
