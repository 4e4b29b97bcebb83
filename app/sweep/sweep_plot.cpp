// Layout of the sweep's plot, its SVG rendering, and the plot file (SVG,
// or PNG through the raster renderer and the picture writer).
#include "sweep/sweep_plot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "mesh_io/output_file.hpp"
#include "picture/plot_raster.hpp"
#include "picture/png_writer.hpp"

namespace qorcuda::fractallevelset {

namespace {

const char* const ink = "#222222";
const char* const grid_ink = "#dddddd";
const char* const point_ink = "#1f5fa8";
const char* const fit_ink = "#c0392b";
const char* const smooth_ink = "#7f7f7f";

std::string fmt(const char* f, double v)
{
    char buf[64];
    snprintf(buf, sizeof(buf), f, v);
    return buf;
}

// A tick value of the logarithmic axis: "5000", "20000", "1e6".
std::string tick_text(double v)
{
    // From a million up the tick is written as mantissa and exponent: 2000000 gives e = 6 and
    // "2e6". The 1e-9 keeps a log10 that lands a hair under a whole number from losing a power of
    // ten. The mantissa is printed without decimals, which suits the 1, 2 and 5 steps of
    // log_ticks.
    if (v >= 1e6) {
        const int e = int(std::floor(std::log10(v) + 1e-9));
        return fmt("%.0f", v / std::pow(10.0, e)) + "e" + std::to_string(e);
    }
    return fmt("%g", v);
}

// A linear map from a data interval onto a pixel interval.
struct axis {
    double lo, hi;    // data
    double p0, p1;    // pixels of lo and hi
    // p0 may be larger than p1, which turns the axis over: the vertical axes pass the lower pixel
    // edge first so that larger values sit higher. lo and hi must differ, which pad ensures
    // through its least span.
    double at(double v) const { return p0 + (v - lo) / (hi - lo) * (p1 - p0); }
};

// Widens [lo, hi] by a share of its span on each side, and to a least span.
void pad(double& lo, double& hi, double share, double least)
{
    // A single point or equal values would give a zero span and a division by zero in axis::at.
    // With least 0.3 and share 0.06, a zero span becomes 0.3 around the value and then 0.336 after
    // the margins.
    if (hi - lo < least) {
        const double mid = 0.5 * (lo + hi);
        lo = mid - 0.5 * least;
        hi = mid + 0.5 * least;
    }
    const double d = (hi - lo) * share;
    lo -= d;
    hi += d;
}

// Values 1, 2, 5 times powers of ten between two values of log10, or only
// the powers of ten when those would be too many.
std::vector<double> log_ticks(double lo10, double hi10)
{
    std::vector<double> ticks;
    // The decades are rounded outward and the surplus ticks dropped by the range test below. For
    // 3.2 to 4.4 the loop covers decades 3 to 5 and keeps 2000, 5000, 10000 and 20000.
    const int d0 = int(std::floor(lo10)), d1 = int(std::ceil(hi10));
    const double steps[3] = {1.0, 2.0, 5.0};
    const bool fine = hi10 - lo10 < 3.5;
    for (int d = d0; d <= d1; ++d) {
        for (double m : steps) {
            if (!fine && m != 1.0) continue;
            const double v = m * std::pow(10.0, d);
            const double l = std::log10(v);
            if (l >= lo10 && l <= hi10) ticks.push_back(v);
        }
    }
    return ticks;
}

// A round step giving about four to eight ticks over a span.
double linear_step(double span)
{
    // The span must be positive, since its logarithm is taken. The result is the smallest of 1, 2,
    // 5 or 10 times a power of ten that reaches a fifth of the span: 0.65 gives raw 0.13, p 0.1
    // and a step of 0.2.
    const double raw = span / 5.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    // Reached only if rounding in the logarithm leaves raw slightly above ten times p.
    return 10.0 * p;
}

// The scene stores the colour pointer and not a copy of its text, so c must outlive the scene; the
// string constants above do.
void add_line(plot_scene& s, double x0, double y0, double x1, double y1, const char* c, double w, bool dashed = false)
{
    s.lines.push_back({x0, y0, x1, y1, c, w, dashed});
}

void add_label(plot_scene& s, double x, double y, const std::string& t, int anchor, double size,
               bool vertical = false, const char* c = ink)
{
    s.labels.push_back({x, y, t, anchor, size, vertical, c});
}

void add_frame(plot_scene& s, double x0, double y0, double x1, double y1)
{
    add_line(s, x0, y0, x1, y0, ink, 1.0);
    add_line(s, x1, y0, x1, y1, ink, 1.0);
    add_line(s, x1, y1, x0, y1, ink, 1.0);
    add_line(s, x0, y1, x0, y0, ink, 1.0);
}

// Escapes what XML element text needs. Quotes are left alone, so the result is not meant for
// attribute values. Bytes of UTF-8 characters pass through unchanged.
std::string escape(const std::string& t)
{
    std::string o;
    for (char c : t) {
        if (c == '&') o += "&amp;";
        else if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else o += c;
    }
    return o;
}

void appendf(std::string& s, const char* f, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& s, const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    const int n = vsnprintf(buf, sizeof(buf), f, ap);
    va_end(ap);
    // The same clamp as for any cut vsnprintf result: at most 511 characters are added per call.
    // Label texts are appended outside this function and have no such limit.
    if (n > 0) s.append(buf, size_t(n) < sizeof(buf) ? size_t(n) : sizeof(buf) - 1);
}

bool ends_with_png(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // Lower-casing makes ".PNG" count as well. The cast is needed because tolower is undefined for
    // negative char values other than EOF.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

std::string plot_file_error(const std::string& path, const std::string& reason)
{
    return "sweep error: could not write the plot file " + path + " (" + reason + ")";
}

// Writes the SVG text to the plot file, which appears only when complete.
bool write_svg_file(const std::string& path, const std::string& text, std::string& error)
{
    outputfile file;
    // The steps short-circuit, so the first one to fail ends the chain and its reason is the one
    // reported. The reason is read before abort, so it cannot depend on what abort does to the
    // file's state.
    if (file.open(path.c_str()) && file.write(text.data(), text.size()) && file.commit()) return true;
    error = plot_file_error(path, outputfile_strerror(file.error()));
    file.abort();
    return false;
}

} // namespace

plot_scene sweep_plot_scene(const sweep_result& r)
{
    plot_scene s;
    s.width = 720;
    s.height = 680;
    // Both panels share the left and right edges, so one horizontal axis serves them both and a
    // slope lines up with the resolutions it lies between.
    const double left = 100, right = 690;
    const double top0 = 70, top1 = 400;     // upper panel
    const double low0 = 450, low1 = 610;    // lower panel

    std::vector<double> xs, ys;
    std::vector<int> ns;
    for (const sweep_row& w : r.rows) {
        // Written as a negated test so that NaN is refused along with zero, negative and infinite
        // values, none of which has a usable logarithm. xs, ys and ns grow together and keep the
        // same index for the same row.
        if (!(std::isfinite(w.area_per_face) && w.area_per_face > 0.0)) continue;
        xs.push_back(std::log10(double(w.n)));
        ys.push_back(std::log10(w.area_per_face));
        ns.push_back(w.n);
    }
    add_label(s, s.width / 2.0, 28, "Area per cell face against resolution", 0, 18);
    if (r.fit.ok) add_label(s, s.width / 2.0, 52, sweep_fit_line(r.fit), 0, 15, false, fit_ink);
    add_frame(s, left, top0, right, top1);
    add_frame(s, left, low0, right, low1);
    // Returns before the minimum and maximum are taken, since dereferencing those of an empty
    // vector is undefined. The title and the two empty frames are already in the scene.
    if (xs.empty()) {
        add_label(s, (left + right) / 2, (top0 + top1) / 2, "no resolution has a positive area", 0, 14);
        return s;
    }

    double xlo = *std::min_element(xs.begin(), xs.end()), xhi = *std::max_element(xs.begin(), xs.end());
    double ylo = *std::min_element(ys.begin(), ys.end()), yhi = *std::max_element(ys.begin(), ys.end());
    // The least span of 0.3 in log10 is about a factor of two, so a single resolution still gets a
    // readable axis.
    pad(xlo, xhi, 0.06, 0.3);
    pad(ylo, yhi, 0.08, 0.3);
    const axis X{xlo, xhi, left, right};
    const axis Y{ylo, yhi, top1, top0};

    // Vertical grid at each n, shared by both panels, labelled beneath.
    for (int n : ns) {
        const double px = X.at(std::log10(double(n)));
        add_line(s, px, top0, px, top1, grid_ink, 1.0);
        add_line(s, px, low0, px, low1, grid_ink, 1.0);
        add_line(s, px, low1, px, low1 + 5, ink, 1.0);
        add_label(s, px, low1 + 20, std::to_string(n), 0, 13);
    }
    // The tick values are plain areas per face and go back through log10 for their position,
    // because the axis works in log10 units.
    for (double v : log_ticks(ylo, yhi)) {
        const double py = Y.at(std::log10(v));
        add_line(s, left, py, right, py, grid_ink, 1.0);
        add_line(s, left - 5, py, left, py, ink, 1.0);
        add_label(s, left - 8, py + 4, tick_text(v), 1, 13);
    }
    add_label(s, 24, (top0 + top1) / 2, "area / h\xc2\xb2 (log scale)", 0, 14, true);
    add_label(s, (left + right) / 2, low1 + 45, "n, cells along the longest side (log scale)", 0, 14);

    if (r.fit.ok) {
        // The fitted line, solid over its range and dashed across the rest.
        const double a10 = r.fit.intercept / std::log(10.0);
        // The fit uses natural logarithms and the axes log10. Dividing the intercept by log(10)
        // converts it, while the slope is the same in any base, so the line becomes a10 +
        // dimension * log10(n).
        auto fy = [&](double x10) { return Y.at(a10 + r.fit.dimension * x10); };
        const double f0 = std::log10(double(r.fit.n_first)), f1 = std::log10(double(r.fit.n_last));
        // The rows are in increasing n, so front and back are the smallest and largest plotted
        // resolutions. With 32 to 256 plotted and a fit from 64 to 256, only the part from 32 to
        // 64 is dashed.
        const double e0 = std::log10(double(ns.front())), e1 = std::log10(double(ns.back()));
        if (e0 < f0) add_line(s, X.at(e0), fy(e0), X.at(f0), fy(f0), fit_ink, 1.5, true);
        add_line(s, X.at(f0), fy(f0), X.at(f1), fy(f1), fit_ink, 2.0);
        if (e1 > f1) add_line(s, X.at(f1), fy(f1), X.at(e1), fy(e1), fit_ink, 1.5, true);
        add_label(s, right - 10, top1 - 14, "fitted line, slope " + fmt("%.3f", r.fit.dimension), 1, 13, false,
                  fit_ink);
    }
    for (size_t i = 0; i < xs.size(); ++i) s.dots.push_back({X.at(xs[i]), Y.at(ys[i]), 4.5, point_ink});

    // Lower panel: the local slopes at the middle (in log n) of each step.
    std::vector<double> sx, sy;
    for (size_t i = 1; i < r.rows.size() && i < r.slope.size(); ++i) {
        if (!std::isfinite(r.slope[i])) continue;
        // The mean of two logarithms is the geometric mean of the resolutions: the slope between
        // 32 and 64 is drawn at about n = 45. The slope index is that of the later row, which is
        // why the loop starts at 1.
        sx.push_back(0.5 * (std::log10(double(r.rows[i - 1].n)) + std::log10(double(r.rows[i].n))));
        sy.push_back(r.slope[i]);
    }
    // Starting both limits at 2 keeps the smooth surface's reference line inside the panel
    // whatever the slopes are; the fitted dimension is included below for the same reason.
    double slo = 2.0, shi = 2.0;
    for (double v : sy) {
        slo = std::min(slo, v);
        shi = std::max(shi, v);
    }
    if (r.fit.ok) {
        slo = std::min(slo, r.fit.dimension);
        shi = std::max(shi, r.fit.dimension);
    }
    pad(slo, shi, 0.15, 0.2);
    const axis S{slo, shi, low1, low0};
    const double step = linear_step(shi - slo);
    // Starts at the first multiple of step inside the panel. The small tolerance keeps the last
    // tick when repeated addition has pushed v just past the upper limit. A range of 1.87 to 2.13
    // with step 0.1 gives 1.9, 2.0 and 2.1.
    for (double v = std::ceil(slo / step) * step; v <= shi + 1e-9; v += step) {
        const double py = S.at(v);
        add_line(s, left, py, right, py, grid_ink, 1.0);
        add_line(s, left - 5, py, left, py, ink, 1.0);
        add_label(s, left - 8, py + 4, fmt(step < 0.1 ? "%.2f" : "%.1f", v), 1, 13);
    }
    add_label(s, 24, (low0 + low1) / 2, "local slope", 0, 14, true);
    add_line(s, left, S.at(2.0), right, S.at(2.0), smooth_ink, 1.5, true);
    add_label(s, left + 8, S.at(2.0) - 5, "2: smooth surface", -1, 12, false, smooth_ink);
    if (r.fit.ok) {
        add_line(s, left, S.at(r.fit.dimension), right, S.at(r.fit.dimension), fit_ink, 1.5, true);
        add_label(s, right - 8, S.at(r.fit.dimension) - 5, "fitted dimension", 1, 12, false, fit_ink);
    }
    // Steps without a finite slope are not in sx, so the line runs straight across such a gap to
    // the next known slope.
    for (size_t i = 1; i < sx.size(); ++i)
        add_line(s, X.at(sx[i - 1]), S.at(sy[i - 1]), X.at(sx[i]), S.at(sy[i]), point_ink, 1.5);
    for (size_t i = 0; i < sx.size(); ++i) {
        s.dots.push_back({X.at(sx[i]), S.at(sy[i]), 4.0, point_ink});
        // Above the point, or below it when the point lies under the fitted
        // dimension, so the label keeps clear of that line.
        const bool below = r.fit.ok && sy[i] < r.fit.dimension;
        add_label(s, X.at(sx[i]), S.at(sy[i]) + (below ? 18 : -9), fmt("%.3f", sy[i]), 0, 11, false, point_ink);
    }
    return s;
}

// SVG paints elements in document order, so lines lie beneath dots and dots beneath labels,
// whatever order the layout added them in. Within one kind the order of adding decides, which is
// why the grid lines are laid out before the curves.
std::string svg_document(const plot_scene& s)
{
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendf(o, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
            s.width, s.height, s.width, s.height);
    appendf(o, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", s.width, s.height);
    o += "<g font-family=\"sans-serif\">\n";
    for (const plot_scene::line& l : s.lines)
        appendf(o, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" stroke-width=\"%.1f\"%s/>\n",
                l.x0, l.y0, l.x1, l.y1, l.colour, l.width, l.dashed ? " stroke-dasharray=\"6,4\"" : "");
    for (const plot_scene::dot& d : s.dots)
        appendf(o, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\"/>\n", d.x, d.y, d.r, d.colour);
    for (const plot_scene::label& t : s.labels) {
        const char* anchor = t.anchor < 0 ? "start" : t.anchor > 0 ? "end" : "middle";
        appendf(o, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%.0f\" text-anchor=\"%s\" fill=\"%s\"", t.x, t.y, t.size,
                anchor, t.colour);
        // Positive SVG angles turn clockwise, so -90 turns the text anticlockwise; giving the
        // label's own position as centre keeps its anchor in place.
        if (t.vertical) appendf(o, " transform=\"rotate(-90 %.2f %.2f)\"", t.x, t.y);
        o += ">" + escape(t.text) + "</text>\n";
    }
    o += "</g>\n</svg>\n";
    return o;
}

bool check_sweep_plot_path(const std::string& path, std::string& error)
{
    const size_t slash = path.rfind('/');
    // The slash stays in dir, so "/plot.svg" yields the root directory and not an empty string. A
    // bare file name is checked against the current directory.
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    // Without a slash, rfind returns npos and adding 1 wraps to 0, which equals the size only for
    // an empty path; a bare file name therefore passes.
    if (path.empty() || slash + 1 == path.size()) {
        error = "sweep error: the plot file " + path + " names a directory";
        return false;
    }
    // An existing directory fails here, before the sweep, as its write would.
    struct stat st;
    // A failing stat is no error here, since the plot file usually does not exist yet.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = plot_file_error(path, std::strerror(EISDIR));
        return false;
    }
    // The directory and not the file must be writable, because the plot is created under a
    // temporary name beside the target and then renamed. errno is read at once, before another
    // call can change it.
    if (access(dir.c_str(), W_OK) != 0) {
        error = plot_file_error(path, std::strerror(errno));
        return false;
    }
    return true;
}

bool write_sweep_plot(const std::string& path, const sweep_result& result, std::string& error)
{
    // The path is checked again at the time of writing, so callers need not have done it, and the
    // check has already filled in the error.
    if (!check_sweep_plot_path(path, error)) return false;
    // The scene, its text and its raster are the sweep's only large
    // allocations after the runs: a process short of memory gets the
    // plot's line, and no file.
    try {
        const plot_scene scene = sweep_plot_scene(result);
        if (!ends_with_png(path)) return write_svg_file(path, svg_document(scene), error);
        // The zoom applies to the whole scene: 720 by 680 scene pixels at zoom 2 make a picture of
        // 1440 by 1360.
        const raster_picture picture = rasterise_plot(scene, sweep_plot_png_zoom);
        std::string reason;
        // A failed write falls through to the final return false, as does running out of memory,
        // each with its own reason in the error line.
        if (write_png_file(path, picture.width, picture.height, picture.rgb.data(), reason)) return true;
        error = plot_file_error(path, reason);
    } catch (const std::bad_alloc&) {
        error = plot_file_error(path, "out of memory");
    }
    return false;
}

} // namespace qorcuda::fractallevelset
