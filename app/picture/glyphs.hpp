// The letters of text drawn into pictures: a 5x7 pixel font (with two rows
// beneath the baseline for descenders) of printable ASCII and the few other
// characters the program's labels use (±, ², °, ·).
#ifndef QORCUFRACLS_GLYPHS_HPP
#define QORCUFRACLS_GLYPHS_HPP

#include <cstdint>
#include <string>

namespace qorcuda::fractallevelset {

// Rows of a glyph: glyph_ascent above the baseline, glyph_descent below.
constexpr int glyph_ascent = 7;
constexpr int glyph_descent = 2;
constexpr int glyph_rows = glyph_ascent + glyph_descent;
constexpr int glyph_columns = 5;

struct glyph {
    // Bit c of rows[r] (c = 0 the leftmost column) is set where the pixel in
    // row r (0 the top) is ink.
    uint8_t rows[glyph_rows];
    int first;    // the leftmost column with ink (0 for a space)
    int advance;  // columns to the next glyph: the ink's width and a gap
};

// The glyph of a Unicode code point; a box for one the font does not have.
const glyph& glyph_of(uint32_t code_point);

// The code points of UTF-8 text, one at a time: the next one from `at`,
// which moves past it. A byte that does not start a valid sequence reads as
// U+FFFD.
uint32_t next_code_point(const std::string& text, size_t& at);

// The width of the text in font columns (the sum of the advances less the
// last gap).
int text_columns(const std::string& text);

} // namespace qorcuda::fractallevelset

#endif
