// The fractal field: exact values where the iteration can be followed by
// hand (no steps, freeze tests, fixed points, the origin's limit), and the
// geometry of one step of the power map (pole on +y, azimuth from
// atan2(x, z)) checked against hand-computed images, in both forms of the
// power step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "qorcufracls_function.hpp"

using qorcuda::cuvec3f;
using qorcuda::fractallevelset::angle_free_degree;
using qorcuda::fractallevelset::field_math;
using qorcuda::fractallevelset::main_function;
using qorcuda::fractallevelset::main_functionpars;

namespace {

main_functionpars make_pars(int iter, float threshold, float freeze, float exponent, bool julia = false,
                            cuvec3f c = cuvec3f(), field_math math = field_math::automatic)
{
    main_functionpars p;
    p.fractaliter = iter;
    p.threshold = threshold;
    p.freezethresh = freeze;
    p.exponent = exponent;
    p.isjulia = julia;
    p.juliac = c;
    p.math = math;
    return p;
}

const field_math both_maths[] = {field_math::automatic, field_math::angles};

struct exact_case {
    const char* what;
    cuvec3f p;
    main_functionpars pars;
    float value;
};

// The point (0, 2, 0) sits on the pole: each Mandelbrot step squares the
// length and adds the point, 2 -> 4 + 2 = 6 -> 36 + 2 = 38, all exact.
const exact_case exact_cases[] = {
    {"no steps", cuvec3f(3, 0, 4), make_pars(0, 2.0f, 100.0f, 8.0f), 3.0f},
    {"negative step count", cuvec3f(3, 0, 4), make_pars(-4, 2.0f, 100.0f, 8.0f), 3.0f},
    {"freeze at the first test", cuvec3f(3, 0, 4), make_pars(10, 1.0f, 4.5f, 8.0f), 4.0f},
    {"length equal to freeze is iterated", cuvec3f(0, 2, 0), make_pars(1, 0.0f, 2.0f, 2.0f), 6.0f},
    {"length just above freeze stops", cuvec3f(0, 2, 0), make_pars(1, 0.0f, 1.9999999f, 2.0f), 2.0f},
    {"freeze at the second test", cuvec3f(0, 2, 0), make_pars(5, 0.5f, 2.0f, 2.0f), 5.5f},
    {"two full steps", cuvec3f(0, 2, 0), make_pars(2, 0.0f, 6.0f, 2.0f), 38.0f},
    {"origin with negative freeze stops at once", cuvec3f(0, 0, 0), make_pars(3, 0.25f, -1.0f, 2.0f), -0.25f},
    {"Julia fixed point, one step", cuvec3f(0, 1, 0), make_pars(1, 0.5f, 100.0f, 2.0f, true), 0.5f},
    {"Julia fixed point, many steps", cuvec3f(0, 1, 0), make_pars(200, 0.5f, 100.0f, 2.0f, true), 0.5f},
};

void PrintTo(const exact_case& c, std::ostream* os) { *os << c.what; }

class FieldExact : public testing::TestWithParam<exact_case> {};

TEST_P(FieldExact, Value)
{
    for (field_math m : both_maths) {
        main_functionpars pars = GetParam().pars;
        pars.math = m;
        EXPECT_EQ(main_function(GetParam().p, pars), GetParam().value) << "math " << int(m);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldExact, testing::ValuesIn(exact_cases),
                         [](const testing::TestParamInfo<exact_case>& info) {
                             std::string s = info.param.what;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// At the origin the power term of a positive exponent is 0, its limit, so
// a step leads to the added constant: the Mandelbrot form stays at the
// origin (a side of an even number of cells samples it), the Julia form
// moves to the constant. Orbits so short that the length underflows to 0
// take the same step.
TEST(Field, OriginStepsToTheAddedConstant)
{
    const cuvec3f c(0.25f, -0.5f, 0.125f);
    const float c_len = qorcuda::cuvec3f_norm(c);
    for (field_math m : both_maths) {
        for (float n : {8.0f, 2.0f, 3.5f, 0.5f}) {
            for (int iter : {1, 7}) {
                for (float freeze : {0.0f, 10.0f}) {
                    EXPECT_EQ(main_function(cuvec3f(), make_pars(iter, 1.0f, freeze, n, false, cuvec3f(), m)), -1.0f)
                        << "math " << int(m) << ", n " << n << ", iter " << iter << ", freeze " << freeze;
                }
            }
            EXPECT_EQ(main_function(cuvec3f(), make_pars(1, 0.5f, 10.0f, n, true, c, m)), c_len - 0.5f)
                << "math " << int(m) << ", n " << n;
            EXPECT_EQ(main_function(cuvec3f(-0.0f, 1e-30f, -1e-25f), make_pars(1, 0.5f, 10.0f, n, true, c, m)),
                      c_len - 0.5f)
                << "math " << int(m) << ", n " << n;
        }
    }
    // Without steps the origin is just -threshold.
    EXPECT_EQ(main_function(cuvec3f(), make_pars(0, 1.0f, 10.0f, 8.0f)), -1.0f);
}

// The angle-free step serves the integer exponents from 2 to 32 unless the
// angles are asked for.
TEST(Field, AngleFreeDegreeOfTheSettings)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float exponent;
        int degree;
    } cases[] = {{2.0f, 2}, {3.0f, 3}, {8.0f, 8}, {16.0f, 16}, {32.0f, 32}, {1.0f, 0}, {0.0f, 0}, {-8.0f, 0},
                 {33.0f, 0}, {8.5f, 0}, {7.9999995f, 0}, {inf, 0}, {-inf, 0}, {std::nanf(""), 0}, {1e30f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(angle_free_degree(make_pars(1, 0, 1, c.exponent)), c.degree) << c.exponent;
        EXPECT_EQ(angle_free_degree(make_pars(1, 0, 1, c.exponent, false, cuvec3f(), field_math::angles)), 0)
            << c.exponent;
    }
}

TEST(Field, NoStepsGivesSphere)
{
    // The field is |p| - threshold, computed as the float norm.
    const cuvec3f pts[] = {cuvec3f(0.3f, -0.7f, 0.1f), cuvec3f(1, 1, 1), cuvec3f(-2.5f, 0, 1e-3f)};
    for (const cuvec3f& p : pts)
        EXPECT_EQ(main_function(p, make_pars(0, 0.75f, 1.0f, 8.0f)), qorcuda::cuvec3f_norm(p) - 0.75f);
}

// One Julia step with constant -image: the value |map(p) - image| is zero
// up to rounding exactly when the power map sends p to image.
struct image_case {
    cuvec3f p;
    float exponent;
    cuvec3f image;
};

TEST(Field, OneStepOfThePowerMap)
{
    const image_case cases[] = {
        {cuvec3f(1, 2, 3), 1.0f, cuvec3f(1, 2, 3)},  // exponent 1 is the identity
        {cuvec3f(-0.5f, 0.25f, -2), 1.0f, cuvec3f(-0.5f, 0.25f, -2)},
        {cuvec3f(0, 1, 1), 2.0f, cuvec3f(0, 0, 2)},    // polar angle from +y doubles to the equator
        {cuvec3f(1, 1, 0), 2.0f, cuvec3f(0, 0, -2)},   // azimuth atan2(x, z) = pi/2 doubles to pi
        {cuvec3f(0, 0, 2), 2.0f, cuvec3f(0, -4, 0)},   // the equator doubles to the -y pole
        {cuvec3f(1, 0, 0), 3.0f, cuvec3f(1, 0, 0)},
        {cuvec3f(0, 0, 1), 3.0f, cuvec3f(0, 0, -1)},
    };
    for (field_math m : both_maths) {
        for (const image_case& c : cases) {
            const main_functionpars pars = make_pars(1, 0.0f, 100.0f, c.exponent, true, -c.image, m);
            EXPECT_NEAR(main_function(c.p, pars), 0.0f, 2e-6f)
                << "p = (" << c.p.x << ", " << c.p.y << ", " << c.p.z << "), n = " << c.exponent << ", math "
                << int(m);
        }
    }
}

TEST(Field, MandelbrotAddsThePoint)
{
    // Exponent 1 maps p to itself, then p is added: the value is |2p|.
    const cuvec3f p(0.5f, -1.5f, 2.0f);
    const float v = main_function(p, make_pars(1, 0.0f, 100.0f, 1.0f));
    EXPECT_NEAR(v, 2.0f * qorcuda::cuvec3f_norm(p), 1e-5f);
}

} // namespace
