// The angle-free power step against the spherical power map computed with
// angles in double precision, for every exponent it serves, and on the
// points where its special rules apply (the pole, the origin).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

// The field's header first: it brings the platform header, which marks the
// step's functions for the device as well.
#include "qorcufracls_function.hpp"
#include "field/angle_free_power.hpp"

using namespace qorcuda::fractallevelset;

namespace {

struct vec {
    float x, y, z;
};

vec step(vec w, int n)
{
    vec o;
    angle_free_power<field_point_ops>(w.x, w.y, w.z, n, o.x, o.y, o.z);
    return o;
}

// The map as written with angles: polar angle from +y, azimuth atan2(x, z).
void step_with_angles(vec w, int n, double out[3])
{
    const double x = w.x, y = w.y, z = w.z;
    const double r = std::sqrt(x * x + y * y + z * z);
    const double t = std::acos(y / r), f = std::atan2(x, z);
    const double rn = std::pow(r, n);
    out[0] = rn * std::sin(n * t) * std::sin(n * f);
    out[1] = rn * std::cos(n * t);
    out[2] = rn * std::sin(n * t) * std::cos(n * f);
}

// Points in [-1.5, 1.5]^3 from a fixed sequence, and points close to the
// pole (tiny x and z) and to the equator.
vec point(int i)
{
    uint32_t s = 2654435761u * uint32_t(i + 1);
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1u << 24) * 3.0f - 1.5f;
    };
    vec p{next(), next(), next()};
    if (i % 7 == 1) p.x *= 1e-4f, p.z *= 1e-4f;
    if (i % 7 == 2) p.y *= 1e-4f;
    return p;
}

// The result differs from the map only by rounding: each component is
// within a few units of the float epsilon per doubling, relative to r^n.
// Lengths below 0.1 are left out: there r^n leaves the normal floats for
// the larger exponents, in either form.
TEST(AngleFreePower, AgreesWithTheAnglesInDoublePrecision)
{
    for (int n = angle_free_min_degree; n <= angle_free_max_degree; ++n) {
        double worst = 0.0;
        for (int i = 0; i < 3000; ++i) {
            const vec p = point(i);
            const vec o = step(p, n);
            double want[3];
            step_with_angles(p, n, want);
            const double r = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
            if (r < 0.1) continue;
            const double scale = std::pow(r, n);
            const double got[3] = {o.x, o.y, o.z};
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(got[k] - want[k]) / scale);
        }
        EXPECT_LT(worst, 2e-7 * (n + 8)) << "n = " << n;
    }
}

struct exact_case {
    vec p;
    int n;
    vec image;
};

// Images that the float arithmetic reaches exactly.
TEST(AngleFreePower, ExactImages)
{
    const exact_case cases[] = {
        {{0, 2, 0}, 3, {0, 8, 0}},      // on the pole: the length's power
        {{0, -2, 0}, 3, {0, -8, 0}},    // the -y pole: the polar angle pi, times 3
        {{0, -2, 0}, 2, {0, 4, 0}},
        {{-0.0f, 2, -0.0f}, 8, {0, 256, 0}},  // the pole from the other side of the azimuth
        {{0, 0, 1}, 2, {0, -1, 0}},     // the equator doubles to the -y pole
        {{0, 0, -1}, 4, {0, 1, 0}},
        {{1, 0, 0}, 4, {0, 1, 0}},
        {{0, 0, 0}, 8, {0, 0, 0}},      // the origin: the power term's limit
        {{1e-30f, 0, -1e-30f}, 5, {0, 0, 0}},  // a length that underflows to 0
    };
    for (const exact_case& c : cases) {
        const vec o = step(c.p, c.n);
        EXPECT_EQ(o.x, c.image.x) << c.p.x << "," << c.p.y << "," << c.p.z << " n " << c.n;
        EXPECT_EQ(o.y, c.image.y) << c.p.x << "," << c.p.y << "," << c.p.z << " n " << c.n;
        EXPECT_EQ(o.z, c.image.z) << c.p.x << "," << c.p.y << "," << c.p.z << " n " << c.n;
    }
}

// A NaN coordinate makes the whole step NaN, as the angles would; an
// infinite one gives no finite image.
TEST(AngleFreePower, NanAndInfinityDoNotComeOutFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const vec bad[] = {{nan, 0.5f, 0.5f}, {0.5f, nan, 0.5f}, {0.5f, 0.5f, nan}, {inf, 0, 0}, {0, -inf, 0}, {0, 0, inf}};
    for (const vec& p : bad) {
        for (int n : {2, 3, 8}) {
            const vec o = step(p, n);
            EXPECT_FALSE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z))
                << p.x << "," << p.y << "," << p.z << " n " << n;
            if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
                EXPECT_TRUE(std::isnan(o.y)) << p.x << "," << p.y << "," << p.z << " n " << n;
            }
        }
    }
}

} // namespace
