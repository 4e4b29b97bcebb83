// Byte helpers: character classes and case mapping must ignore the C locale
// and treat bytes above 127 as plain bytes; number conversion must give NaN,
// never 0, for text without a number; the bounded copy and formatting never
// write past the buffer and always leave it terminated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qorstring4_portability.hpp"

namespace {

TEST(QorstringHelpers, CharacterClassesOverAllBytes)
{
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
    EXPECT_EQ(qor::_local_charcompare(static_cast<char>(200), 'z'), 1);
}

struct numcase {
    const char* text;
    double value;  // NaN: no number
};

TEST(QorstringHelpers, StrToNum)
{
    const double nan = std::nan("");
    const numcase cases[] = {
        {"42", 42.0},       {"  -3.5xyz", -3.5}, {"1e2", 100.0}, {"\t7\n", 7.0},
        {"64.9", 64.9},     {"abc", nan},        {"", nan},      {"   ", nan},
        {"+5", 5.0},        {"e5", nan},         {"-", nan},     {"3)", 3.0},
    };
    for (const numcase& c : cases) {
        double v = qor::qorstrtonum(c.text);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v)) << '"' << c.text << '"';
        } else {
            EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
    EXPECT_TRUE(std::isnan(qor::qorstrtonum(nullptr)));
}

struct cpycase {
    int n;
    const char* src;
    std::string bytes;  // all n bytes of the buffer afterwards
    int result;
};

TEST(BoundedText, CopyCutsAndZeroFills)
{
    const cpycase cases[] = {
        {4, "abcdef", std::string("abc\0", 4), 2},      // cut: returns n - 2
        {4, "ab", std::string("ab\0\0", 4), 2},         // fits: returns its length
        {4, "abc", std::string("abc\0", 4), 3},         // exactly fills
        {4, "", std::string("\0\0\0\0", 4), 0},
        {1, "", std::string("\0", 1), 0},
        {1, "x", std::string("\0", 1), -1},
        {8, "a\0b", std::string("a\0\0\0\0\0\0\0", 8), 1},  // stops at the first 0
    };
    for (const cpycase& c : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(qor::qorstrcpy_s(buf, c.n, c.src), c.result) << c.src << " into " << c.n;
        EXPECT_EQ(std::string(buf, c.n), c.bytes) << c.src << " into " << c.n;
        EXPECT_EQ(buf[c.n], 'Z') << "wrote past " << c.n << " bytes";
    }
    char buf[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(qor::qorstrcpy_s(nullptr, 4, "a"), -2);
    EXPECT_EQ(qor::qorstrcpy_s(buf, 4, nullptr), -1);
    EXPECT_EQ(qor::qorstrcpy_s(buf, 0, "a"), -3);
    EXPECT_EQ(qor::qorstrcpy_s(buf, -5, "a"), -3);
    EXPECT_EQ(std::string(buf, 4), "ZZZZ");
}

TEST(BoundedText, SprintfTerminatesAndReportsFullLength)
{
    char buf[16];
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(qor::qorsprintf_s(buf, 6, "%d-%s", 123, "456"), 7);
    EXPECT_STREQ(buf, "123-4");
    EXPECT_EQ(buf[6], 'Z');

    EXPECT_EQ(qor::qorsprintf_s(buf, 16, "%5.2f", 3.14159), 5);
    EXPECT_STREQ(buf, " 3.14");

    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(qor::qorsprintf_s(buf, 1, "abc"), 3);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'Z');

    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(qor::qorsprintf_s(buf, 0, "abc"), 3);  // nothing written, length still known
    EXPECT_EQ(buf[0], 'Z');

    const char* nofmt = nullptr;
    EXPECT_EQ(qor::qorsprintf_s(buf, 4, nofmt), -2);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(qor::qorsprintf_s(nullptr, 4, "abc"), -1);
}

} // namespace
