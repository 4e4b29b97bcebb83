// qorarray: the growth and shrink policy of resize_insert, insert past the
// end, copy/move semantics, and relocation of large arrays of strings (the
// threaded copy path).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qorarray.hpp"
#include "qorstring4_class.hpp"

namespace {

// Takes the length from the string object and does not search for a terminating zero, so a wrong
// length shows up in the comparisons.
std::string str(const qor::qorstring& s) { return std::string(s.cstring, s.length); }

TEST(Qorarray, PushBackGrowthSequence)
{
    // The capacity jumps when the length reaches 1, 2, 4, 7, 11, 17, 26, 40
    // to the truncated product of that length and 1.5.
    qor::qorarray<int> a;
    EXPECT_EQ(a.growthfactor, 1.5);
    long expected_capacity = 0;
    // Pairs of length and the capacity expected from then on. Each length is one more than the
    // previous capacity: 10 elements fill the array, and the 11th push grows it to 16, the
    // truncated 11 * 1.5.
    const long jumps[][2] = {{1, 1}, {2, 3}, {4, 6}, {7, 10}, {11, 16}, {17, 25}, {26, 39}, {40, 60}};
    int next = 0;
    for (long n = 1; n <= 40; ++n) {
        ASSERT_EQ(a.push_back(int(n)), 1);
        // Between two jumps the last expected capacity stays in force. The index is tested first
        // so that the table is not read past its last row.
        if (next < 8 && jumps[next][0] == n) expected_capacity = jumps[next++][1];
        ASSERT_EQ(a.length, n);
        ASSERT_EQ(a.capacity, expected_capacity) << "length " << n;
    }
    // The values must have survived each of the relocations on the way.
    for (long i = 0; i < 40; ++i) EXPECT_EQ(a[i], i + 1);
}

TEST(Qorarray, ResizeInsertShrinksBelowTwoThirds)
{
    qor::qorarray<int> a;
    ASSERT_EQ(a.resize(5), 1);
    for (int i = 0; i < 5; ++i) a[i] = 10 + i;
    ASSERT_EQ(a.resize_insert(4), 1);  // 4 >= 3: stays
    EXPECT_EQ(a.capacity, 5);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a[4], 14);  // past the length, still constructed and unchanged
    // Growing back within the capacity neither relocates nor resets the element, so the old 14
    // reappears.
    ASSERT_EQ(a.resize_insert(5), 1);
    EXPECT_EQ(a[4], 14);
    ASSERT_EQ(a.resize_insert(2), 1);  // 2 < 3: shrinks to exactly 2
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[1], 11);
    ASSERT_EQ(a.resize_insert(0), 1);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0);
}

TEST(Qorarray, ResizeToZeroOrNegativeFrees)
{
    for (long n : {0L, -3L}) {
        qor::qorarray<int> a;
        a.resize(4);
        // A negative length is treated as zero and reported as success, not as an error.
        ASSERT_EQ(a.resize(n), 1);
        EXPECT_EQ(a.length, 0);
        EXPECT_EQ(a.capacity, 0);
        EXPECT_EQ(a.data, nullptr);
    }
}

TEST(Qorarray, Insert)
{
    qor::qorarray<qor::qorstring> a;
    a.push_back("a");
    a.push_back("b");
    ASSERT_EQ(a.insert(0, "v"), 1);
    ASSERT_EQ(a.length, 3);
    EXPECT_EQ(str(a[0]) + str(a[1]) + str(a[2]), "vab");

    qor::qorarray<qor::qorstring> b;
    b.push_back("a");
    b.push_back("b");
    ASSERT_EQ(b.capacity, 3);
    // Inserting at 5 makes the length 6, so the capacity becomes 6 * 1.5 = 9. The gap at indices 2
    // to 4 is filled with empty strings.
    ASSERT_EQ(b.insert(5, "v"), 1);
    EXPECT_EQ(b.capacity, 9);
    ASSERT_EQ(b.length, 6);
    EXPECT_EQ(str(b[0]) + "|" + str(b[1]) + "|" + str(b[2]) + "|" + str(b[3]) + "|" + str(b[4]) + "|" + str(b[5]),
              "a|b||||v");

    // A negative position is refused, and the array keeps its length.
    EXPECT_EQ(b.insert(-1, "w"), -1);
    EXPECT_EQ(b.length, 6);

    // The inserted value may be an element of the array that reallocates.
    qor::qorarray<qor::qorstring> c;
    c.push_back("x");
    // The array has to be full here, or the append would not reallocate and the case would test
    // nothing.
    ASSERT_EQ(c.capacity, 1);
    c.append(c[0]);
    ASSERT_EQ(c.length, 2);
    EXPECT_EQ(str(c[1]), "x");
}

TEST(Qorarray, CopyAndMove)
{
    qor::qorarray<qor::qorstring> a;
    a.growthfactor = 3.0;
    a.push_back("one");
    a.push_back("two");
    qor::qorarray<qor::qorstring> b(a);
    EXPECT_EQ(b.length, 2);
    // The copy constructor takes the elements but not the growth factor: the new array has the
    // default 1.5, not the 3.0 of its source.
    EXPECT_EQ(b.growthfactor, 1.5);
    EXPECT_EQ(str(b[1]), "two");
    // Different buffers show that the strings were copied deeply.
    EXPECT_NE(b[1].cstring, a[1].cstring);

    qor::qorarray<qor::qorstring> c;
    c.growthfactor = 2.0;
    c = a;
    EXPECT_EQ(c.length, 2);
    // Assignment likewise leaves the destination's own factor alone.
    EXPECT_EQ(c.growthfactor, 2.0);
    // Self-assignment must not release the elements before reading them.
    c = c;
    EXPECT_EQ(str(c[0]), "one");

    qor::qorarray<qor::qorstring> d;
    d = std::move(c);
    EXPECT_EQ(str(d[0]), "one");
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.capacity, 0);
    EXPECT_EQ(c.data, nullptr);
    // A move also resets the source's growth factor, which changes how the emptied array grows if
    // it is used again.
    EXPECT_EQ(c.growthfactor, 0.0);
    // Without a growth factor every resize_insert allocates exactly.
    c.push_back("p");
    c.push_back("q");
    // With a factor of 1.5 the capacity would be 3 here.
    EXPECT_EQ(c.capacity, 2);

    qor::qorarray<qor::qorstring> e(std::move(d));
    EXPECT_EQ(e.length, 2);
    EXPECT_EQ(d.data, nullptr);
}

TEST(Qorarray, LargeArraysOfStringsRelocateIntact)
{
    // 12000 elements: reserve fills and relocates on worker threads.
    qor::qorarray<qor::qorstring> a;
    ASSERT_EQ(a.resize(12000), 1);
    for (long i = 0; i < a.length; ++i) a[i].sprintf(16, "s%ld", i);
    ASSERT_EQ(a.reserve(30000), 1);
    EXPECT_EQ(a.length, 12000);
    int wrong = 0;
    for (long i = 0; i < 12000; ++i) wrong += str(a[i]) != "s" + std::to_string(i);
    // Reserved elements beyond the length are already constructed, as empty strings, and may be
    // read.
    for (long i = 12000; i < 30000; ++i) wrong += a[i].length != 0;
    EXPECT_EQ(wrong, 0);

    qor::qorarray<qor::qorstring> b(a);
    ASSERT_EQ(b.length, 12000);
    wrong = 0;
    // Each copied string must have equal text in a buffer of its own.
    for (long i = 0; i < 12000; ++i) wrong += !(b[i] == a[i]) || b[i].cstring == a[i].cstring;
    EXPECT_EQ(wrong, 0);

    // Nested arrays, as the parameter reader keeps them.
    qor::qorarray<qor::qorarray<qor::qorstring> > nested;
    // The outer array grows by one element at a time, so its inner arrays are relocated
    // repeatedly, and each must keep its string through that.
    for (int i = 0; i < 6000; ++i) {
        ASSERT_EQ(nested.resize_insert(nested.length + 1), 1);
        nested[i].push_back(a[i]);
    }
    wrong = 0;
    for (int i = 0; i < 6000; ++i) wrong += nested[i].length != 1 || !(nested[i][0] == a[i]);
    EXPECT_EQ(wrong, 0);
}

} // namespace
