// The preview picture: camera, z-buffered rasteriser, shading and PNG file.
#include "picture/preview.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "qorcu_cpupool.hpp"
#include "mesh_io/output_file.hpp"
#include "picture/png_writer.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

constexpr double pi = 3.14159265358979323846;

// Camera: 45 degrees round z from +x toward -y, 30 degrees up.
constexpr double view_azimuth = -45.0 * pi / 180.0;
constexpr double view_elevation = 30.0 * pi / 180.0;
// Share of each side left free round the box.
constexpr double view_margin = 0.02;
// The light, in the viewer's frame: from the left, above, and in front.
constexpr double light_right = -0.45, light_up = 0.65, light_view = 0.6;

constexpr double ambient = 0.15;
// The normal of a pixel is that of the plane fitted to the depths of the
// pixels up to this far along each axis (a square of 5 x 5) that lie on
// the same surface.
constexpr int slope_reach = 2;
// A nearest neighbour whose depth differs by more than this many pixel
// widths (tan 80 degrees) lies across a jump, on another surface.
constexpr double steepest_shaded = 5.67;
// A farther neighbour takes part in the fit when its depth is within this
// many pixel widths per pixel of distance of the nearest ones' plane.
constexpr double fit_spread = 2.5;
// Surface colour at full light.
constexpr double surface_colour[3] = {0.90, 0.74, 0.52};

// Sub-pixel steps of the fixed-point vertex positions: vertices shared by
// neighbouring triangles snap to the same point, and the edge tests are
// exact integers, so a closed mesh covers every pixel centre it should.
constexpr int subpixel_bits = 8;
constexpr int64_t subpixel = int64_t{1} << subpixel_bits;
// Vertices farther than this outside the picture (pixels) are not drawn.
constexpr double guard_band = 1 << 20;

// Blocks of fewer triangles are drawn on the calling thread alone.
constexpr int64_t serial_block = 32768;

// Nearest sub-pixel step of a position inside the guard band, rounding
// halves up. Truncating a positive number is floor, and inlines where
// llround is a library call.
int64_t to_fixed(double x)
{
    constexpr double offset = 4.0 * guard_band * subpixel;
    return static_cast<int64_t>(x * subpixel + offset + 0.5) - static_cast<int64_t>(offset);
}

constexpr uint64_t empty_pixel = std::numeric_limits<uint64_t>::max();

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void normalise(double v[3])
{
    const double n = std::sqrt(dot(v, v));
    for (int k = 0; k < 3; ++k) v[k] /= n;
}

// Maps a float to 32 bits whose unsigned order is the float's order.
uint32_t ordered_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Brightness levels and their colours, computed once. The brightness goes
// into the picture as it is, without gamma encoding: that keeps the contrast
// of the shading on rough fractal surfaces.
constexpr int shade_levels = 1024;
struct shade_table {
    uint32_t rgb[shade_levels];
    shade_table()
    {
        for (int i = 0; i < shade_levels; ++i) {
            const double b = static_cast<double>(i) / (shade_levels - 1);
            uint32_t c = 0;
            for (int k = 0; k < 3; ++k) {
                const double v = surface_colour[k] * b;
                c = (c << 8) | static_cast<uint32_t>(std::lround(255.0 * v));
            }
            rgb[i] = c;
        }
    }
};
const shade_table& shades()
{
    static const shade_table t;
    return t;
}

// The depth of a covered pixel's word (the inverse of ordered_bits).
double depth_of(uint64_t word)
{
    uint32_t u = static_cast<uint32_t>(word >> 32);
    u = (u & 0x80000000u) ? (u & 0x7fffffffu) : ~u;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The colour of a surface lit at cos(angle) = lambert.
uint32_t shade_of(double lambert)
{
    const double brightness = ambient + (1.0 - ambient) * std::fmax(0.0, std::fmin(1.0, lambert));
    return shades().rgb[static_cast<int>(brightness * (shade_levels - 1) + 0.5)];
}

// The depths round one pixel of a band of rows; NaN outside the band and
// where nothing is drawn.
struct depth_window {
    const float* centre;
    int width;                     // of a row
    int up, down, left, right;     // how far the band reaches each way
    double at(int di, int dj) const
    {
        if (dj < -up || dj > down || di < -left || di > right) return std::numeric_limits<double>::quiet_NaN();
        return centre[static_cast<ptrdiff_t>(dj) * width + di];
    }
};

// The smaller of the one-sided differences of depth toward the neighbours
// before and after a pixel, leaving out one that jumps by more than `jump`:
// at the edge of a surface in front of another, the neighbour on the same
// surface gives the slope and the one across the edge does not.
bool one_sided(double before, double d0, double after, double jump, double& slope)
{
    bool found = false;
    for (const double s : {d0 - before, after - d0}) {
        if (!(std::fabs(s) <= jump)) continue;  // NaN too
        if (!found || std::fabs(s) < std::fabs(slope)) slope = s;
        found = true;
    }
    return found;
}

// The depth's slopes per pixel along x and y at the window's pixel. A first
// guess comes from the nearest neighbours; then the plane through the pixel
// is fitted to the neighbours up to slope_reach away that lie within
// `tolerance` per pixel of distance of the guess's plane, so neighbours on
// another surface, behind or in front, take no part. False where the
// nearest neighbours leave a slope open (a thread one pixel wide).
bool depth_slope(const depth_window& win, double jump, double tolerance, double& gx, double& gy)
{
    const double d0 = win.at(0, 0);
    double g0x, g0y;
    if (!one_sided(win.at(-1, 0), d0, win.at(1, 0), jump, g0x) || !one_sided(win.at(0, -1), d0, win.at(0, 1), jump, g0y))
        return false;
    double sxx = 0, sxy = 0, syy = 0, sxd = 0, syd = 0;
    for (int dj = -slope_reach; dj <= slope_reach; ++dj)
        for (int di = -slope_reach; di <= slope_reach; ++di) {
            const double dd = win.at(di, dj) - d0;
            const double off = std::fabs(dd - g0x * di - g0y * dj);
            if (!(off <= tolerance * (std::abs(di) + std::abs(dj))) || (di == 0 && dj == 0)) continue;
            sxx += di * di;
            sxy += di * dj;
            syy += dj * dj;
            sxd += di * dd;
            syd += dj * dd;
        }
    // The fit needs neighbours spread both ways (det / trace^2 is 1/4 for a
    // full square); along a line alone it keeps the first guess.
    const double det = sxx * syy - sxy * sxy;
    if (det > 0.02 * (sxx + syy) * (sxx + syy)) {
        gx = (syy * sxd - sxy * syd) / det;
        gy = (sxx * syd - sxy * sxd) / det;
    } else {
        gx = g0x;
        gy = g0y;
    }
    return true;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Edge function of the directed edge a->b at p: twice the signed area.
int64_t edge(const int64_t a[2], const int64_t b[2], int64_t px, int64_t py)
{
    return (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
}

void store_min(std::atomic<uint64_t>& pixel, uint64_t word)
{
    uint64_t cur = pixel.load(std::memory_order_relaxed);
    while (word < cur && !pixel.compare_exchange_weak(cur, word, std::memory_order_relaxed)) {
    }
}

} // namespace

// ---------------------------------------------------------------------------
// camera

preview_view::preview_view(const cuvec3f& lo, const cuvec3f& hi, int width, int height)
{
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int k = 0; k < 3; ++k) centre_[k] = 0.5 * (l[k] + h[k]);
    view_[0] = std::cos(view_elevation) * std::cos(view_azimuth);
    view_[1] = std::cos(view_elevation) * std::sin(view_azimuth);
    view_[2] = std::sin(view_elevation);
    const double zup[3] = {0.0, 0.0, 1.0};
    cross(zup, view_, right_);
    normalise(right_);
    cross(view_, right_, up_);
    for (int k = 0; k < 3; ++k) light_[k] = light_right * right_[k] + light_up * up_[k] + light_view * view_[k];
    normalise(light_);

    // The largest extent of the box's corners across and up the picture.
    double ex = 0.0, ey = 0.0;
    for (int c = 0; c < 8; ++c) {
        const double d[3] = {((c & 1) ? h[0] : l[0]) - centre_[0], ((c & 2) ? h[1] : l[1]) - centre_[1],
                             ((c & 4) ? h[2] : l[2]) - centre_[2]};
        ex = std::fmax(ex, std::fabs(dot(d, right_)));
        ey = std::fmax(ey, std::fabs(dot(d, up_)));
    }
    const double usable = 1.0 - 2.0 * view_margin;
    const double sx = ex > 0.0 ? usable * 0.5 * width / ex : HUGE_VAL;
    const double sy = ey > 0.0 ? usable * 0.5 * height / ey : HUGE_VAL;
    scale_ = std::fmin(sx, sy);
    // A box of no extent, or one of no finite size, still gets a camera.
    if (!std::isfinite(scale_) || !(scale_ > 0.0)) scale_ = 1.0;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(centre_[k])) centre_[k] = 0.0;
    cx_ = 0.5 * width;
    cy_ = 0.5 * height;
}

void preview_view::project(const double p[3], double& x, double& y, double& depth) const
{
    const double d[3] = {p[0] - centre_[0], p[1] - centre_[1], p[2] - centre_[2]};
    x = cx_ + scale_ * dot(d, right_);
    y = cy_ - scale_ * dot(d, up_);
    depth = -dot(d, view_);
}

// ---------------------------------------------------------------------------
// the file: the project's output file (a temporary beside the target, renamed
// over it when complete, removed on failure or interrupt)

class preview_sink::file : public outputfile {};

// ---------------------------------------------------------------------------
// the sink

preview_sink::preview_sink(const cuvec3f& lo, const cuvec3f& hi, std::string path, preview_settings settings)
    : view_(lo, hi, settings.width, settings.height), path_(std::move(path)), settings_(settings)
{
    const double* L = view_.toward_light();
    light_[0] = dot(L, view_.right());
    light_[1] = dot(L, view_.up());
    light_[2] = dot(L, view_.toward_viewer());
}

preview_sink::~preview_sink() = default;

bool preview_sink::open()
{
    if (opened_) return !failed_;
    opened_ = true;
    const auto side_ok = [](int s) { return s >= preview_side_min && s <= preview_side_max; };
    if (!side_ok(settings_.width) || !side_ok(settings_.height)) {
        failed_ = true;
        return fail("preview: a picture of " + std::to_string(settings_.width) + "x" +
                    std::to_string(settings_.height) + " pixels is outside the allowed sides " +
                    std::to_string(preview_side_min) + " to " + std::to_string(preview_side_max));
    }
    const size_t n = static_cast<size_t>(settings_.width) * static_cast<size_t>(settings_.height);
    pixels_.reset(new (std::nothrow) std::atomic<uint64_t>[n]);
    if (!pixels_) {
        failed_ = true;
        return fail("preview: not enough memory for a picture of " + std::to_string(settings_.width) + "x" +
                    std::to_string(settings_.height) + " pixels");
    }
    for (size_t i = 0; i < n; ++i) pixels_[i].store(empty_pixel, std::memory_order_relaxed);
    file_.reset(new file);
    if (!file_->open(path_.c_str())) {
        failed_ = true;
        return fail(write_failure(path_) + outputfile_strerror(file_->error()));
    }
    return true;
}

void preview_sink::draw(const float* tri)
{
    double p[3][3];
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 3; ++k) {
            p[v][k] = tri[3 * v + k];
            if (!std::isfinite(p[v][k])) return;
        }

    // Shade: the face normal turned toward the viewer.
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    double n[3];
    cross(e1, e2, n);
    const double len = std::sqrt(dot(n, n));
    if (!(len > 0.0) || !std::isfinite(len)) return;
    double lambert = dot(n, view_.toward_light()) / len;
    if (dot(n, view_.toward_viewer()) < 0.0) lambert = -lambert;
    const uint32_t colour = shade_of(lambert);

    // Fixed-point image positions.
    int64_t q[3][2];
    double depth[3];
    for (int v = 0; v < 3; ++v) {
        double x, y;
        view_.project(p[v], x, y, depth[v]);
        if (std::fabs(x) > guard_band || std::fabs(y) > guard_band) return;
        q[v][0] = to_fixed(x);
        q[v][1] = to_fixed(y);
    }
    int64_t area = edge(q[0], q[1], q[2][0], q[2][1]);
    if (area == 0) return;  // edge-on: covers no pixel centre's area
    int a = 1, b = 2;       // counter-clockwise in the image's frame
    if (area < 0) {
        a = 2;
        b = 1;
        area = -area;
    }

    // Pixel (i, j) is sampled at its centre, (i + 1/2, j + 1/2).
    const int64_t half = subpixel / 2;
    const int64_t xmin = std::min({q[0][0], q[1][0], q[2][0]}), xmax = std::max({q[0][0], q[1][0], q[2][0]});
    const int64_t ymin = std::min({q[0][1], q[1][1], q[2][1]}), ymax = std::max({q[0][1], q[1][1], q[2][1]});
    const int64_t i0 = std::max<int64_t>(0, floor_div(xmin - half + subpixel - 1, subpixel));
    const int64_t i1 = std::min<int64_t>(settings_.width - 1, floor_div(xmax - half, subpixel));
    const int64_t j0 = std::max<int64_t>(0, floor_div(ymin - half + subpixel - 1, subpixel));
    const int64_t j1 = std::min<int64_t>(settings_.height - 1, floor_div(ymax - half, subpixel));
    const double inv_area = 1.0 / static_cast<double>(area);
    for (int64_t j = j0; j <= j1; ++j) {
        const int64_t py = j * subpixel + half;
        for (int64_t i = i0; i <= i1; ++i) {
            const int64_t px = i * subpixel + half;
            const int64_t w0 = edge(q[a], q[b], px, py);
            const int64_t wa = edge(q[b], q[0], px, py);
            const int64_t wb = edge(q[0], q[a], px, py);
            if (w0 < 0 || wa < 0 || wb < 0) continue;
            const double d = (static_cast<double>(w0) * depth[0] + static_cast<double>(wa) * depth[a] +
                              static_cast<double>(wb) * depth[b]) *
                             inv_area;
            const uint64_t word = (static_cast<uint64_t>(ordered_bits(static_cast<float>(d))) << 32) | colour;
            store_min(pixels_[static_cast<size_t>(j) * settings_.width + i], word);
        }
    }
}

bool preview_sink::put(const mesh_block& block)
{
    if (finished_) return fail("preview: " + path_ + " is written already");
    if (!open()) return false;
    if (block.ntri < 0 || (block.ntri > 0 && block.tris == nullptr)) {
        failed_ = true;
        return fail("preview: a block of " + std::to_string(block.ntri) + " triangles without its data");
    }
    const float* tris = block.tris;
    const auto draw_range = [this, tris](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) draw(tris + floats_per_triangle * t);
    };
    // Triangles in any order give the same picture, so any split will do. A
    // small block is drawn faster than the pool wakes up.
    if (block.ntri < serial_block) {
        draw_range(0, block.ntri);
    } else {
        const int64_t grain = std::max<int64_t>(4096, block.ntri / (8 * util::cpupool_size()));
        util::cpupool_for(block.ntri, grain, draw_range);
    }
    return true;
}

// The picture is shaded a band of rows at a time: all cores shade a band
// while the PNG takes its rows one by one.
constexpr int band_rows = 64;

void preview_sink::shade_rows(int j0, int j1, float* depth, uint8_t* out) const
{
    const int w = settings_.width, h = settings_.height;
    const int y0 = std::max(0, j0 - slope_reach), y1 = std::min(h, j1 + slope_reach);
    const float none = std::numeric_limits<float>::quiet_NaN();
    util::cpupool_for(y1 - y0, 8, [&](int64_t b, int64_t e) {
        for (int64_t y = b; y < e; ++y) {
            const std::atomic<uint64_t>* src = pixels_.get() + static_cast<size_t>(y0 + y) * w;
            float* dst = depth + static_cast<size_t>(y) * w;
            for (int i = 0; i < w; ++i) {
                const uint64_t word = src[i].load(std::memory_order_relaxed);
                dst[i] = word == empty_pixel ? none : static_cast<float>(depth_of(word));
            }
        }
    });
    const double jump = steepest_shaded / view_.scale();
    const double fit_tolerance = fit_spread / view_.scale();
    const double s = view_.scale();
    util::cpupool_for(j1 - j0, 4, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
            const int j = j0 + static_cast<int>(r);
            const std::atomic<uint64_t>* words = pixels_.get() + static_cast<size_t>(j) * w;
            const float* centre = depth + static_cast<size_t>(j - y0) * w;
            uint8_t* px = out + 3 * static_cast<size_t>(r) * w;
            for (int i = 0; i < w; ++i, px += 3) {
                const float d0 = centre[i];
                if (std::isnan(d0)) {
                    for (int k = 0; k < 3; ++k) px[k] = preview_background[k];
                    continue;
                }
                const depth_window win{centre + i, w, j - y0, y1 - 1 - j, i, w - 1 - i};
                uint32_t colour = static_cast<uint32_t>(words[i].load(std::memory_order_relaxed));
                double gx, gy;
                if (depth_slope(win, jump, fit_tolerance, gx, gy)) {
                    // The normal (right, up, toward the viewer): image y
                    // runs down, depth away from the viewer.
                    const double n[3] = {s * gx, -s * gy, 1.0};
                    colour = shade_of(dot(n, light_) / std::sqrt(dot(n, n)));
                }
                for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(colour >> (16 - 8 * k));
            }
        }
    });
}

std::vector<uint8_t> preview_sink::rgb() const
{
    std::vector<uint8_t> out;
    if (!pixels_) return out;
    const int w = settings_.width, h = settings_.height;
    out.resize(3 * static_cast<size_t>(w) * h);
    std::vector<float> depth(static_cast<size_t>(band_rows + 2 * slope_reach) * w);
    for (int j = 0; j < h; j += band_rows)
        shade_rows(j, std::min(h, j + band_rows), depth.data(), out.data() + 3 * static_cast<size_t>(j) * w);
    return out;
}

bool preview_sink::finish()
{
    if (finished_) return fail("preview: " + path_ + " is written already");
    if (!open()) return false;
    const int w = settings_.width, h = settings_.height;
    std::vector<float> depth;
    std::vector<uint8_t> band;
    try {
        depth.resize(static_cast<size_t>(band_rows + 2 * slope_reach) * w);
        band.resize(3 * static_cast<size_t>(band_rows) * w);
    } catch (const std::bad_alloc&) {
        failed_ = true;
        file_->abort();
        return fail("preview: not enough memory to write " + path_);
    }
    const png_row_source rows = [&](int j, uint8_t* row) {
        if (j % band_rows == 0) shade_rows(j, std::min(h, j + band_rows), depth.data(), band.data());
        std::memcpy(row, band.data() + 3 * static_cast<size_t>(j % band_rows) * w, 3 * static_cast<size_t>(w));
    };
    std::string reason;
    const bool encoded = encode_png(*file_, w, h, rows, reason);
    finished_ = true;
    if (!encoded || !file_->commit()) {
        failed_ = true;
        const int e = file_->error();
        file_->abort();
        if (e != 0) return fail(write_failure(path_) + outputfile_strerror(e));
        return fail(write_failure(path_) + reason);
    }
    return true;
}

} // namespace qorcuda::fractallevelset
