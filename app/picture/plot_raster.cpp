// Drawing a plot scene into an RGB picture.
#include "picture/plot_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "picture/glyphs.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Dashes of a dashed line, in scene pixels: as the SVG's "6,4".
constexpr double dash_on = 6.0, dash_off = 4.0;

// The height of a capital, as a share of the font size.
constexpr double cap_height = 0.72;

struct colour {
    double r, g, b;
};

colour parse_colour(const char* hex)
{
    colour c{0, 0, 0};
    if (hex == nullptr || hex[0] != '#' || std::strlen(hex) != 7) return c;
    const long v = std::strtol(hex + 1, nullptr, 16);
    c.r = double((v >> 16) & 0xff);
    c.g = double((v >> 8) & 0xff);
    c.b = double(v & 0xff);
    return c;
}

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

class canvas {
public:
    canvas(int w, int h) : w_(w), h_(h), px_(3 * size_t(w) * size_t(h), 255) {}

    // Mixes `c` into pixel (i, j) by `cover`, 0 to 1.
    void blend(long i, long j, const colour& c, double cover)
    {
        if (i < 0 || j < 0 || i >= w_ || j >= h_ || !(cover > 0.0)) return;
        uint8_t* p = &px_[3 * (size_t(j) * size_t(w_) + size_t(i))];
        const double a = cover > 1.0 ? 1.0 : cover;
        const double rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(p[k] * (1.0 - a) + rgb[k] * a));
    }

    // The segment a-b of the given width; `dash` > 0 cuts it into dashes of
    // that length with gaps of `gap`, counted from a.
    void line(double ax, double ay, double bx, double by, double width, const colour& c, double dash, double gap)
    {
        const double hw = std::max(0.5, 0.5 * width);
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy, len = std::sqrt(len2);
        const long i0 = long(std::floor(std::min(ax, bx) - hw - 1)), i1 = long(std::ceil(std::max(ax, bx) + hw + 1));
        const long j0 = long(std::floor(std::min(ay, by) - hw - 1)), j1 = long(std::ceil(std::max(ay, by) + hw + 1));
        for (long j = std::max(0L, j0); j <= std::min(long(h_) - 1, j1); ++j)
            for (long i = std::max(0L, i0); i <= std::min(long(w_) - 1, i1); ++i) {
                const double px = i + 0.5, py = j + 0.5;
                double t = len2 > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
                t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
                const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
                double cover = clamp01(hw + 0.5 - std::sqrt(ex * ex + ey * ey));
                if (dash > 0.0 && cover > 0.0) {
                    const double m = std::fmod(t * len, dash + gap);
                    cover *= m <= dash ? clamp01(std::min(m + 0.5, dash - m + 0.5))
                                       : clamp01(std::max(dash - m + 0.5, m - dash - gap + 0.5));
                }
                blend(i, j, c, cover);
            }
    }

    void disc(double cx, double cy, double r, const colour& c)
    {
        for (long j = std::max(0L, long(cy - r - 1)); j <= std::min(long(h_) - 1, long(cy + r + 1)); ++j)
            for (long i = std::max(0L, long(cx - r - 1)); i <= std::min(long(w_) - 1, long(cx + r + 1)); ++i)
                blend(i, j, c, clamp01(r + 0.5 - std::hypot(i + 0.5 - cx, j + 0.5 - cy)));
    }

    // Text in the pixel font, each font pixel a block of k x k picture
    // pixels, its baseline through (x, y); turned a quarter anticlockwise
    // about that point when `vertical`.
    void text(double x, double y, const std::string& t, int anchor, int k, bool vertical, const colour& c)
    {
        const int width = text_columns(t) * k;
        const long x0 = std::lround(x), y0 = std::lround(y);
        long u = anchor < 0 ? 0 : (anchor > 0 ? -width : -width / 2);  // along the text
        for (size_t at = 0; at < t.size();) {
            const glyph& g = glyph_of(next_code_point(t, at));
            for (int r = 0; r < glyph_rows; ++r)
                for (int col = g.first; col < glyph_columns; ++col) {
                    if (!(g.rows[r] >> col & 1u)) continue;
                    const long du = u + long(col - g.first) * k;
                    const long dv = long(r - glyph_ascent) * k;  // down from the baseline
                    for (int a = 0; a < k; ++a)
                        for (int b = 0; b < k; ++b) {
                            if (vertical)
                                blend(x0 + dv + b, y0 - du - a - 1, c, 1.0);
                            else
                                blend(x0 + du + a, y0 + dv + b, c, 1.0);
                        }
                }
            u += long(g.advance) * k;
        }
    }

    raster_picture take()
    {
        raster_picture p;
        p.width = w_;
        p.height = h_;
        p.rgb.swap(px_);
        return p;
    }

private:
    int w_, h_;
    std::vector<uint8_t> px_;
};

} // namespace

raster_picture rasterise_plot(const plot_scene& s, int zoom)
{
    const double z = zoom;
    canvas cv(s.width * zoom, s.height * zoom);
    for (const plot_scene::line& l : s.lines)
        cv.line(z * l.x0, z * l.y0, z * l.x1, z * l.y1, z * l.width, parse_colour(l.colour),
                l.dashed ? z * dash_on : 0.0, z * dash_off);
    for (const plot_scene::dot& d : s.dots) cv.disc(z * d.x, z * d.y, z * d.r, parse_colour(d.colour));
    for (const plot_scene::label& t : s.labels) {
        const int k = std::max(1, int(std::lround(cap_height * t.size * z / glyph_ascent)));
        cv.text(z * t.x, z * t.y, t.text, t.anchor, k, t.vertical, parse_colour(t.colour));
    }
    return cv.take();
}

} // namespace qorcuda::fractallevelset
