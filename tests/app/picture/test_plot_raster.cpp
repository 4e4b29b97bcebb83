// The raster drawing of plot scenes: text stands where its anchor and turn
// put it, lines and dots cover what they should, in their colours.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "picture/glyphs.hpp"
#include "picture/plot_raster.hpp"

using namespace qorcuda::fractallevelset;

namespace {

struct box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inked pixels: [x0, x1) x [y0, y1)
    bool operator==(const box& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

std::ostream& operator<<(std::ostream& os, const box& b)
{
    return os << "[" << b.x0 << "," << b.x1 << ") x [" << b.y0 << "," << b.y1 << ")";
}

const uint8_t* pixel(const raster_picture& p, int i, int j) { return &p.rgb[3 * (size_t(j) * p.width + i)]; }

bool white(const uint8_t* px) { return px[0] == 255 && px[1] == 255 && px[2] == 255; }

box ink(const raster_picture& p)
{
    box b;
    for (int j = 0; j < p.height; ++j)
        for (int i = 0; i < p.width; ++i)
            if (!white(pixel(p, i, j))) {
                b.x0 = std::min(b.x0, i), b.x1 = std::max(b.x1, i + 1);
                b.y0 = std::min(b.y0, j), b.y1 = std::max(b.y1, j + 1);
            }
    return b;
}

plot_scene empty_scene()
{
    plot_scene s;
    s.width = 100;
    s.height = 80;
    return s;
}

// "HT" at size 10 is drawn one font pixel a picture pixel at zoom 1: 11
// columns (5, a gap, 5) and 7 rows above the baseline; twice that at zoom 2.
TEST(PlotRaster, TextStandsWhereItsAnchorPutsIt)
{
    const int wide = text_columns("HT");
    ASSERT_EQ(wide, 11);
    const struct {
        const char* what;
        int anchor;
        bool vertical;
        int zoom;
        box expected;
    } cases[] = {
        {"start", -1, false, 1, {50, 33, 61, 40}},
        {"middle", 0, false, 1, {45, 33, 56, 40}},
        {"end", 1, false, 1, {39, 33, 50, 40}},
        // Turned a quarter anticlockwise: reads upward from (50, 40), the
        // tops of the letters to the left.
        {"vertical start", -1, true, 1, {43, 29, 50, 40}},
        {"vertical middle", 0, true, 1, {43, 34, 50, 45}},
        {"zoom 2", -1, false, 2, {100, 66, 122, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plot_scene s = empty_scene();
        s.labels.push_back({50, 40, "HT", c.anchor, 10, c.vertical, "#102030"});
        const raster_picture p = rasterise_plot(s, c.zoom);
        ASSERT_EQ(p.width, 100 * c.zoom);
        ASSERT_EQ(p.height, 80 * c.zoom);
        EXPECT_EQ(ink(p), c.expected);
        // Reading the right way round: the H's two legs come first along the
        // text, the T's stem in the middle of the second glyph.
        const box b = ink(p);
        const uint8_t* first = c.vertical ? pixel(p, b.x1 - 1, b.y1 - 1) : pixel(p, b.x0, b.y1 - 1);
        const uint8_t* last = c.vertical ? pixel(p, b.x1 - 1, b.y0) : pixel(p, b.x1 - 1, b.y1 - 1);
        EXPECT_EQ(first[0], 0x10) << "the H's leg at the start of the baseline";
        EXPECT_TRUE(white(last)) << "no T stem at the end of the baseline";
    }
}

TEST(PlotRaster, LinesAndDots)
{
    plot_scene s = empty_scene();
    s.lines.push_back({5, 10, 95, 10, "#ff0000", 2.0, false});
    s.lines.push_back({5, 30, 95, 30, "#0000ff", 2.0, true});
    s.dots.push_back({50, 60, 6, "#00ff00"});
    const raster_picture p = rasterise_plot(s, 1);
    // A line of width 2 along y = 10 covers the rows 9 and 10 whole.
    int solid = 0, dashed = 0;
    for (int i = 0; i < 100; ++i) {
        for (int j : {9, 10}) {
            const uint8_t* px = pixel(p, i, j);
            if (px[0] == 255 && px[1] == 0 && px[2] == 0) ++solid;
        }
        EXPECT_TRUE(white(pixel(p, i, 7)) && white(pixel(p, i, 12))) << i;
        const uint8_t* px = pixel(p, i, 29);
        if (px[0] == 0 && px[2] == 255) ++dashed;
    }
    EXPECT_EQ(solid, 2 * 90);
    // Dashes of 6 with gaps of 4 along 90 pixels: 9 dashes, 54 pixels, give
    // or take the smoothed ends.
    EXPECT_NEAR(dashed, 54, 6);
    EXPECT_TRUE(white(pixel(p, 5 + 7, 29)) && white(pixel(p, 5 + 8, 29))) << "a gap after the first dash";
    // The dot: green within its radius, white beyond.
    for (int j = 0; j < 80; ++j)
        for (int i = 0; i < 100; ++i) {
            const double r = std::hypot(i + 0.5 - 50, j + 0.5 - 60);
            const uint8_t* px = pixel(p, i, j);
            if (r < 5.5) {
                EXPECT_TRUE(px[0] == 0 && px[1] == 255 && px[2] == 0) << i << "," << j;
            } else if (r > 6.5 && j > 40) {
                EXPECT_TRUE(white(px)) << i << "," << j;
            }
        }
}

} // namespace
