// The floating constants are compared bit for bit: a decimal literal one
// digit short, or a NaN with a payload, would still pass a value test.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "qorcu_constants.hpp"

namespace {

uint64_t bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

uint32_t bits(float v)
{
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

TEST(QorcuConstants, FloatingConstantsHaveExactBits)
{
    EXPECT_EQ(bits(qorcuda::nan), 0x7FF8000000000000ull);
    EXPECT_EQ(bits(qorcuda::fnan), 0x7FC00000u);
    EXPECT_EQ(bits(qorcuda::inf), 0x7FF0000000000000ull);
    EXPECT_EQ(bits(qorcuda::finf), 0x7F800000u);
    EXPECT_EQ(bits(qorcuda::pi), 0x400921FB54442D19ull);
    EXPECT_EQ(bits(qorcuda::pif), 0x40490FDBu);
    EXPECT_EQ(bits(qorcuda::qorcu_twopi), 0x401921FB54442D19ull);
    EXPECT_EQ(bits(qorcuda::qorcu_halfpi), 0x3FF921FB54442D19ull);
}

TEST(QorcuConstants, PiIsOneUlpAboveTheRoundedValue)
{
    EXPECT_EQ(bits(qorcuda::pi) - bits(3.141592653589793), 1u);
    EXPECT_EQ(qorcuda::pi, 3.1415926535897936);
    EXPECT_EQ(qorcuda::pif, 3.1415927f);
}

TEST(QorcuConstants, ReturnCodesAndLaunchDefaults)
{
    EXPECT_EQ(qorcuda::qorcu_success, 1);
    EXPECT_EQ(qorcuda::qorcu_meh, 0);
    EXPECT_EQ(qorcuda::qorcu_failure, -1);
    EXPECT_EQ(qorcuda::qorcu_defnblocks, 256);
    EXPECT_EQ(qorcuda::qorcu_defnthreads, 512);
    EXPECT_EQ(qorcuda::qorcu_defcputhreads, 8);
}

} // namespace
