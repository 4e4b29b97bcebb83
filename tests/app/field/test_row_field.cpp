// The row and points evaluators must give the per-point field's bits at
// every point, at every instruction-set level this processor offers, in
// both forms of the power step: rows of every length around the lane widths
// (lanes refilled and left idle), special inputs (NaN, infinities, signed zeros, the poles,
// huge and tiny values, the origin), and settings that escape at once,
// never escape, overflow, or take no step. The angle-free form also gives
// the same bits at every level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qorcufracls_function.hpp"
#include "field/row_field.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Same bits, except that any two NaNs count as equal: which operand's NaN an
// addition or product passes on depends on the operand order the compiler
// picks for a commutative operation, and nothing downstream reads a payload
// (a NaN has sign 0 whatever its bits).
bool same(float a, float b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

main_functionpars make_pars(int iter, float threshold, float freeze, float exponent, bool julia, cuvec3f c,
                            field_math math = field_math::automatic)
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

struct settings_case {
    const char* name;
    main_functionpars pars;
};

// Integer exponents from 2 to 32 take the angle-free step unless the angles
// are asked for; the others always take the angles.
const settings_case settings_cases[] = {
    {"bulb", make_pars(64, 2.0f, 10.0f, 8.0f, false, cuvec3f())},
    {"bulb_angles", make_pars(64, 2.0f, 10.0f, 8.0f, false, cuvec3f(), field_math::angles)},
    {"cube_power", make_pars(30, 1.5f, 10.0f, 3.0f, false, cuvec3f())},
    {"power_16", make_pars(20, 2.0f, 10.0f, 16.0f, false, cuvec3f())},
    {"power_32_overflows", make_pars(10, 2.0f, 1e30f, 32.0f, false, cuvec3f())},
    {"julia_angles", make_pars(40, 2.0f, 10.0f, 8.0f, true, cuvec3f(0.35f, -0.2f, 0.1f), field_math::angles)},
    {"bulb_few_steps", make_pars(3, 2.0f, 10.0f, 8.0f, false, cuvec3f())},
    {"no_steps", make_pars(0, 1.0f, 10.0f, 8.0f, false, cuvec3f())},
    {"negative_steps", make_pars(-5, 0.5f, 10.0f, 8.0f, false, cuvec3f())},
    {"julia", make_pars(40, 2.0f, 10.0f, 8.0f, true, cuvec3f(0.35f, -0.2f, 0.1f))},
    {"julia_square", make_pars(20, 1.0f, 4.0f, 2.0f, true, cuvec3f(-0.5f, 0.3f, 0.0f))},
    {"negative_freeze_stops_at_once", make_pars(10, 0.25f, -1.0f, 8.0f, false, cuvec3f())},
    {"freeze_at_infinity", make_pars(12, 2.0f, inf, 8.0f, false, cuvec3f())},
    {"overflowing_power", make_pars(8, 2.0f, 1e30f, 40.0f, false, cuvec3f())},
    {"fractional_power", make_pars(16, 1.5f, 10.0f, 3.5f, false, cuvec3f())},
    {"negative_power", make_pars(6, 1.0f, 10.0f, -2.0f, true, cuvec3f(0.1f, 0.1f, 0.1f))},
};

// Rows of x values: an even spread across the bulb, then special values.
std::vector<float> row_xs(long n)
{
    const float special[] = {0.0f, -0.0f, nan, inf, -inf, 1e30f, -1e-40f, 1e-45f, 1.0f, 10.0f, -1.2f, 3e38f};
    std::vector<float> x(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) x[i] = (i % 5 == 4) ? special[(i / 5) % 12] : -1.25f + 2.5f * float(i) / float(n);
    return x;
}

struct yz {
    float y, z;
};

const yz planes[] = {{0.0f, 0.0f}, {0.31f, -0.44f}, {-0.9f, 0.05f}, {1.1f, 1.1f}, {0.0f, -0.0f},
                     {nan, 0.2f}, {0.2f, inf}, {-inf, -inf}, {1e-38f, 2.5f},
                     // with x = +-0 in the rows: points on the pole, from either side of the azimuth
                     {0.7f, 0.0f}, {-0.6f, -0.0f}, {1.05f, -0.0f},
                     // subnormal coordinates
                     {1e-40f, -1e-41f}};

const long lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 16, 17, 126};

class RowEvaluator : public testing::TestWithParam<field_isa> {
protected:
    void SetUp() override
    {
        saved_ = field_isa_active();
        if (!field_isa_available(GetParam())) GTEST_SKIP() << "this processor lacks " << field_isa_name(GetParam());
        ASSERT_TRUE(field_isa_select(GetParam()));
    }
    void TearDown() override { field_isa_select(saved_); }

private:
    field_isa saved_ = field_isa::scalar;
};

TEST_P(RowEvaluator, EqualsThePerPointFieldBitForBit)
{
    ASSERT_EQ(field_isa_active(), GetParam());
    long mismatches = 0;
    for (const settings_case& sc : settings_cases) {
        const field_settings fs = field_settings_of(sc.pars);
        for (long n : lengths) {
            const std::vector<float> x = row_xs(n);
            for (const yz& p : planes) {
                // One sentinel past the end: the row must not write beyond n.
                std::vector<float> out(static_cast<size_t>(n) + 1, 12345.0f);
                field_row(x.data(), n, p.y, p.z, fs, out.data());
                EXPECT_EQ(out[n], 12345.0f) << sc.name << ": wrote past a row of " << n;
                for (long i = 0; i < n; ++i) {
                    const float want = main_function(cuvec3f(x[i], p.y, p.z), sc.pars);
                    if (same(out[i], want)) continue;
                    if (++mismatches <= 10)
                        ADD_FAILURE() << sc.name << ", point (" << x[i] << ", " << p.y << ", " << p.z << "): row "
                                      << out[i] << ", per point " << want;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Dense rows through the bulb's surface, where most points need many steps
// and neighbours finish at very different times.
TEST_P(RowEvaluator, EqualsThePerPointFieldAcrossTheSurface)
{
    const main_functionpars pars = make_pars(64, 2.0f, 10.0f, 8.0f, false, cuvec3f());
    const field_settings fs = field_settings_of(pars);
    const long n = 401;
    std::vector<float> x(n), out(n);
    for (long i = 0; i < n; ++i) x[i] = -1.2f + 2.4f * float(i) / float(n - 1);
    long mismatches = 0, iterated = 0;
    for (int j = 0; j < 40; ++j) {
        const float y = -1.2f + 0.06f * float(j), z = 0.3f - 0.015f * float(j);
        field_row(x.data(), n, y, z, fs, out.data());
        for (long i = 0; i < n; ++i) {
            const float want = main_function(cuvec3f(x[i], y, z), pars);
            mismatches += !same(out[i], want);
            iterated += want < 0.0f;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(iterated, 1000) << "the rows should cross the solid";
}

// The points evaluator: every point has its own y and z, so neighbouring
// lanes hold points of different rows and planes (special values among
// them), and lists of every length around the lane widths. Each value must
// be the per-point field's, and so the row evaluator's.
TEST_P(RowEvaluator, PointsEvaluatorEqualsThePerPointFieldBitForBit)
{
    const long nplanes = static_cast<long>(sizeof planes / sizeof planes[0]);
    const std::vector<float> xs = row_xs(126);
    long mismatches = 0;
    for (const settings_case& sc : settings_cases) {
        const field_settings fs = field_settings_of(sc.pars);
        for (long n : {0L, 1L, 3L, 4L, 5L, 8L, 9L, 17L, 126L, 126L * nplanes}) {
            std::vector<float> x(n), y(n), z(n);
            for (long i = 0; i < n; ++i) {
                // Walks the planes faster than the xs, so no two neighbours share a plane.
                const yz& p = planes[(i * 5) % nplanes];
                x[i] = xs[(i / nplanes + i) % 126];
                y[i] = p.y;
                z[i] = p.z;
            }
            std::vector<float> out(static_cast<size_t>(n) + 1, 12345.0f);
            field_points(x.data(), y.data(), z.data(), n, fs, out.data());
            EXPECT_EQ(out[n], 12345.0f) << sc.name << ": wrote past a list of " << n;
            for (long i = 0; i < n; ++i) {
                const float want = main_function(cuvec3f(x[i], y[i], z[i]), sc.pars);
                float row = 0.0f;
                field_row(&x[i], 1, y[i], z[i], fs, &row);
                if (same(out[i], want) && same(row, want)) continue;
                if (++mismatches <= 10)
                    ADD_FAILURE() << sc.name << ", point (" << x[i] << ", " << y[i] << ", " << z[i] << "): points "
                                  << out[i] << ", row " << row << ", per point " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The angle-free step calls no library function, so every level gives the
// same bits, the FMA family's AVX2 level included.
TEST(FieldIsa, AngleFreeFieldIsTheSameAtEveryLevel)
{
    for (const settings_case& sc : settings_cases) {
        const field_settings fs = field_settings_of(sc.pars);
        if (fs.degree == 0) continue;
        const std::vector<float> x = row_xs(126);
        std::vector<float> ref(126), out(126);
        for (const yz& p : planes) {
            field_row_isa(field_isa::scalar, x.data(), 126, p.y, p.z, fs, ref.data());
            const std::vector<float> ys(126, p.y), zs(126, p.z);
            for (field_isa isa : {field_isa::scalar, field_isa::sse4, field_isa::avx2}) {
                if (!field_isa_available(isa)) continue;
                if (isa != field_isa::scalar) {
                    field_row_isa(isa, x.data(), 126, p.y, p.z, fs, out.data());
                    for (int i = 0; i < 126; ++i)
                        EXPECT_TRUE(same(out[i], ref[i])) << sc.name << " at " << field_isa_name(isa) << ": "
                                                          << out[i] << " vs " << ref[i] << ", x = " << x[i]
                                                          << ", y = " << p.y;
                }
                field_points_isa(isa, x.data(), ys.data(), zs.data(), 126, fs, out.data());
                for (int i = 0; i < 126; ++i)
                    EXPECT_TRUE(same(out[i], ref[i])) << sc.name << ", points at " << field_isa_name(isa) << ": "
                                                      << out[i] << " vs " << ref[i] << ", x = " << x[i]
                                                      << ", y = " << p.y;
            }
        }
    }
}

} // namespace

namespace qorcuda::fractallevelset {
// Test names and listings show the level by name.
void PrintTo(field_isa isa, std::ostream* os) { *os << field_isa_name(isa); }
} // namespace qorcuda::fractallevelset

namespace {

INSTANTIATE_TEST_SUITE_P(Levels, RowEvaluator, testing::Values(field_isa::scalar, field_isa::sse4, field_isa::avx2),
                         [](const testing::TestParamInfo<field_isa>& info) {
                             return std::string(field_isa_name(info.param));
                         });

TEST(FieldIsa, SelectionChangesTheLevelInUseAndRefusesWhatIsMissing)
{
    const field_isa saved = field_isa_active();
    EXPECT_TRUE(field_isa_available(field_isa::scalar));
    EXPECT_TRUE(field_isa_available(saved));
    for (field_isa isa : {field_isa::scalar, field_isa::sse4, field_isa::avx2}) {
        const bool ok = field_isa_select(isa);
        EXPECT_EQ(ok, field_isa_available(isa)) << field_isa_name(isa);
        if (ok) {
            EXPECT_EQ(field_isa_active(), isa);
        } else {
            EXPECT_NE(field_isa_active(), isa);
        }
    }
    EXPECT_TRUE(field_isa_select(saved));
}

// The scalar and SSE4.1 levels share one family of functions, so the field
// has the same bits with either.
TEST(FieldIsa, ScalarAndSse4GiveTheSameField)
{
    if (!field_isa_available(field_isa::sse4)) GTEST_SKIP() << "this processor lacks sse4";
    const field_settings fs = field_settings_of(settings_cases[0].pars);
    const std::vector<float> x = row_xs(126);
    std::vector<float> a(126), b(126);
    for (const yz& p : planes) {
        field_row_isa(field_isa::scalar, x.data(), 126, p.y, p.z, fs, a.data());
        field_row_isa(field_isa::sse4, x.data(), 126, p.y, p.z, fs, b.data());
        for (int i = 0; i < 126; ++i) EXPECT_TRUE(same(a[i], b[i])) << a[i] << " vs " << b[i] << ", " << "x = " << x[i] << ", y = " << p.y;
    }
}

} // namespace
