// Integer vector: division truncates toward zero, component by component.
#include <gtest/gtest.h>

#include "cuvec3i.hpp"

using qorcuda::cuvec3i;

namespace {

TEST(Cuvec3i, DivisionTruncatesTowardZero)
{
    // -7 / 2 is -3.5 and becomes -3, where rounding down would give -4.
    const cuvec3i q = cuvec3i(7, -7, 8) / cuvec3i(2, 2, 3);
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, -3);
    EXPECT_EQ(q.z, 2);
    const cuvec3i s = 7 / cuvec3i(2, -2, 4);
    EXPECT_EQ(s.x, 3);
    EXPECT_EQ(s.y, -3);
    EXPECT_EQ(s.z, 1);
    cuvec3i c(-9, 9, 5);
    c /= 4;
    EXPECT_EQ(c.x, -2);
    EXPECT_EQ(c.y, 2);
    EXPECT_EQ(c.z, 1);
    // A negative divisor truncates the same way: 2.25 becomes 2, -2.25 becomes -2 and -1.25
    // becomes -1.
    const cuvec3i t = cuvec3i(-9, 9, 5) / -4;
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, -2);
    EXPECT_EQ(t.z, -1);
}

} // namespace
