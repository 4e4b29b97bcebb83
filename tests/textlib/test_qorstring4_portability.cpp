// Byte helpers: character classes and case mapping must ignore the C locale
// and treat bytes above 127 as plain bytes; number conversion must give NaN,
// never 0, for text without a number.
#include <gtest/gtest.h>

#include <cmath>

#include "qorstring4_portability.hpp"

namespace {

// Checks the free helper functions beneath the string class against expected values worked out in
// the tests themselves. The class test derives its answer for each byte value with plain integer
// comparisons, so no C library classification is involved. The other tests use small literals,
// among them null, empty text and a byte above 127. The tests share no state and can run in any
// order.
TEST(QorstringHelpers, CharacterClassesOverAllBytes)
{
    // The counter is an int because a char could not hold 0 to 255 on platforms where it is
    // signed; there b = 200 becomes the char -56.
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        bool space = b == 32 || (b >= 9 && b <= 13);
        bool numeric = (b >= '0' && b <= '9') || b == '.' || b == '-' || b == 'e' || b == 'E';
        EXPECT_EQ(qor::qorstring_isspace(c), space) << b;
        EXPECT_EQ(qor::qorstring_ischarnumeric(c), numeric) << b;
        char lo = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : c;
        char up = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(qor::tolower(c), lo) << b;
        EXPECT_EQ(qor::toupper(c), up) << b;
    }
}

TEST(QorstringHelpers, LengthAndEquality)
{
    EXPECT_EQ(qor::qorstring_strlen(nullptr), 0);
    EXPECT_EQ(qor::qorstring_strlen(""), 0);
    // The literal holds an embedded 0 byte, so counting has to stop at 3 although more bytes
    // follow.
    EXPECT_EQ(qor::qorstring_strlen("abc\0def"), 3);

    EXPECT_TRUE(qor::qorstrneq("Key", "Key", true));
    EXPECT_FALSE(qor::qorstrneq("Key", "key", true));
    EXPECT_TRUE(qor::qorstrneq("Key", "kEY", false));
    EXPECT_FALSE(qor::qorstrneq("Key", "Keys", false));
    EXPECT_TRUE(qor::qorstrneq(nullptr, "", true));
}

TEST(QorstringHelpers, CharCompareIsUnsigned)
{
    EXPECT_EQ(qor::_local_charcompare('a', 'b'), -1);
    EXPECT_EQ(qor::_local_charcompare('b', 'a'), 1);
    EXPECT_EQ(qor::_local_charcompare('x', 'x'), 0);
    // As a signed char, 200 would be -56 and sort below 'z' (122); the expected 1 holds only for
    // an unsigned comparison.
    EXPECT_EQ(qor::_local_charcompare(static_cast<char>(200), 'z'), 1);
}

struct numcase {
    const char* text;
    double value;  // NaN: no number
};

TEST(QorstringHelpers, StrToNum)
{
    const double nan = std::nan("");
    // Parsing skips leading blanks and stops at the first byte that cannot continue the number, so
    // "3)" gives 3. "e5" has no digit before the exponent and counts as no number.
    const numcase cases[] = {
        {"42", 42.0},       {"  -3.5xyz", -3.5}, {"1e2", 100.0}, {"\t7\n", 7.0},
        {"64.9", 64.9},     {"abc", nan},        {"", nan},      {"   ", nan},
        {"+5", 5.0},        {"e5", nan},         {"-", nan},     {"3)", 3.0},
    };
    for (const numcase& c : cases) {
        double v = qor::qorstrtonum(c.text);
        // NaN compares unequal even to itself, so these cases need isnan instead of an equality
        // check.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v)) << '"' << c.text << '"';
        } else {
            EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
    EXPECT_TRUE(std::isnan(qor::qorstrtonum(nullptr)));
}

} // namespace
