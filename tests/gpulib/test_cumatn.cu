// The vector and matrix templates over every size and precision they serve.
// Behaviour shared by the whole family is one typed test; what differs per
// size lives in test_cuvec2.cpp, test_cuvec3.cpp, test_cumat3.cpp and
// test_cuvec4.cpp. The last test runs the operations in a kernel and
// compares with the host.
#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "cuvec2.hpp"
#include "cuvec2f.hpp"
#include "cuvec2i.hpp"
#include "cuvec3.hpp"
#include "cuvec3f.hpp"
#include "cuvec3i.hpp"
#include "cuvec4.hpp"
#include "cuvec4f.hpp"
#include "cuvec4i.hpp"
#include "qorcu_platform.hpp"

namespace {

using namespace qorcuda;

// Test names carry the library's type names rather than the templates'.
struct FamilyNames {
    template <typename T>
    static std::string GetName(int)
    {
        if (std::is_same<T, cuvec2>::value) return "cuvec2";
        if (std::is_same<T, cuvec2f>::value) return "cuvec2f";
        if (std::is_same<T, cuvec2i>::value) return "cuvec2i";
        if (std::is_same<T, cuvec3>::value) return "cuvec3";
        if (std::is_same<T, cuvec3f>::value) return "cuvec3f";
        if (std::is_same<T, cuvec3i>::value) return "cuvec3i";
        if (std::is_same<T, cuvec4>::value) return "cuvec4";
        if (std::is_same<T, cuvec4f>::value) return "cuvec4f";
        if (std::is_same<T, cuvec4i>::value) return "cuvec4i";
        if (std::is_same<T, cumat2>::value) return "cumat2";
        if (std::is_same<T, cumat2f>::value) return "cumat2f";
        if (std::is_same<T, cumat3>::value) return "cumat3";
        if (std::is_same<T, cumat3f>::value) return "cumat3f";
        if (std::is_same<T, cumat4>::value) return "cumat4";
        if (std::is_same<T, cumat4f>::value) return "cumat4f";
        return "unnamed";
    }
};

// ---- vectors -------------------------------------------------------------

template <typename V>
class CuvecFamily : public ::testing::Test {
protected:
    using T = typename V::value_type;
    static constexpr int N = sizeof(V) / sizeof(T);
    // Components 1, 2, ... scaled by s.
    static V seq(T s)
    {
        V v;
        for (int k = 0; k < N; ++k) v[k] = T(k + 1) * s;
        return v;
    }
};
using VectorTypes = ::testing::Types<cuvec2, cuvec2f, cuvec2i, cuvec3, cuvec3f, cuvec3i, cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(CuvecFamily, VectorTypes, FamilyNames);

TYPED_TEST(CuvecFamily, PackedComponentsAndIndexing)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    static_assert(N >= 2 && N <= 4, "two to four packed components");
    static_assert(std::is_trivially_copyable<V>::value, "a plain record");
    static_assert(std::is_standard_layout<V>::value, "a plain record");

    const V zero;
    for (int k = 0; k < N; ++k) EXPECT_EQ(zero[k], T(0));

    V v = TestFixture::seq(T(1));
    const T* first = &v.x;
    for (int k = 0; k < N; ++k) {
        EXPECT_EQ(&v[k], first + k) << k; // x, y (, z, w) in declaration order
        EXPECT_EQ(v[k], T(k + 1));
    }
    // Every index outside 0..N-1 reaches x, for reading and writing.
    for (int k : {N, N + 3, -1, -100, 1000}) {
        EXPECT_EQ(&v[k], &v.x) << k;
        const V& cv = v;
        EXPECT_EQ(&cv[k], &v.x) << k;
    }
    v[N + 5] = T(42);
    EXPECT_EQ(v.x, T(42));

    // An array of vectors is a packed array of components.
    const V arr[2] = {TestFixture::seq(T(1)), TestFixture::seq(T(-1))};
    const T* flat = &arr[0].x;
    EXPECT_EQ(&arr[1].x, flat + N);
    for (int k = 0; k < N; ++k) {
        EXPECT_EQ(flat[k], T(k + 1)) << k;
        EXPECT_EQ(flat[N + k], -T(k + 1)) << k;
    }
}

TYPED_TEST(CuvecFamily, ComponentWiseAndScalarOperators)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    const V a = TestFixture::seq(T(4)); // 4, 8, 12, 16
    const V b = TestFixture::seq(T(2)); // 2, 4, 6, 8
    const V sum = a + b, diff = a - b, prod = a * b, quot = a / b;
    const V as = a * T(3), sa = T(3) * a, ad = a / T(4), da = T(48) / a, neg = -a;
    for (int k = 0; k < N; ++k) {
        const T ak = T(4 * (k + 1)), bk = T(2 * (k + 1));
        EXPECT_EQ(sum[k], ak + bk) << k;
        EXPECT_EQ(diff[k], ak - bk) << k;
        EXPECT_EQ(prod[k], ak * bk) << k;
        EXPECT_EQ(quot[k], T(2)) << k;
        EXPECT_EQ(as[k], ak * T(3)) << k;
        EXPECT_EQ(sa[k], ak * T(3)) << k;
        EXPECT_EQ(ad[k], T(k + 1)) << k;
        EXPECT_EQ(da[k], T(48) / ak) << k;
        EXPECT_EQ(neg[k], -ak) << k;
    }

    // Compound assignments return the left operand, so they chain.
    V c = a;
    EXPECT_EQ(&(c += b), &c);
    EXPECT_EQ(&(c -= TestFixture::seq(T(1))), &c);
    EXPECT_EQ(&(c *= T(2)), &c);
    EXPECT_EQ(&(c /= T(5)), &c);
    for (int k = 0; k < N; ++k) EXPECT_EQ(c[k], T(2 * (k + 1))) << k;
    (c += b) -= b;
    for (int k = 0; k < N; ++k) EXPECT_EQ(c[k], T(2 * (k + 1))) << k;
    // Integer scalars convert for every component type.
    const V twice = a * 2;
    EXPECT_EQ(twice[0], T(8));
}

// ---- the named functions of the floating vectors ---------------------------

template <typename V_, typename R_>
struct named_vec_ops;
#define QORCU_NAMED_VEC_OPS(V, P)                                                      \
    template <>                                                                        \
    struct named_vec_ops<V, V> {                                                       \
        static auto dot(const V& a, const V& b) { return P##_dot(a, b); }              \
        static auto norm(const V& a) { return P##_norm(a); }                           \
        static V normalize(const V& a) { return P##_normalize(a); }                    \
        static V proj(const V& a, const V& b) { return P##_proj(a, b); }               \
    };
QORCU_NAMED_VEC_OPS(cuvec2, cuvec2)
QORCU_NAMED_VEC_OPS(cuvec2f, cuvec2f)
QORCU_NAMED_VEC_OPS(cuvec3, cuvec3)
QORCU_NAMED_VEC_OPS(cuvec3f, cuvec3f)
QORCU_NAMED_VEC_OPS(cuvec4, cuvec4)
QORCU_NAMED_VEC_OPS(cuvec4f, cuvec4f)
#undef QORCU_NAMED_VEC_OPS

template <typename V>
class CuvecFloating : public CuvecFamily<V> {
protected:
    using ops = named_vec_ops<V, V>;
};
using FloatingVectorTypes = ::testing::Types<cuvec2, cuvec2f, cuvec3, cuvec3f, cuvec4, cuvec4f>;
TYPED_TEST_SUITE(CuvecFloating, FloatingVectorTypes, FamilyNames);

TYPED_TEST(CuvecFloating, DotNormNormalizeProject)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    using ops = typename TestFixture::ops;
    V a, b;
    a[0] = 3;
    a[1] = 4;
    EXPECT_EQ(ops::norm(a), T(5));
    const V u = ops::normalize(a);
    EXPECT_EQ(u[0], T(0.6));
    EXPECT_EQ(u[1], T(0.8));
    b[0] = 2;
    EXPECT_EQ(ops::dot(a, b), T(6));
    const V p = ops::proj(a, b); // the x part of a
    EXPECT_EQ(p[0], T(3));
    EXPECT_EQ(p[1], T(0));

    const V s = TestFixture::seq(T(1));
    T want = 0;
    for (int k = 0; k < TestFixture::N; ++k) want += T((k + 1) * (k + 1));
    EXPECT_EQ(ops::dot(s, s), want);
}

TYPED_TEST(CuvecFloating, DegenerateInputsGiveTheZeroVector)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    using ops = typename TestFixture::ops;
    constexpr int N = TestFixture::N;
    const V zero;
    const V negzero = -zero;
    V nan_first = TestFixture::seq(T(1));
    nan_first[0] = std::numeric_limits<T>::quiet_NaN();
    V with_nan = TestFixture::seq(T(1));
    with_nan[N - 1] = std::numeric_limits<T>::quiet_NaN();
    V huge;
    huge[0] = T(1e20); // squared beyond the float range in both precisions
    V tiny;
    tiny[0] = T(1e-30); // squared below it
    // Every degenerate length gives the zero vector with positive zeros.
    for (const V& d : {zero, negzero, nan_first, with_nan, huge, tiny}) {
        const V n = ops::normalize(d);
        for (int k = 0; k < N; ++k) {
            EXPECT_EQ(n[k], T(0)) << k;
            EXPECT_FALSE(signbit(n[k])) << k;
        }
        const V p = ops::proj(TestFixture::seq(T(1)), d);
        for (int k = 0; k < N; ++k) {
            EXPECT_EQ(p[k], T(0)) << k;
            EXPECT_FALSE(signbit(p[k])) << k;
        }
    }
    EXPECT_EQ(ops::norm(huge), std::numeric_limits<T>::infinity());
    EXPECT_TRUE(isnan(ops::norm(with_nan)));
}

TYPED_TEST(CuvecFloating, NormCarriesSinglePrecisionOnly)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    using ops = typename TestFixture::ops;
    V a;
    a[0] = T(0.1);
    EXPECT_EQ(ops::norm(a), T(sqrtf(float(T(0.1) * T(0.1)))));
    if (sizeof(T) == sizeof(double)) {
        EXPECT_NE(ops::norm(a), T(0.1));
    }
    V tiny;
    tiny[0] = T(1e-30); // the square underflows in float
    EXPECT_EQ(ops::norm(tiny), T(0));
}

TYPED_TEST(CuvecFloating, DivisionByAScalarDividesEachComponent)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    // 5 * (1/3) rounds differently from 5 / 3: a reciprocal would show.
    volatile T three = T(3);
    ASSERT_NE(T(5) * (T(1) / three), T(5) / three);
    const V q = TestFixture::seq(T(5)) / T(3);
    V c = TestFixture::seq(T(5));
    c /= T(3);
    for (int k = 0; k < N; ++k) {
        EXPECT_EQ(q[k], T(5 * (k + 1)) / three) << k;
        EXPECT_EQ(c[k], T(5 * (k + 1)) / three) << k;
    }
    // By zero: IEEE infinities and NaN, per component.
    V s;
    s[0] = T(1);
    s[1] = T(-1);
    const V z = s / T(0);
    EXPECT_EQ(z[0], std::numeric_limits<T>::infinity());
    EXPECT_EQ(z[1], -std::numeric_limits<T>::infinity());
    for (int k = 2; k < N; ++k) EXPECT_TRUE(isnan(z[k])) << k;
}

TYPED_TEST(CuvecFloating, NegationFlipsTheSignOfZero)
{
    using V = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    const V n = -V();
    for (int k = 0; k < N; ++k) EXPECT_TRUE(signbit(n[k])) << k;
    V m = TestFixture::seq(T(1));
    m[0] = T(-0.0);
    const V back = -m;
    EXPECT_FALSE(signbit(back[0]));
    for (int k = 1; k < N; ++k) EXPECT_EQ(back[k], -T(k + 1)) << k;
}

template <typename V>
class CuvecInteger : public CuvecFamily<V> {};
using IntegerVectorTypes = ::testing::Types<cuvec2i, cuvec3i, cuvec4i>;
TYPED_TEST_SUITE(CuvecInteger, IntegerVectorTypes, FamilyNames);

TYPED_TEST(CuvecInteger, DivisionTruncatesTowardZero)
{
    using V = TypeParam;
    constexpr int N = TestFixture::N;
    // Each type takes the first N columns of a row.
    struct Row {
        int v[4];
    };
    const auto vec = [](const Row& r) {
        V v;
        for (int k = 0; k < N; ++k) v[k] = r.v[k];
        return v;
    };
    const auto expect = [](const V& got, const Row& want, const char* what) {
        for (int k = 0; k < N; ++k) EXPECT_EQ(got[k], want.v[k]) << what << ", component " << k;
    };
    expect(vec({{7, -7, 8, -1}}) / vec({{2, 2, 3, 2}}), {{3, -3, 2, 0}}, "vector / vector");
    expect(9 / vec({{2, -4, 9, 10}}), {{4, -2, 1, 0}}, "scalar / vector");
    expect(7 / vec({{2, -2, 4, -8}}), {{3, -3, 1, 0}}, "scalar / vector");
    expect(vec({{-9, 9, 5, -3}}) / -4, {{2, -2, -1, 0}}, "vector / scalar");
    V c = vec({{-9, 9, 5, -3}});
    c /= 4;
    expect(c, {{-2, 2, 1, 0}}, "vector /= scalar");
}

// ---- matrices --------------------------------------------------------------

template <typename M>
class CumatFamily : public ::testing::Test {
protected:
    using T = typename M::value_type;
    static constexpr int N = (sizeof(M) / sizeof(T) == 4) ? 2 : (sizeof(M) / sizeof(T) == 9) ? 3 : 4;
    using V = cuvecn<T, N>;
    static constexpr double tol = sizeof(T) == 8 ? 1e-12 : 1e-5;

    // A well-conditioned matrix with distinct entries.
    static M sample()
    {
        M a;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) a(i, j) = T((i == j) ? 5 + i : (i * 3 + j * 7) % 5 - 2);
        return a;
    }
};
using MatrixTypes = ::testing::Types<cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>;
TYPED_TEST_SUITE(CumatFamily, MatrixTypes, FamilyNames);

TYPED_TEST(CumatFamily, ColumnMajorStorageAndIndexRules)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    static_assert(sizeof(M) == N * N * sizeof(T), "the entries and nothing else");
    // Only on request: otherwise m + 0 or m = 0 would read a matrix through
    // a null pointer.
    static_assert(!std::is_convertible<const T*, M>::value, "no implicit matrix from a pointer");

    const M zero;
    for (int k = 0; k < N * N; ++k) EXPECT_EQ(zero[k], T(0));

    // Entries 1..N*N in row-major reading order.
    T vals[16];
    for (int k = 0; k < N * N; ++k) vals[k] = T(k + 1);
    M a(vals); // storage order
    for (int k = 0; k < N * N; ++k) EXPECT_EQ(a.dat[k], T(k + 1));
    const M b = a.transpose(); // b(i, j) = i * N + j + 1: the row-major reading
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            EXPECT_EQ(b(i, j), T(i * N + j + 1));
            EXPECT_EQ(&b.at(i, j), &b.dat[i + N * j]);
        }
    EXPECT_EQ(b.at(0, 1), T(2));
    EXPECT_EQ(b.at(1, 0), T(N + 1));
    EXPECT_EQ(b.data()[1], T(N + 1));
    EXPECT_EQ(b[N], T(2));
    // Only the combined index is tested: (N, 0) is entry (0, 1); anything
    // outside the storage reaches dat[0].
    EXPECT_EQ(&b.at(N, 0), &b.at(0, 1));
    for (int k : {N * N, N * N + 7, -1, -50}) EXPECT_EQ(&b[k], &b.dat[0]) << k;
    EXPECT_EQ(&b(N, N - 1), &b.dat[0]);
    M c = b;
    c(N - 1, N) = T(-3); // combined index N*N + N - 1
    EXPECT_EQ(c.dat[0], T(-3));
    EXPECT_EQ(c.data(), &c.dat[0]);
}

TYPED_TEST(CumatFamily, EntryWiseAndScalarOperators)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    const M a = TestFixture::sample();
    const M b = a.transpose() * T(2);
    const M sum = a + b, diff = a - b, as = a * T(3), sa = T(3) * a, ad = a / T(2), neg = -a;
    M ca = a;
    ca += b;
    M cs = a;
    cs -= b;
    M cm = a;
    cm *= T(3);
    M cd = a;
    cd /= T(2);
    for (int k = 0; k < N * N; ++k) {
        EXPECT_EQ(sum[k], a[k] + b[k]);
        EXPECT_EQ(diff[k], a[k] - b[k]);
        EXPECT_EQ(as[k], a[k] * T(3));
        EXPECT_EQ(sa[k], a[k] * T(3));
        EXPECT_EQ(ad[k], a[k] / T(2));
        EXPECT_EQ(neg[k], -a[k]);
        EXPECT_EQ(ca[k], sum[k]);
        EXPECT_EQ(cs[k], diff[k]);
        EXPECT_EQ(cm[k], as[k]);
        EXPECT_EQ(cd[k], ad[k]);
    }
    EXPECT_TRUE(signbit((-M())[0]));
}

TYPED_TEST(CumatFamily, ProductsWithMatricesAndVectors)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    using V = typename TestFixture::V;
    constexpr int N = TestFixture::N;
    const M a = TestFixture::sample();
    const M b = a.transpose() + cumatn_eye<T, N>();
    const M ab = a * b;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            T want = 0;
            for (int k = 0; k < N; ++k) want += a(i, k) * b(k, j);
            EXPECT_EQ(ab(i, j), want) << i << "," << j;
        }
    // A *= B is A * B as computed beforehand, also with B = A.
    M c = a;
    c *= b;
    M sq = a;
    sq *= sq;
    const M want_sq = a * a;
    for (int k = 0; k < N * N; ++k) {
        EXPECT_EQ(c[k], ab[k]);
        EXPECT_EQ(sq[k], want_sq[k]);
    }

    // Unit vectors pick out columns (from the right) and rows (from the left).
    for (int e = 0; e < N; ++e) {
        V u;
        u[e] = T(1);
        const V col = a * u;
        const V row = u * a;
        for (int k = 0; k < N; ++k) {
            EXPECT_EQ(col[k], a(k, e)) << e << " " << k;
            EXPECT_EQ(row[k], a(e, k)) << e << " " << k;
        }
    }
    V v;
    for (int k = 0; k < N; ++k) v[k] = T(k + 1);
    const V av = a * v;
    const V va = v * a;
    const V vat = a.transpose() * v;
    for (int k = 0; k < N; ++k) {
        T want = 0;
        for (int j = 0; j < N; ++j) want += a(k, j) * v[j];
        EXPECT_EQ(av[k], want);
        EXPECT_EQ(va[k], vat[k]);
    }
}

TYPED_TEST(CumatFamily, DeterminantAndInverse)
{
    using M = TypeParam;
    using T = typename TestFixture::T;
    constexpr int N = TestFixture::N;
    const M eye = cumatn_eye<T, N>();
    EXPECT_EQ(eye.det(), T(1));
    EXPECT_EQ((eye * T(2)).det(), T(1 << N));
    const M half = (eye * T(2)).inverse();
    for (int k = 0; k < N * N; ++k) EXPECT_EQ(half[k], eye[k] * T(0.5));

    const M a = TestFixture::sample();
    const M p = a * a.inverse();
    const M q = a.inverse() * a;
    for (int k = 0; k < N * N; ++k) {
        EXPECT_NEAR(double(p[k]), double(eye[k]), TestFixture::tol);
        EXPECT_NEAR(double(q[k]), double(eye[k]), TestFixture::tol);
    }
    EXPECT_NEAR(double(a.det() * a.inverse().det()), 1.0, TestFixture::tol);

    // The zero matrix and a matrix with two equal rows are singular.
    M twice = a;
    for (int j = 0; j < N; ++j) twice(1, j) = twice(0, j);
    for (const M& s : {M(), twice}) {
        EXPECT_EQ(s.det(), T(0));
        const M inv = s.inverse();
        for (int k = 0; k < N * N; ++k) EXPECT_EQ(inv[k], std::numeric_limits<T>::infinity()) << k;
    }
}

// ---- the same operations on the device -----------------------------------

constexpr int kCaseOutputs = 61;

// One case per thread: a mix of every family, written as doubles.
QORCU_HD int matvec_case(int t, double* out)
{
    int n = 0;
    const double s = 1.0 + 0.25 * t;
    const cumat2 m2 = cumat2(s, 1.0, -2.0, 3.0).inverse() * cumat2_rot_from_angle(0.3 * t);
    for (int k = 0; k < 4; ++k) out[n++] = m2[k];
    const cumat3 m3 = cumat3(2.0, 0.5, -2.0, -1.0, 4.0, 1.0, 3.0, 1.0, s).inverse() *
                      rotmat_from_axisangle(cuvec3(1.0, s, 0.0), 0.7);
    for (int k = 0; k < 9; ++k) out[n++] = m3[k];
    const cumat4 m4(s, 1, 0, 0, 0, 2, 1, 0, 0, 0, 3, 1, 1, 0, 0, 4);
    const cumat4 i4 = m4.inverse();
    for (int k = 0; k < 16; ++k) out[n++] = i4[k];
    out[n++] = m4.det();
    const cumat3f m3f = rotmat_from_axisangle(cuvec3f(0.0f, 0.0f, 2.0f), float(s)) *
                        hodge_dual(cuvec3f(1.0f, float(s), 3.0f));
    for (int k = 0; k < 9; ++k) out[n++] = m3f[k];
    const cuvec3f h = hodge_dual(m3f);
    for (int k = 0; k < 3; ++k) out[n++] = h[k];
    const cuvec4 v4 = cuvec4_proj(cuvec4(1.0, 2.0, s, 4.0), cuvec4(0.0, 1.0, 1.0, 0.0)) * i4;
    for (int k = 0; k < 4; ++k) out[n++] = v4[k];
    const cuvec2f v2 = cumat2f_rot_from_angle(float(s)) * cuvec2f(1.0f, 0.0f);
    out[n++] = v2.x;
    out[n++] = v2.y;
    out[n++] = cuvec4f_norm(cuvec4f(float(s), 1.0f, 2.0f, 3.0f));
    out[n++] = cuvec2_cross(cuvec2(s, 1.0), cuvec2(1.0, s));
    const cuvec4i vi = cuvec4i(7, -7, 8, t) / cuvec4i(2, 2, 3, 1);
    for (int k = 0; k < 4; ++k) out[n++] = vi[k];
    const cuvec3f c3f = cuvec3f_normalize(cuvec3f_cross(cuvec3f(1.0f, float(s), 0.0f), cuvec3f(0.0f, 1.0f, float(s))));
    for (int k = 0; k < 3; ++k) out[n++] = c3f[k];
    out[n++] = cuvec3_norm(cuvec3_proj(cuvec3(s, 2.0, 3.0), cuvec3(1.0, -1.0, 0.5)));
    const cuvec3i v3i = (cuvec3i(t, -7, 9) + cuvec3i(1, 1, 1)) / 2;
    for (int k = 0; k < 3; ++k) out[n++] = v3i[k];
    return n;
}

QORCU_KERNEL void matvec_cases_kf(int ncases, double* out)
{
    const int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t < ncases) matvec_case(t, out + t * kCaseOutputs);
}

TEST(CumatDevice, KernelResultsMatchTheHostLoop)
{
    const int ncases = 7; // two blocks of four threads, one thread idle
    std::vector<double> host(ncases * kCaseOutputs), dev(ncases * kCaseOutputs, -1.0);
    for (int t = 0; t < ncases; ++t) ASSERT_EQ(matvec_case(t, &host[t * kCaseOutputs]), kCaseOutputs);

    double* d_out = nullptr;
    const size_t bytes = dev.size() * sizeof(double);
    ASSERT_EQ(cudaMalloc(&d_out, bytes), cudaSuccess);
    qorcu_launch(matvec_cases_kf, 2, 4, ncases, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev.data(), d_out, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d_out);

    // Single-precision library functions may differ in the last bits on a
    // device; everything else is the same arithmetic.
    for (size_t k = 0; k < host.size(); ++k)
        EXPECT_NEAR(dev[k], host[k], 1e-5 * (1.0 + fabs(host[k]))) << "case " << k / kCaseOutputs << " output "
                                                                    << k % kCaseOutputs;
}

} // namespace
