// qorstring: buffer invariants, index guards, editing, comparison and the
// searches. The searches are checked against a brute-force reference on
// texts whose prefixes recur, where a search that does not retry after a
// partial match would miss occurrences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "qorstring4_class.hpp"

namespace {

// Each test builds its own qorstring objects, so the tests share no state and can run in any
// order. Most loop over small tables of inputs and expected results, and turn the outcome into a
// std::string for comparison. That conversion copies by stored length, so bytes after an embedded
// 0 count, whereas the class's own == stops there. Tests that change a buffer usually also check
// its terminator, and two plain std::string scans supply the expected positions for the search
// test.
std::string str(const qor::qorstring& s) { return std::string(s.cstring, s.length); }

// Every string that is not moved-from owns length + 1 bytes ending in 0.
void expect_terminated(const qor::qorstring& s)
{
    // A failed ASSERT returns from this helper before the next line reads through a null pointer;
    // the calling test still carries on.
    ASSERT_NE(s.cstring, nullptr);
    EXPECT_EQ(s.cstring[s.length], 0);
}

TEST(Qorstring, ConstructionCopyAndMove)
{
    qor::qorstring empty;
    EXPECT_EQ(empty.size(), 0);
    expect_terminated(empty);
    EXPECT_EQ(empty.dummy, 0);

    qor::qorstring fromnull(static_cast<char const*>(nullptr));
    EXPECT_EQ(fromnull.size(), 0);
    expect_terminated(fromnull);

    qor::qorstring a("hello");
    qor::qorstring b(a);
    EXPECT_EQ(str(b), "hello");
    // Different addresses show that the copy has its own buffer, so changing one string cannot
    // alter the other.
    EXPECT_NE(b.cstring, a.cstring);

    qor::qorstring c(std::move(b));
    EXPECT_EQ(str(c), "hello");
    EXPECT_EQ(b.cstring, nullptr);
    EXPECT_EQ(b.length, 0);

    b = "reborn";  // a moved-from string may be assigned to
    EXPECT_EQ(str(b), "reborn");
    expect_terminated(b);

    c = c;  // self-assignment keeps the contents
    EXPECT_EQ(str(c), "hello");
    c = std::move(a);
    EXPECT_EQ(str(c), "hello");
    EXPECT_EQ(a.cstring, nullptr);
}

TEST(Qorstring, AssignFromOwnBytes)
{
    qor::qorstring s("abcdef");
    // The assignment has to read the source before it releases or overwrites the old buffer;
    // offset 2 of "abcdef" gives "cdef".
    s = s.cstring + 2;  // the source lies inside the buffer being replaced
    EXPECT_EQ(str(s), "cdef");
    expect_terminated(s);
}

TEST(Qorstring, IndexOutOfRangeYieldsResetDummy)
{
    qor::qorstring s("ab");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[2], 0);  // the terminating 0
    s[-1] = 'x';         // writes only the spare character
    EXPECT_EQ(s.dummy, 'x');
    EXPECT_EQ(s[3], 0);  // non-const access resets it first
    EXPECT_EQ(str(s), "ab");
    const qor::qorstring& cs = s;
    // Const access returns the spare character without resetting it, so the planted 'q' comes back
    // for index 99.
    s.dummy = 'q';
    EXPECT_EQ(cs.at(99), 'q');
}

TEST(Qorstring, ResizeSetallShrink)
{
    struct rcase {
        int n;
        int length;
        const char* bytes;  // expected first length bytes
    };
    // Growing "ab" to 3 turns the old terminator at index 2 into content and puts a new one at
    // index 3. A negative size acts as 0.
    const rcase cases[] = {{3, 3, "ab\0"}, {1, 1, "a"}, {2, 2, "ab"}, {0, 0, ""}, {-5, 0, ""}};
    for (const rcase& c : cases) {
        qor::qorstring s("ab");
        EXPECT_EQ(s.resize(c.n), 1);
        EXPECT_EQ(s.length, c.length) << c.n;
        EXPECT_EQ(std::memcmp(s.cstring, c.bytes, c.length), 0) << c.n;
        expect_terminated(s);
    }

    qor::qorstring s;
    s.setall('z', 4);
    EXPECT_EQ(str(s), "zzzz");
    s[1] = 0;  // embedded 0
    EXPECT_EQ(s.length, 4);
    EXPECT_TRUE(s == "z");  // text comparison stops at the first 0
    // The length drops to the first 0: the four bytes z, 0, z, z become a string of length 1.
    s.shrinktofit();
    EXPECT_EQ(s.length, 1);
    s.clear();
    EXPECT_EQ(s.length, 0);
    expect_terminated(s);
}

TEST(Qorstring, EqualityAndOrdering)
{
    qor::qorstring a("Nx");
    EXPECT_TRUE(a == "Nx");
    EXPECT_FALSE(a == "nx");
    EXPECT_TRUE(a != "nx");
    EXPECT_TRUE(a == a);

    qor::qorstring x("ab"), y("ab");
    x.resize(4);
    y.resize(4);
    x[3] = 'p';
    y[3] = 'q';
    EXPECT_TRUE(x == y);  // differ only after an embedded 0

    EXPECT_TRUE(qor::qorstring("ab") < "abc");
    EXPECT_TRUE(qor::qorstring("abc") > "ab");
    EXPECT_TRUE(qor::qorstring("abd") > qor::qorstring("abc"));
    EXPECT_FALSE(qor::qorstring("abc") < "abc");
    EXPECT_FALSE(qor::qorstring("abc") > "abc");
    // Where char is signed, 0xC3 is -61 and would sort before 'z' (122); the expected order needs
    // the unsigned value, 195.
    char high[] = {static_cast<char>(0xC3), 0};
    EXPECT_TRUE(qor::qorstring("z") < high);  // bytes above 127 sort last
}

TEST(Qorstring, Substring)
{
    struct scase {
        int a, b;
        const char* expected;
    };
    // The range includes a and excludes b, with both limited to the text: -3..2 acts as 0..2 and
    // 0..99 as 0..5. A reversed range gives an empty string.
    const scase cases[] = {{-3, 2, "ab"}, {4, 2, ""}, {1, 4, "bcd"}, {0, 99, "abcde"}, {2, 2, ""}, {5, 9, ""}};
    qor::qorstring s("abcde");
    for (const scase& c : cases) {
        EXPECT_EQ(str(s.substring(c.a, c.b)), c.expected) << c.a << ".." << c.b;
    }
    s.substring(1, 3, &s);  // into itself
    EXPECT_EQ(str(s), "bc");
    expect_terminated(s);
}

TEST(Qorstring, InsertRemoveAppend)
{
    struct icase {
        int pos;
        const char* expected;
    };
    // Valid positions run from 0 to the length, so 3 appends to "abc"; 4 and -1 leave the text as
    // it was.
    const icase inserts[] = {{0, "XYabc"}, {1, "aXYbc"}, {3, "abcXY"}, {4, "abc"}, {-1, "abc"}};
    for (const icase& c : inserts) {
        qor::qorstring s("abc");
        s.insert(c.pos, "XY");
        EXPECT_EQ(str(s), c.expected) << c.pos;
    }

    struct rcase {
        int a, b;
        const char* expected;
    };
    // Ranges are half-open and clipped here too: -2..1 removes only index 0, leaving "bc".
    // Reversed and empty ranges remove nothing.
    const rcase removes[] = {
        {1, 2, "ac"}, {0, 3, ""}, {-4, 99, ""}, {2, 1, "abc"}, {1, 1, "abc"}, {-2, 1, "bc"}, {2, 99, "ab"},
    };
    for (const rcase& c : removes) {
        qor::qorstring s("abc");
        s.remove(c.a, c.b);
        EXPECT_EQ(str(s), c.expected) << c.a << ".." << c.b;
        expect_terminated(s);
    }
    qor::qorstring s("abc");
    s.remove(2);
    s.remove(5);
    EXPECT_EQ(str(s), "ab");

    s.append('c');
    s.append("de");
    s.append(qor::qorstring("f"));
    EXPECT_EQ(str(s), "abcdef");
    // The + operators build new strings, so s still holds "abcdef" afterwards.
    EXPECT_EQ(str(s + "g" + 'h' + qor::qorstring("i")), "abcdefghi");
    EXPECT_EQ(str(s), "abcdef");
}

// Tries every position from start without skipping ahead. A needle longer than the remaining text
// gives no iterations and -1.
int brute_find(const std::string& h, const std::string& n, int start)
{
    for (int i = start; i + int(n.size()) <= int(h.size()); ++i) {
        if (h.compare(i, n.size(), n) == 0) return i;
    }
    return -1;
}

int brute_findright(const std::string& h, const std::string& n, int start)
{
    // Here start counts bytes skipped at the right end, while the result is still an index from
    // the left. For "ab" in "aaab", skipping 0 begins at 4 - 0 - 2 = 2 and matches; skipping 1
    // begins at 1 and finds nothing. The int casts let i go negative, which ends the loop.
    for (int i = int(h.size()) - start - int(n.size()); i >= 0; --i) {
        if (h.compare(i, n.size(), n) == 0) return i;
    }
    return -1;
}

TEST(Qorstring, FindTextMatchesEveryOccurrence)
{
    const char* haystacks[] = {"aaab", "abb", "a/b//c", "abab abaab", "xxyxxyxxx", "", "ab"};
    // In "xxyxxyxxx" the needle "xxyxxx" fails on its sixth byte at index 0, yet occurs at index
    // 3, inside the part already matched.
    const char* needles[] = {"aab", "ab", "//", "abaab", "xxyxxx", "b", "a", "bb", "xy"};
    for (const char* h : haystacks) {
        qor::qorstring s(h);
        for (const char* n : needles) {
            for (int start = 0; start <= s.length; ++start) {
                EXPECT_EQ(s.find(n, start, true), brute_find(h, n, start)) << h << " / " << n << " from " << start;
                EXPECT_EQ(s.findright(n, start, true), brute_findright(h, n, start))
                    << h << " / " << n << " skipping " << start;
                EXPECT_EQ(s.find(qor::qorstring(n), start, true), brute_find(h, n, start));
            }
        }
    }
}

TEST(Qorstring, FindCharactersAndCase)
{
    qor::qorstring s("Hello World");
    EXPECT_EQ(s.find('o'), 4);
    EXPECT_EQ(s.find('o', 5), 7);
    EXPECT_EQ(s.find('h', 0, true), -1);
    EXPECT_EQ(s.find('h', 0, false), 0);
    EXPECT_EQ(s.findright('o', 0, true), 7);
    EXPECT_EQ(s.findright('o', 4, true), 4);  // skips the 4 rightmost bytes
    EXPECT_EQ(s.findright('d', 1, true), -1);
    EXPECT_EQ(s.find("WORLD", 0, false), 6);
    EXPECT_EQ(s.find("WORLD", 0, true), -1);
    EXPECT_EQ(s.findright("L", 0, false), 9);
    EXPECT_EQ(qor::qorstring().find('a'), -1);
    // An empty needle is never found, unlike in the brute-force scans, which would report a match;
    // the needle table above therefore has no empty entry.
    EXPECT_EQ(s.find(""), -1);
    EXPECT_EQ(s.findright(static_cast<char const*>(nullptr)), -1);
}

TEST(Qorstring, CaseConversion)
{
    qor::qorstring s("MiXeD 9!");
    EXPECT_EQ(str(s.lower()), "mixed 9!");
    EXPECT_EQ(str(s.upper()), "MIXED 9!");
    EXPECT_EQ(str(s), "MiXeD 9!");
    s.toupper();
    EXPECT_EQ(str(s), "MIXED 9!");
    s.tolower();
    EXPECT_EQ(str(s), "mixed 9!");
}

TEST(Qorstring, SprintfKeepsAtMostNMinusOneCharacters)
{
    qor::qorstring s("old");
    // The size includes the terminator: "12345-x" with size 4 keeps "123", and the call still
    // returns 0 despite the cut.
    EXPECT_EQ(s.sprintf(4, "%d-%s", 12345, "x"), 0);
    EXPECT_EQ(str(s), "123");
    s.sprintf(64, "%s = %1.3f", "scale", 1.0);
    EXPECT_EQ(str(s), "scale = 1.000");
    s.sprintf(0, "%d", 7);
    EXPECT_EQ(str(s), "");
    expect_terminated(s);
}

TEST(Qorstring, NumbersFromText)
{
    EXPECT_FALSE(qor::qorstring("abc").isvalidnumber());
    EXPECT_TRUE(qor::qorstring("12abc").isvalidnumber());
    // Blank text passes this check although strtonum gives NaN for "", so a true result does not
    // guarantee a usable number.
    EXPECT_TRUE(qor::qorstring("").isvalidnumber());
    EXPECT_TRUE(qor::qorstring("  ").isvalidnumber());
    // Conversion skips the leading space and stops at the unit: 2.5e1 is 25.
    EXPECT_DOUBLE_EQ(qor::qorstring(" 2.5e1 m").strtonum(), 25.0);
    EXPECT_TRUE(std::isnan(qor::qorstring("").strtonum()));
    EXPECT_TRUE(std::isnan(qor::qorstring("false").strtonum()));
}

} // namespace
