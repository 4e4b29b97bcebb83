// isignf classifies every field value of the level-set tests.
#include <gtest/gtest.h>

#include <limits>

#include "qorcufracls_misc.hpp"

using qorcuda::fractallevelset::isignf;

namespace {

// NaN compares false with both > 0 and < 0, so neither sign applies, whatever its sign bit. 1e-38f
// is subnormal, as denorm_min is: arithmetic that flushes such values to zero would turn the
// expected 1 into 0.
TEST(Isignf, ZerosAndNanGiveZero)
{
    const struct {
        float x;
        int sign;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {1e-38f, 1},
        {-1e-38f, -1},
        {std::numeric_limits<float>::denorm_min(), 1},
        {-std::numeric_limits<float>::denorm_min(), -1},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), -1},
        {3.5f, 1},
        {-3.5f, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(isignf(c.x), c.sign) << "x = " << c.x;
}

} // namespace
