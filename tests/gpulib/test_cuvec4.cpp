// The four-component family: the 24-term determinant and the +-1e-7 band
// of the 4x4 inverse, which is compared in double for both precisions.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "cuvec4.hpp"
#include "cuvec4f.hpp"

namespace {

using namespace qorcuda;

template <typename M>
class Cumat4 : public ::testing::Test {
protected:
    using T = typename M::value_type;
    // The determinant is the product a*b*c*d, so a test can place it inside or outside the band
    // directly.
    static M diag(T a, T b, T c, T d) { return M(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d); }
    // True only when all 16 entries are +infinity, the result expected for a singular matrix. A
    // single NaN, -infinity or finite entry makes it false.
    static bool all_inf(const M& m)
    {
        for (int k = 0; k < 16; ++k)
            if (m[k] != std::numeric_limits<T>::infinity()) return false;
        return true;
    }
};
using Mat4Types = ::testing::Types<cumat4, cumat4f>;
TYPED_TEST_SUITE(Cumat4, Mat4Types);

TYPED_TEST(Cumat4, PermutationExpansionDeterminant)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    struct Case {
        M m;
        T det;
    };
    // The first matrix expands to 3 * 4 * (2*5 - 1*1) = 108. The permutation matrices each leave
    // one nonzero term, so they check the sign given to that term.
    const Case cases[] = {
        {M(2, 0, 0, 1, 0, 3, 0, 0, 0, 0, 4, 0, 1, 0, 0, 5), 108},
        {M(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), -1}, // one swap
        {M(0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0), -1}, // a 4-cycle
        {M(0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0), 1},  // two swaps
        {M(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 0},
        {M(1, 2, 0, 1, -1, 3, 2, 0, 0, 1, 1, 2, 3, 0, 1, 1), -33},
    };
    // Entries and products are small integers, exact even in float, so the determinants are
    // compared without a tolerance.
    for (const Case& c : cases) EXPECT_EQ(c.m.det(), c.det);
}

TYPED_TEST(Cumat4, InverseUsesTheToleranceBand)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    const T n = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        const char* what;
        M m;
        bool singular;
    };
    // 0.01 to the fourth power is 1e-8, inside the band, while 2e-7 lies outside it on either side
    // of zero. A NaN determinant counts as singular here, unlike in the 3x3 inverse, where it
    // leads to NaN entries.
    const Case cases[] = {
        {"zero", M(), true},
        {"0.01 I, det 1e-8", TestFixture::diag(0.01, 0.01, 0.01, 0.01), true},
        {"det -1e-8", TestFixture::diag(-0.01, 0.01, 0.01, 0.01), true},
        {"det 2e-7", TestFixture::diag(2e-7, 1, 1, 1), false},
        {"det -2e-7", TestFixture::diag(-2e-7, 1, 1, 1), false},
        {"NaN det", TestFixture::diag(n, 1, 1, 1), true},
        {"1..16", M(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), true},
    };
    for (const Case& c : cases) {
        const M inv = c.m.inverse();
        EXPECT_EQ(TestFixture::all_inf(inv), c.singular) << c.what;
        if (!c.singular) {
            // Multiplying back must give the identity; indices 0, 5, 10 and 15 are the diagonal,
            // hence k % 5.
            const M p = c.m * inv;
            for (int k = 0; k < 16; ++k) EXPECT_NEAR(double(p[k]), (k % 5 == 0) ? 1.0 : 0.0, 1e-6) << c.what;
        }
    }
    // The determinant is 16 and each diagonal cofactor is 8, so 8 / 16 = 0.5 comes out exactly.
    const M half = TestFixture::diag(2, 2, 2, 2).inverse();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(half[k], (k % 5 == 0) ? T(0.5) : T(0)) << k;
}

TEST(Cumat4Precision, TheBandEdgeIsComparedInDouble)
{
    // A determinant of exactly 1e-7 is inside the band; the float 1e-7f,
    // widened, lies just above it and is inverted.
    const cumat4 d(1e-7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const cumat4f f(1e-7f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    ASSERT_GT(double(1e-7f), 1e-7);
    EXPECT_EQ(d.inverse()[0], qorcuda::inf);
    // Entry 5 would be 1 in a true inverse; infinity here shows that the whole matrix is filled,
    // not just the entry that grows large.
    EXPECT_EQ(d.inverse()[5], qorcuda::inf);
    // Neighbouring floats near 1e7 are 1 apart, so the tolerance allows one step of rounding.
    EXPECT_NEAR(f.inverse()[0], 1e7f, 1.0f);
    EXPECT_EQ(f.inverse()[5], 1.0f);
}

TEST(Cuvec4, ScalarOverVectorAndNamedFunctions)
{
    const cuvec4 q = 2.0 / cuvec4(1, 2, 4, 8);
    const double want[] = {2, 1, 0.5, 0.25};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], want[k]) << k;
    EXPECT_EQ(cuvec4_norm(cuvec4(3, 4, 0, 0)), 5.0);
    // The square, 1e40, would fit in a double but not in a float. Infinity is expected in both
    // precisions, so cuvec4_norm does not cover the full double range.
    EXPECT_EQ(cuvec4_norm(cuvec4(1e20, 0, 0, 0)), qorcuda::inf);
    EXPECT_EQ(cuvec4f_norm(cuvec4f(1e20f, 0, 0, 0)), qorcuda::finf);
    // Temporaries bind to the named functions.
    EXPECT_EQ(cuvec4_dot(cuvec4(1, 2, 3, 4), cuvec4(1, 1, 1, 1)), 10.0);
}

} // namespace
