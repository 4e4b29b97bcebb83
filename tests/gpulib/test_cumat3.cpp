// The 3x3 matrices of both precisions: determinant order and the exact-zero
// singularity rule, the skew-symmetric dual and the axis-angle rotation.
// Only the vector headers are included: the matrices come with them.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>

#include "cuvec3.hpp"
#include "cuvec3f.hpp"

namespace {

using namespace qorcuda;

template <typename M>
class Cumat3 : public ::testing::Test {
protected:
    using T = typename M::value_type;
    using V = cuvecn<T, 3>;
    static constexpr double tol = sizeof(T) == 8 ? 1e-14 : 1e-6;

    static M eye() { return M(1, 0, 0, 0, 1, 0, 0, 0, 1); }
    static M rot(const V& axis, const T& theta) { return rotmat_from_axisangle(axis, theta); }
    static V cross(const V& a, const V& b)
    {
        return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }
    static void expect_all_inf(const M& m, const char* what)
    {
        for (int k = 0; k < 9; ++k) EXPECT_EQ(m[k], std::numeric_limits<T>::infinity()) << what << " entry " << k;
    }
};
using Mat3Types = ::testing::Types<cumat3, cumat3f>;
TYPED_TEST_SUITE(Cumat3, Mat3Types);

TEST(Cumat3Named, EyeAndZeros)
{
    const cumat3 e = cumat3_eye(), z = cumat3_zeros();
    const cumat3f ef = cumat3f_eye(), zf = cumat3f_zeros();
    for (int k = 0; k < 9; ++k) {
        const bool diag = (k == 0 || k == 4 || k == 8);
        EXPECT_EQ(e[k], diag ? 1.0 : 0.0) << k;
        EXPECT_EQ(ef[k], diag ? 1.0f : 0.0f) << k;
        EXPECT_EQ(z[k], 0.0) << k;
        EXPECT_EQ(zf[k], 0.0f) << k;
    }
}

TYPED_TEST(Cumat3, InverseOfTheDeterminant68Matrix)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    M a(2, 0.5, -2, -1, 4, 1, 3, 1, 5);
    EXPECT_EQ(a.det(), T(68));
    const M inv = a.inverse();
    // Adjugate entries times the one reciprocal 1/68.
    const T adj[3][3] = {{19, -4.5, 8.5}, {8, 16, 0}, {-13, -0.5, 8.5}};
    const T r = T(1) / T(68);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(inv(i, j), r * adj[i][j]) << i << "," << j;
            EXPECT_NEAR(double(inv(i, j)), double(adj[i][j]) / 68.0, TestFixture::tol) << i << "," << j;
        }
}

TYPED_TEST(Cumat3, SingularMatricesInvertToInfinity)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    const M dependent(1, 2, 3, 2, 4, 6, 0, 1, 1);
    EXPECT_EQ(dependent.det(), T(0));
    TestFixture::expect_all_inf(dependent.inverse(), "dependent rows");
    TestFixture::expect_all_inf(M().inverse(), "zero matrix");

    // The six products are summed in a fixed order: t1 + t2 loses t2 to
    // rounding and -t4 then cancels t1, so the computed determinant is an
    // exact 0 although the true one is 1.
    const T big = sizeof(T) == 8 ? T(1e8) : T(1e4);
    const M cancel(big, 1, big, 0, big, 1, 1, 0, 1);
    EXPECT_EQ(cancel.det(), T(0));
    TestFixture::expect_all_inf(cancel.inverse(), "cancelling determinant");

    // A NaN determinant is not singular: it goes on to NaN entries.
    const M with_nan(1, 0, 0, 0, std::numeric_limits<T>::quiet_NaN(), 0, 0, 0, 1);
    const M n = with_nan.inverse();
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(isnan(n[k])) << k;
}

TEST(Cumat3Precision, TinyDeterminantIsZeroOnlyInSinglePrecision)
{
    // det = 1e-60: below the float range, a normal double.
    const cumat3f f(1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f);
    const cumat3 d(1e-20, 0, 0, 0, 1e-20, 0, 0, 0, 1e-20);
    EXPECT_EQ(f.det(), 0.0f);
    const cumat3f fi = f.inverse();
    for (int k = 0; k < 9; ++k) EXPECT_EQ(fi[k], qorcuda::finf) << k;
    const cumat3 di = d.inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(di(i, j), i == j ? 1e20 : 0.0, 1e6) << i << "," << j;
}

TYPED_TEST(Cumat3, HodgeDualBothWays)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    const M h = hodge_dual(V(1, 2, 3));
    const T rows[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(h(i, j), rows[i][j]) << i << "," << j;

    const V vs[] = {V(1, 2, 3), V(-0.5, 4, 0.25), V(0, 0, 0), V(7, -1, -2)};
    for (const V& v : vs) {
        const V back = hodge_dual(hodge_dual(v));
        EXPECT_EQ(back.x, v.x);
        EXPECT_EQ(back.y, v.y);
        EXPECT_EQ(back.z, v.z);
        // Times a column vector the dual crosses from the left: w x v.
        const V w(0.5, -1, 2);
        const V hw = hodge_dual(v) * w;
        const V c = TestFixture::cross(w, v);
        EXPECT_EQ(hw.x, c.x);
        EXPECT_EQ(hw.y, c.y);
        EXPECT_EQ(hw.z, c.z);
    }

    // The symmetric part drops out.
    const V s = hodge_dual(M(1, 2, 3, 2, 5, -4, 3, -4, 9));
    EXPECT_EQ(s.x, T(0));
    EXPECT_EQ(s.y, T(0));
    EXPECT_EQ(s.z, T(0));
    const V a = hodge_dual(M(1, 2, 3, 2, 5, -4, 3, -4, 9) + hodge_dual(V(1, 2, 3)));
    EXPECT_EQ(a.x, T(1));
    EXPECT_EQ(a.y, T(2));
    EXPECT_EQ(a.z, T(3));
}

TYPED_TEST(Cumat3, RotationTurnsColumnsBackwardAndRowsForward)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    const T theta = T(1.5707963267948966);
    const M r = TestFixture::rot(V(0, 0, 2), theta);
    // Cosine and sine are the single-precision ones in both families.
    const T c = T(cosf(float(theta)));
    const T want[3][3] = {{c, 1, 0}, {-1, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r(i, j), want[i][j]) << i << "," << j;
    EXPECT_NEAR(double(c), -4.37e-8, 1e-10);

    const V col = r * V(1, 0, 0);
    const V row = V(1, 0, 0) * r;
    EXPECT_NEAR(double(col.x), 0, 1e-7);
    EXPECT_EQ(col.y, T(-1));
    EXPECT_NEAR(double(row.x), 0, 1e-7);
    EXPECT_EQ(row.y, T(1));

    // A generic axis gives an orthogonal matrix with determinant 1 that
    // keeps the axis fixed.
    const V axis(1, -2, 0.5);
    const M g = TestFixture::rot(axis, T(0.8));
    const M gg = g * g.transpose();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(double(gg[k]), (k % 4 == 0) ? 1.0 : 0.0, 1e-6) << k;
    EXPECT_NEAR(double(g.det()), 1.0, 1e-6);
    const V fixed = g * axis;
    EXPECT_NEAR(double(fixed.x), 1.0, 1e-6);
    EXPECT_NEAR(double(fixed.y), -2.0, 1e-6);
    EXPECT_NEAR(double(fixed.z), 0.5, 1e-6);
    // Turning forward and back is the identity.
    const M back = g * TestFixture::rot(axis, T(-0.8));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(double(back[k]), (k % 4 == 0) ? 1.0 : 0.0, 1e-6) << k;
}

TYPED_TEST(Cumat3, ZeroAxisGivesTheIdentity)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    for (T theta : {T(0), T(0.5), T(-2), T(3.14159), T(100)}) {
        const M r = TestFixture::rot(V(0, 0, 0), theta);
        const M e = TestFixture::eye();
        for (int k = 0; k < 9; ++k) EXPECT_EQ(r[k], e[k]) << "theta " << theta << " entry " << k;
    }
}

} // namespace
