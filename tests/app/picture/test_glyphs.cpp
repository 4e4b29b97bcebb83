// The pixel font: every character the labels may hold has a glyph of its
// own, and UTF-8 text reads into the right code points without running
// past its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/glyphs.hpp"

using namespace qorcuda::fractallevelset;

namespace {

bool same(const glyph& a, const glyph& b)
{
    for (int r = 0; r < glyph_rows; ++r)
        if (a.rows[r] != b.rows[r]) return false;
    return true;
}

TEST(Glyphs, EveryLabelCharacterHasItsOwnGlyph)
{
    const glyph& box = glyph_of(0xfffd);
    EXPECT_TRUE(same(glyph_of(0x2603), box)) << "a character the font lacks is the box";
    std::vector<uint32_t> wanted = {0xb0, 0xb1, 0xb2, 0xb7};
    for (uint32_t c = 32; c < 127; ++c) wanted.push_back(c);
    for (uint32_t c : wanted) {
        const glyph& g = glyph_of(c);
        EXPECT_FALSE(same(g, box)) << "U+" << std::hex << c;
        EXPECT_GT(g.advance, 0) << "U+" << std::hex << c;
        // Only the letters that reach below the baseline have ink there.
        const bool below = g.rows[glyph_ascent] != 0 || g.rows[glyph_ascent + 1] != 0;
        EXPECT_EQ(below, std::string(",;_gjpqy").find(char(c)) != std::string::npos) << char(c);
    }
    // Letters that share a shape would read alike: no two glyphs are equal.
    for (size_t a = 1; a < wanted.size(); ++a)
        for (size_t b = 0; b < a; ++b) {
            EXPECT_FALSE(same(glyph_of(wanted[a]), glyph_of(wanted[b])))
                << "U+" << std::hex << wanted[a] << " and U+" << wanted[b];
        }
    EXPECT_EQ(text_columns(""), 0);
    EXPECT_EQ(text_columns("1"), glyph_of('1').advance - 1);
}

TEST(Glyphs, Utf8Text)
{
    const struct {
        const char* what;
        std::string text;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"ascii", "a1 ", {'a', '1', ' '}},
        {"two bytes", "\xc2\xb1" "0.5 h\xc2\xb2", {0xb1, '0', '.', '5', ' ', 'h', 0xb2}},
        {"three and four bytes", "\xe2\x98\x83\xf0\x9f\x98\x80", {0x2603, 0x1f600}},
        {"stray continuation byte", "\x80x", {0xfffd, 'x'}},
        {"cut short at the end", "x\xc2", {'x', 0xfffd}},
        {"cut short by a letter", "\xe2\x98y", {0xfffd, 'y'}},
        {"four bytes cut short", "\xf0\x9f\x98", {0xfffd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> got;
        for (size_t at = 0; at < c.text.size();) {
            const size_t before = at;
            got.push_back(next_code_point(c.text, at));
            ASSERT_GT(at, before);
            ASSERT_LE(at, c.text.size());
        }
        EXPECT_EQ(got, c.code_points);
    }
}

} // namespace
