// The complex template in both precisions: what holds for both is a typed
// test; the double-only details follow at the end (the single-precision
// ones are in test_qorcu_comp64.cpp).
#include <gtest/gtest.h>

#include <math.h>

#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "qorcu_comp128.hpp"
#include "qorcu_comp64.hpp"
#include "qorcu_platform.hpp"

namespace {

using qorcuda::cmp::cucomp;
using qorcuda::cmp::cucomp128;
using qorcuda::cmp::cucomp64;

template <typename T>
class CucompFamily : public ::testing::Test {
protected:
    using C = cucomp<T>;
    static constexpr double tol = sizeof(T) == 8 ? 1e-12 : 2e-6;
    static T qnan() { return std::numeric_limits<T>::quiet_NaN(); }
    static T qinf() { return std::numeric_limits<T>::infinity(); }

    static void expect_near(const C& got, double re, double im, const std::string& what)
    {
        EXPECT_NEAR(double(got.re), re, tol * (1 + fabs(re))) << what;
        EXPECT_NEAR(double(got.im), im, tol * (1 + fabs(im))) << what;
    }
};
using ComplexPrecisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(CucompFamily, ComplexPrecisions);

TYPED_TEST(CucompFamily, LayoutConstructionAndIndexing)
{
    using C = typename TestFixture::C;
    static_assert(sizeof(C) == 2 * sizeof(TypeParam), "two parts, nothing else");
    C z;
    EXPECT_EQ(z.re, 0);
    EXPECT_EQ(z.im, 0);
    C x(TypeParam(2.5));
    EXPECT_EQ(x.re, TypeParam(2.5));
    EXPECT_EQ(x.im, 0);
    C w(3, -4);
    w = TypeParam(7);
    EXPECT_EQ(w.re, 7);
    EXPECT_EQ(w.im, 0);

    C v(1, 2);
    EXPECT_EQ(&v[0], &v.re);
    for (int k : {1, 2, -1, 100}) EXPECT_EQ(&v[k], &v.im) << k;
    const C& cv = v;
    EXPECT_EQ(&cv[0], &v.re);
    EXPECT_EQ(&cv[-7], &v.im);
}

TYPED_TEST(CucompFamily, ArithmeticWithComplexAndScalars)
{
    using C = typename TestFixture::C;
    using T = TypeParam;
    const C a(1, 1), b(1, -1);
    EXPECT_EQ(a * b, C(2, 0));
    EXPECT_EQ(a / b, C(0, 1));
    EXPECT_EQ(a + b, C(2, 0));
    EXPECT_EQ(a - b, C(0, 2));
    EXPECT_EQ(C(3, 2) * C(1, 4), C(-5, 14));
    EXPECT_EQ(T(2) - a, C(1, -1));
    EXPECT_EQ(T(2) / a, C(1, -1));
    EXPECT_EQ(T(2) + a, C(3, 1));
    EXPECT_EQ(a + T(2), C(3, 1));
    EXPECT_EQ(a - T(2), C(-1, 1));
    EXPECT_EQ(T(3) * a, C(3, 3));
    EXPECT_EQ(a * T(3), C(3, 3));
    EXPECT_EQ(C(3, 6) / T(3), C(1, 2));
    // Integer scalars convert on either side.
    EXPECT_EQ(2 + a, C(3, 1));
    EXPECT_EQ(a * 2, C(2, 2));

    // Negation flips sign bits, zeros included.
    const C n = -C(0, 0);
    EXPECT_TRUE(signbit(n.re));
    EXPECT_TRUE(signbit(n.im));

    // Division by zero is not trapped.
    const C q = a / C(0, 0);
    EXPECT_TRUE(q.isnan() || q.isinf());
}

TYPED_TEST(CucompFamily, CompoundAssignmentsWorkOnACopy)
{
    using C = typename TestFixture::C;
    using T = TypeParam;
    C z(3, 2);
    z *= z; // aliasing: both parts of the left operand are still needed
    EXPECT_EQ(z, C(3, 2) * C(3, 2));
    z = C(3, 2);
    z /= z;
    EXPECT_EQ(z, C(1, 0));
    z = C(1, 1);
    z *= C(1, -1);
    EXPECT_EQ(z, C(2, 0));
    z = C(1, 1);
    z /= C(1, -1);
    EXPECT_EQ(z, C(0, 1));
    z = C(1, 1);
    z += C(2, 3);
    z -= C(0, 1);
    EXPECT_EQ(z, C(3, 3));
    z += T(1);
    EXPECT_EQ(z, C(4, 3));
    z -= T(2);
    EXPECT_EQ(z, C(2, 3));
    z *= T(2);
    EXPECT_EQ(z, C(4, 6));
    z /= T(4);
    EXPECT_EQ(z, C(1, 1.5));
}

TYPED_TEST(CucompFamily, LexicographicComparisons)
{
    using C = typename TestFixture::C;
    const TypeParam n = TestFixture::qnan();
    struct Case {
        C a, b;
        bool eq, lt, gt;
    };
    const Case cases[] = {
        {C(2, 5), C(2, 3), false, false, true},
        {C(2, 3), C(3, -9), false, true, false},
        {C(1, 0), C(1, -0.0), true, false, false},
        {C(-1, 9), C(0, -9), false, true, false},
        {C(n, 0), C(n, 0), false, false, false},
        {C(n, 0), C(1, 0), false, false, false},
        {C(1, n), C(1, 0), false, false, false},
        {C(1, n), C(2, 0), false, true, false}, // the real parts decide
    };
    for (const Case& c : cases) {
        const std::string what = "(" + std::to_string(double(c.a.re)) + "," + std::to_string(double(c.a.im)) +
                                 ") vs (" + std::to_string(double(c.b.re)) + "," +
                                 std::to_string(double(c.b.im)) + ")";
        EXPECT_EQ(c.a == c.b, c.eq) << what;
        EXPECT_EQ(c.a != c.b, !c.eq) << what;
        EXPECT_EQ(c.a < c.b, c.lt) << what;
        EXPECT_EQ(c.a > c.b, c.gt) << what;
        EXPECT_EQ(c.a <= c.b, c.eq || c.lt) << what;
        EXPECT_EQ(c.a >= c.b, c.eq || c.gt) << what;
    }
}

TYPED_TEST(CucompFamily, ClassificationLooksOnlyAtTheNamedParts)
{
    using C = typename TestFixture::C;
    const TypeParam n = TestFixture::qnan();
    const TypeParam i = TestFixture::qinf();
    EXPECT_TRUE(C(n, 0).isreal());
    EXPECT_FALSE(C(0, 1).isreal());
    EXPECT_TRUE(C(0, n).isimag());
    EXPECT_FALSE(C(1, 0).isimag());
    EXPECT_TRUE(C(-0.0, -0.0).iszero());
    EXPECT_FALSE(C(0, 1e-30f).iszero());
    EXPECT_TRUE(C(n, 0).isnan());
    EXPECT_TRUE(C(0, n).isnan());
    EXPECT_FALSE(C(i, 0).isnan());
    EXPECT_TRUE(C(i, 0).isinf());
    EXPECT_TRUE(C(0, -i).isinf());
    EXPECT_FALSE(C(n, 0).isinf());
    EXPECT_FALSE(C(std::numeric_limits<TypeParam>::max(), -std::numeric_limits<TypeParam>::max()).isinf());
}

TYPED_TEST(CucompFamily, MagnitudeArgumentAndConjugate)
{
    using C = typename TestFixture::C;
    const TypeParam n = TestFixture::qnan();
    EXPECT_EQ(C(3, 4).mag(), 5);
    EXPECT_EQ(C(3, 4).abs(), 5);
    EXPECT_EQ(abs(C(3, 4)), 5);
    EXPECT_EQ(conj(C(3, 4)), C(3, -4));
    EXPECT_EQ(real(C(3, 4)), 3);
    EXPECT_EQ(imag(C(3, 4)), 4);

    const double pi = 3.141592653589793;
    struct Case {
        C z;
        double want;
    };
    const Case cases[] = {
        {C(1, 0), 0},
        {C(0, 1), pi / 2},
        {C(-1, 0), pi},
        {C(0, -1), 3 * pi / 2},
        {C(1, -0.001), 2 * pi + atan2(-0.001, 1.0)},
        {C(0, 0), 0},
        {C(n, 1), 0},
        {C(1, n), 0},
    };
    for (const Case& c : cases) {
        const TypeParam a = c.z.arg();
        EXPECT_NEAR(double(a), c.want, TestFixture::tol * 10) << c.z.re << " " << c.z.im;
        EXPECT_EQ(arg(c.z), a);
        EXPECT_GE(a, 0);
    }
    // Just below the positive real axis the angle is close to 2pi, on it 0.
    EXPECT_GT(double(C(1, -1e-6).arg()), 6.28);
    EXPECT_EQ(C(1, 0).arg(), 0);
}

TYPED_TEST(CucompFamily, LogAndItsBranchCutOnThePositiveRealAxis)
{
    using C = typename TestFixture::C;
    const double pi = 3.141592653589793;
    TestFixture::expect_near(log(C(1, 0)), 0, 0, "log 1");
    EXPECT_EQ(log(C(1, 0)), C(0, 0));
    TestFixture::expect_near(log(C(-1, 0)), 0, pi, "log -1");
    TestFixture::expect_near(log(C(0, -1)), 0, 3 * pi / 2, "log -i");
    TestFixture::expect_near(log(C(0, 2)), ::log(2.0), pi / 2, "log 2i");
    const C l0 = log(C(0, 0));
    EXPECT_TRUE(isinf(l0.re) && l0.re < 0);
    EXPECT_EQ(l0.im, 0);
    EXPECT_NEAR(double(log(C(1, -1e-4)).im), 2 * pi - 1e-4, 1e-5);
    EXPECT_NEAR(double(log(C(1, 1e-4)).im), 1e-4, 1e-6);

    // exp undoes log away from zero.
    const C zs[] = {C(1, 1), C(-2, 0.5), C(0.1, -3), C(-1, -1), C(5, 0), C(0, -0.25)};
    for (const C& z : zs) {
        const C back = exp(log(z));
        TestFixture::expect_near(back, z.re, z.im, "exp(log z)");
    }
}

TYPED_TEST(CucompFamily, PowAndCsgnTreatAZeroBaseAsZero)
{
    using C = typename TestFixture::C;
    const TypeParam n = TestFixture::qnan();
    EXPECT_EQ(pow(C(1, 0), C(2, 0)), C(1, 0));
    TestFixture::expect_near(pow(C(-1, 0), C(0.5, 0)), 0, 1, "sqrt -1");
    TestFixture::expect_near(pow(C(0, 1), C(2, 0)), -1, 0, "i^2");
    TestFixture::expect_near(pow(C(2, 0), C(0, 1)), ::cos(::log(2.0)), ::sin(::log(2.0)), "2^i");
    for (const C& zero : {C(0, 0), C(-0.0, 0), C(n, 0), C(0, n)}) {
        const C p = pow(zero, C(0, 0));
        EXPECT_EQ(p.re, 0);
        EXPECT_EQ(p.im, 0);
        EXPECT_FALSE(signbit(p.re));
        const C s = csgn(zero);
        EXPECT_EQ(s.re, 0);
        EXPECT_EQ(s.im, 0);
        EXPECT_FALSE(s.isnan());
    }
    TestFixture::expect_near(csgn(C(3, 4)), 0.6, 0.8, "csgn");
    TestFixture::expect_near(csgn(C(-2, 0)), -1, 0, "csgn");
}

TYPED_TEST(CucompFamily, ElementaryFunctionsAgreeWithTheStandardLibrary)
{
    using C = typename TestFixture::C;
    const std::complex<double> zs[] = {{0.5, 0.25}, {-1.2, 0.7}, {2, -1}, {0, 0}, {0, 1.5}, {-0.3, -2}};
    for (const std::complex<double>& s : zs) {
        const C z(static_cast<TypeParam>(s.real()), static_cast<TypeParam>(s.imag()));
        const auto check = [&](const C& got, const std::complex<double>& want, const char* name) {
            TestFixture::expect_near(got, want.real(), want.imag(), std::string(name) + " at " +
                                                                        std::to_string(s.real()) + "," +
                                                                        std::to_string(s.imag()));
        };
        check(exp(z), std::exp(s), "exp");
        check(sin(z), std::sin(s), "sin");
        check(cos(z), std::cos(s), "cos");
        check(tan(z), std::tan(s), "tan");
        check(sinh(z), std::sinh(s), "sinh");
        check(cosh(z), std::cosh(s), "cosh");
        check(tanh(z), std::tanh(s), "tanh");
    }
}

TYPED_TEST(CucompFamily, TrigonometricFunctionsOverflowThroughTheirExponentials)
{
    using C = typename TestFixture::C;
    const TypeParam big = sizeof(TypeParam) == 8 ? TypeParam(800) : TypeParam(100);
    EXPECT_TRUE(sin(C(0.5, big)).isinf() || sin(C(0.5, big)).isnan());
    EXPECT_TRUE(cosh(C(big, 0.5)).isinf() || cosh(C(big, 0.5)).isnan());
}

// One case per thread in both precisions; the kernel's results must match
// the same function called in a host loop.
constexpr int kComplexOutputs = 2 * 20;

template <typename T>
QORCU_HD int complex_case(int t, double* out)
{
    using C = cucomp<T>;
    const C z(T(0.5) + T(0.25) * T(t), T(1) - T(0.5) * T(t));
    const C w(T(-0.75), T(0.125) * T(t));
    const C r[] = {exp(z), log(z), pow(z, w), sin(z), cos(w), tanh(z), csgn(w), z / w, T(2) / z, -conj(z)};
    int n = 0;
    for (const C& c : r) {
        out[n++] = double(c.re);
        out[n++] = double(c.im);
    }
    return n;
}

QORCU_KERNEL void complex_cases_kf(int ncases, double* out)
{
    const int t = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= ncases) return;
    double* o = out + t * kComplexOutputs;
    const int n = complex_case<double>(t, o);
    complex_case<float>(t, o + n);
}

TEST(CucompDevice, KernelResultsMatchTheHostLoop)
{
    const int ncases = 9;
    std::vector<double> host(ncases * kComplexOutputs), dev(host.size(), -1.0);
    for (int t = 0; t < ncases; ++t) {
        const int n = complex_case<double>(t, &host[t * kComplexOutputs]);
        ASSERT_EQ(n + complex_case<float>(t, &host[t * kComplexOutputs + n]), kComplexOutputs);
    }
    double* d_out = nullptr;
    const size_t bytes = dev.size() * sizeof(double);
    ASSERT_EQ(cudaMalloc(&d_out, bytes), cudaSuccess);
    qorcu_launch(complex_cases_kf, 3, 4, ncases, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev.data(), d_out, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d_out);
    // A device's math library may differ in the last bits.
    for (size_t k = 0; k < host.size(); ++k)
        EXPECT_NEAR(dev[k], host[k], 1e-5 * (1.0 + fabs(host[k]))) << "case " << k / kComplexOutputs << " output "
                                                                    << k % kComplexOutputs;
}

// The double-precision angle wraps with the library's 2pi exactly.
TEST(Cucomp128, ArgIsTheWrappedScalarAngleOfImagOverReal)
{
    const double pts[][2] = {{1, -1}, {-3, -0.5}, {0.25, 2}, {-1, 1e-9}};
    for (const auto& p : pts) {
        EXPECT_EQ(cucomp128(p[0], p[1]).arg(), qorcuda::arg(p[1], p[0]));
        EXPECT_EQ(log(cucomp128(p[0], p[1])).im, qorcuda::arg(p[1], p[0]));
    }
    EXPECT_EQ(cucomp128(1, -1).arg(), atan2(-1.0, 1.0) + 6.283185307179587);
}

TEST(Cucomp128, IsinfThresholdIsTheLargestFiniteDouble)
{
    EXPECT_FALSE(cucomp128(1.7976931348623157e308, 0).isinf());
    EXPECT_FALSE(cucomp128(3.5e38, 0).isinf());
    EXPECT_TRUE(cucomp128(0, -std::numeric_limits<double>::infinity()).isinf());
}

TEST(Cucomp128, SelfTestPrintsWidthsAndTheDemonstration)
{
    testing::internal::CaptureStdout();
    qorcuda::cmp::test_cucomp128_1();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sizeof float=32\n"
              "sizeof double=64\n"
              "sizeof complex=128\n"
              "sizeof cucomp128=128\n"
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
