// The "%1.6g" formatter against the C library, on awkward values, known
// texts and sweeps over every binary exponent.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "mesh_io/format_float.hpp"

using qorcuda::fractallevelset::float_g6_slack;
using qorcuda::fractallevelset::format_float_g6;
using qorcuda::fractallevelset::put_float_g6;
using qorcuda::fractallevelset::stl_floatchars_max;

namespace {

std::string printf_g6(float v)
{
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%1.6g", double(v));
    return std::string(buf, size_t(n));
}

std::string fast_g6(float v)
{
    char buf[stl_floatchars_max + 8];
    memset(buf, 'X', sizeof buf);
    int n = format_float_g6(buf, v);
    EXPECT_LE(n, stl_floatchars_max);
    return std::string(buf, size_t(n));
}

float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

TEST(FormatFloatG6, MatchesPrintfOnAwkwardValues)
{
    const float values[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 10.0f, 0.1f, 1.0f / 3.0f, -2.0f / 3.0f, 3.14159265f,
        1e-07f, 1e-5f, 1e-4f, 0.0001f, 0.00009999995f, 0.000099999f, 0.001f,
        // values that round up to a new digit count or across the fixed/exponent switch
        9.999995f, 9.9999949f, 9.99999f, 99999.95f, 999999.5f, 999999.4f, 999999.0f, 1000000.0f, 100000.0f,
        999999.94f, 0.99999994f, 9.9999996e-05f, 9.999999e+37f,
        // exact ties: round half to even
        123456.5f, 123457.5f, 1000005.0f, 1000015.0f, 0.5f + 0x1p-20f, 8388608.5f, 16777215.0f, 16777216.0f,
        // limits, subnormals
        FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, FLT_EPSILON, std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), 1e-40f, 1.17549421e-38f, 1e-45f, 3e38f, 1e38f, 1e30f, 1e-30f,
        // non-finite
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::signaling_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    for (float v : values) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        EXPECT_EQ(fast_g6(v), printf_g6(v)) << "bits 0x" << std::hex << bits;

        // The in-buffer form: the same text, and nothing touched before it
        // or further than the slack past its end.
        char buf[8 + stl_floatchars_max + float_g6_slack + 8];
        memset(buf, 'X', sizeof buf);
        char* end = put_float_g6(buf + 8, v);
        EXPECT_EQ(std::string(buf + 8, end), printf_g6(v));
        EXPECT_EQ(std::string(buf, 8), "XXXXXXXX");
        for (char* q = end + float_g6_slack; q < buf + sizeof buf; ++q) EXPECT_EQ(*q, 'X') << printf_g6(v);
    }
}

TEST(FormatFloatG6, KnownTexts)
{
    EXPECT_EQ(fast_g6(-0.0f), "-0");
    EXPECT_EQ(fast_g6(1e-07f), "1e-07");
    EXPECT_EQ(fast_g6(999999.5f), "1e+06");
    EXPECT_EQ(fast_g6(0.0001f), "0.0001");
    EXPECT_EQ(fast_g6(1e-5f), "1e-05");
    EXPECT_EQ(fast_g6(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(fast_g6(123456.5f), "123456");
}

// Every binary exponent with assorted mantissas, the neighbourhood of every
// power of ten and of every point where six digits round to seven, then
// random bit patterns.
TEST(FormatFloatG6, MatchesPrintfOnSweeps)
{
    std::mt19937 rng(12345);
    int mismatches = 0;
    auto check = [&](float v) {
        if (fast_g6(v) != printf_g6(v) && ++mismatches <= 10) ADD_FAILURE() << printf_g6(v) << " got " << fast_g6(v);
    };
    const uint32_t mantissas[] = {0u, 1u, 2u, 3u, 0x400000u, 0x7ffffeu, 0x7fffffu};
    for (uint32_t e = 0; e < 256; ++e) {
        for (uint32_t sign = 0; sign < 2; ++sign) {
            for (uint32_t m : mantissas) check(from_bits(sign << 31 | e << 23 | m));
            for (int k = 0; k < 64; ++k) check(from_bits(sign << 31 | e << 23 | (uint32_t(rng()) & 0x7fffffu)));
        }
    }
    for (int k = -46; k <= 39; ++k) {
        for (const char* mant : {"1", "9.999995", "9.999985", "5"}) {
            std::string text = std::string(mant) + "e" + std::to_string(k);
            float c = strtof(text.c_str(), nullptr);
            if (std::isinf(c)) continue;
            for (int step = 0; step < 5; ++step) c = std::nextafter(c, 0.0f);
            for (int step = 0; step < 10; ++step, c = std::nextafter(c, std::numeric_limits<float>::infinity())) check(c);
        }
    }
    for (int k = 0; k < 2000000; ++k) check(from_bits(uint32_t(rng())));
    EXPECT_EQ(mismatches, 0);
}
