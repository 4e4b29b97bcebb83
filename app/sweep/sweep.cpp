// The area sweep: list parsing, the runs, the local slopes and the fit.
#include "sweep/sweep.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "front/modes.hpp"
#include "sweep/sweep_format.hpp"
#include "sweep/sweep_plot.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Strips spaces and tabs only. A text of nothing else gives an empty string, which parse_count
// reports as an empty entry.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A whole number from 1 to sweep_max_n; `what` names it in the error.
bool parse_count(const std::string& token, const char* what, int& value, std::string& error)
{
    const std::string t = trim(token);
    if (t.empty()) {
        error = std::string("sweep error: ") + what + " has an empty entry";
        return false;
    }
    // Testing the digits first refuses "+8", "-4" and "8.0", so strtoll below cannot stop partway
    // and needs no end pointer.
    bool digits = true;
    for (char c : t) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        error = std::string("sweep error: ") + t + " in " + what + " is not a whole number";
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number. The range test comes before the narrowing to int, and "0" is refused
    // there.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < 1 || v > sweep_max_n) {
        error = std::string("sweep error: ") + t + " in " + what + " is outside the allowed range 1 to " +
                std::to_string(sweep_max_n);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Extent of the box along each axis, in double from the float corners.
void box_extents(const inputpars& s, double ext[3])
{
    ext[0] = double(s.xyz_max.x) - double(s.xyz_min.x);
    ext[1] = double(s.xyz_max.y) - double(s.xyz_min.y);
    ext[2] = double(s.xyz_max.z) - double(s.xyz_min.z);
}

double longest_side(const inputpars& s)
{
    double ext[3];
    box_extents(s, ext);
    return std::max(ext[0], std::max(ext[1], ext[2]));
}

// Both the slopes and the fit take the logarithm of this value, so zero, negative, infinite and
// NaN results must be kept out.
bool usable(const sweep_row& r) { return std::isfinite(r.area_per_face) && r.area_per_face > 0.0; }

} // namespace

// Works on a local vector, so sizes changes only on success and then holds the list in ascending
// order: "128,32,64" gives 32, 64, 128.
bool parse_sweep_list(const std::string& text, std::vector<int>& sizes, std::string& error)
{
    const char* what = "the sweep list";
    if (trim(text).empty()) {
        error = "sweep error: the sweep list is empty";
        return false;
    }
    std::vector<int> v;
    size_t start = 0;
    // The loop leaves only after an entry with no comma behind it, so "32,64," has a third, empty
    // entry and is refused.
    for (;;) {
        const size_t comma = text.find(',', start);
        int n = 0;
        if (!parse_count(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), what, n,
                         error))
            return false;
        v.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (!check_sweep_sizes(v, error)) return false;
    sizes = v;
    return true;
}

// Sorts the caller's vector in place, even when a check then fails. Sorting puts equal sizes side
// by side, so comparing neighbours finds each duplicate. The later steps rely on this order: the
// slopes compare consecutive rows, and two equal n would make their divisor zero.
bool check_sweep_sizes(std::vector<int>& sizes, std::string& error)
{
    std::sort(sizes.begin(), sizes.end());
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] < 1 || sizes[i] > sweep_max_n) {
            error = "sweep error: " + std::to_string(sizes[i]) +
                    " in the sweep list is outside the allowed range 1 to " + std::to_string(sweep_max_n);
            return false;
        }
        if (i > 0 && sizes[i] == sizes[i - 1]) {
            error = "sweep error: " + std::to_string(sizes[i]) + " appears twice in the sweep list";
            return false;
        }
    }
    // The error of the fit divides by the number of points less two, which would be zero for two
    // points.
    if (sizes.size() < 3) {
        error = "sweep error: the sweep list needs at least three resolutions for the fit and its error, not " +
                std::to_string(sizes.size());
        return false;
    }
    return true;
}

// first and last are written only when both ends parse and rise, so "64..64" is refused. As
// parse_count accepts nothing below 1, the pair 0, 0 stays free to mean that no range was given.
bool parse_sweep_range(const std::string& text, int& first, int& last, std::string& error)
{
    const size_t dots = text.find("..");
    if (dots == std::string::npos) {
        error = "sweep error: the sweep range " + text + " is not of the form a..b";
        return false;
    }
    const char* what = "the sweep range";
    int a = 0, b = 0;
    if (!parse_count(text.substr(0, dots), what, a, error) || !parse_count(text.substr(dots + 2), what, b, error))
        return false;
    if (a >= b) {
        error = "sweep error: the sweep range " + trim(text) + " must run from a smaller to a larger n";
        return false;
    }
    first = a;
    last = b;
    return true;
}

// The match is exact, with no trimming or case folding: "CSV" is refused.
bool parse_sweep_format(const std::string& text, sweep_format& format, std::string& error)
{
    if (text == "text") format = sweep_format::text;
    else if (text == "csv") format = sweep_format::csv;
    else if (text == "json") format = sweep_format::json;
    else {
        error = "sweep error: the sweep format " + text + " is not one of text, csv, json";
        return false;
    }
    return true;
}

bool check_sweep_range(const sweep_options& o, std::string& error)
{
    if (o.range_first == 0 && o.range_last == 0) return true;
    // Both ends count. With sizes 32, 64, 128 and 256, the range 64..256 holds three and passes,
    // while 100..256 holds two and fails.
    const long inside = std::count_if(o.sizes.begin(), o.sizes.end(),
                                      [&](int n) { return n >= o.range_first && n <= o.range_last; });
    if (inside < 3) {
        error = "sweep error: the sweep range " + std::to_string(o.range_first) + ".." +
                std::to_string(o.range_last) + " holds " + std::to_string(inside) +
                " of the resolutions; the fit needs at least three";
        return false;
    }
    return true;
}

bool check_sweep_box(const inputpars& s, std::string& error)
{
    double ext[3];
    box_extents(s, ext);
    const char axes[3] = {'x', 'y', 'z'};
    const float lo[3] = {s.xyz_min.x, s.xyz_min.y, s.xyz_min.z};
    const float hi[3] = {s.xyz_max.x, s.xyz_max.y, s.xyz_max.z};
    for (int a = 0; a < 3; ++a) {
        // The negated comparison also catches a NaN extent, which "ext[a] <= 0.0" would let
        // through; the second test catches an infinite one.
        if (!(ext[a] > 0.0) || !std::isfinite(ext[a])) {
            char buf[160];
            snprintf(buf, sizeof(buf),
                     "sweep error: the box runs from %g to %g along %c; a sweep needs xyz_min < xyz_max",
                     double(lo[a]), double(hi[a]), axes[a]);
            error = buf;
            return false;
        }
    }
    return true;
}

// Needs a box that passed check_sweep_box, since it divides by the longest side. Extents 4, 1 and
// 0.01 at n = 32 give 32, 8 and 1 cells: the last ratio rounds to 0 and is raised to 1, so no axis
// is left without cells.
marchingtet_pars sweep_grid(const inputpars& s, int n)
{
    double ext[3];
    box_extents(s, ext);
    const double longest = std::max(ext[0], std::max(ext[1], ext[2]));
    int counts[3];
    for (int a = 0; a < 3; ++a) {
        // The longest side gets exactly n, whatever the rounding of the ratio.
        const long c = ext[a] == longest ? n : std::lround(double(n) * ext[a] / longest);
        counts[a] = static_cast<int>(std::max(1L, c));
    }
    marchingtet_pars p = run_record(s);
    p.Nx = counts[0];
    p.Ny = counts[1];
    p.Nz = counts[2];
    return p;
}

double sweep_cell_edge(const inputpars& s, int n) { return longest_side(s) / double(n); }

bool sweep_measure(const inputpars& s, const std::vector<int>& sizes, std::vector<sweep_row>& rows,
                   const sweep_progress& progress, const mt_observer* observer)
{
    // The caller's rows are emptied at once and filled only by the swap at the end, so a failed
    // run leaves none behind.
    rows.clear();
    // Every launch size is tried before the first run, so a grid that is refused stops the sweep
    // before time goes into the others. The computed L is not used further.
    for (int n : sizes) {
        mt_launch L;
        if (mt_launchsize(sweep_grid(s, n), s.nblockdiv, s.nthreads, L) != 1) return false;
    }
    std::vector<sweep_row> out;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int n = sizes[i];
        const marchingtet_pars p = sweep_grid(s, n);
        const auto t0 = std::chrono::steady_clock::now();
        float area = 0.0f;
        long ntri = -1;
        // The CPU engine counts the triangles in the area pass itself.
        if (mt_mode_area(p, s.nblockdiv, s.nthreads, area, mt_engine::cpu, &ntri, observer) != 1) return false;
        const auto t1 = std::chrono::steady_clock::now();
        sweep_row r;
        r.n = n;
        r.cells = mt_ncells(p);
        r.triangles = ntri;
        r.area = area;
        const double h = sweep_cell_edge(s, n);
        // Dividing by the face area h * h takes the box's unit out. With a longest side of 2 and n
        // = 64, h is 0.03125, and an area of 10 becomes 10240.
        r.area_per_face = double(area) / (h * h);
        r.seconds = std::chrono::duration<double>(t1 - t0).count();
        out.push_back(r);
        if (progress) progress(r, i, sizes.size());
    }
    rows.swap(out);
    return true;
}

// slope[i] belongs to the step from row i - 1 to row i, so slope[0] stays NaN. An unusable row
// leaves NaN in both steps that touch it. If the area per face goes from 100 to 400 while n
// doubles, the slope is log 4 / log 2 = 2.
std::vector<double> sweep_local_slopes(const std::vector<sweep_row>& rows)
{
    std::vector<double> slope(rows.size(), NAN);
    for (size_t i = 1; i < rows.size(); ++i) {
        if (!usable(rows[i]) || !usable(rows[i - 1])) continue;
        slope[i] = (std::log(rows[i].area_per_face) - std::log(rows[i - 1].area_per_face)) /
                   (std::log(double(rows[i].n)) - std::log(double(rows[i - 1].n)));
    }
    return slope;
}

// Fits a straight line through log(area per face) against log n by least squares. The rows must
// ascend in n, because n_first and n_last are taken from the first and last row used. The early
// returns come before ok is set, so a caller must test ok before reading the dimension.
sweep_fit sweep_fit_dimension(const std::vector<sweep_row>& rows, int first, int last)
{
    const bool all = first == 0 && last == 0;
    std::vector<double> x, y;
    sweep_fit f;
    for (const sweep_row& r : rows) {
        if (!all && (r.n < first || r.n > last)) continue;
        // One unusable row inside the range gives up the whole fit instead of narrowing it
        // unnoticed. Rows outside the range were skipped above and cannot spoil it.
        if (!usable(r)) return f;
        x.push_back(std::log(double(r.n)));
        y.push_back(std::log(r.area_per_face));
        if (f.count == 0) f.n_first = r.n;
        f.n_last = r.n;
        ++f.count;
    }
    const size_t m = x.size();
    if (m < 3) return f;
    // Centred sums: exact for an exact power law up to rounding.
    double mx = 0.0, my = 0.0;
    for (size_t i = 0; i < m; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(m);
    my /= double(m);
    double sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < m; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    // sxx is above zero because the sizes are distinct. For n = 32, 64, 128 with 100, 400, 1600
    // per face, sxx is 2 (ln 2)^2 and sxy is 4 (ln 2)^2, so the slope is 2 and the residuals
    // vanish.
    const double slope = sxy / sxx;
    double ssr = 0.0;
    for (size_t i = 0; i < m; ++i) {
        const double e = y[i] - my - slope * (x[i] - mx);
        ssr += e * e;
    }
    f.dimension = slope;
    f.intercept = my - slope * mx;
    // The standard error of the slope: the residual variance, with two degrees of freedom spent on
    // slope and intercept, over the spread of x.
    f.error = std::sqrt(ssr / double(m - 2) / sxx);
    f.ok = true;
    return f;
}

// The two escaped bytes are the plus-minus sign in UTF-8. The n shown are those of the rows used,
// not the bounds asked for: 50..300 over powers of two prints 64..256.
std::string sweep_fit_line(const sweep_fit& f)
{
    char buf[128];
    snprintf(buf, sizeof(buf), "dimension = %.3f \xc2\xb1 %.3f (n = %d..%d)", f.dimension, f.error, f.n_first,
             f.n_last);
    return buf;
}

const char* const sweep_no_dimension = "sweep error: no dimension: an area in the fit range is zero or not a number";

// The sizes are checked first, and sorted on the way, which is why options is not const. The first
// failed check stops the chain, so error holds its message alone.
bool sweep_check(const inputpars& settings, sweep_options& options, std::string& error)
{
    return check_sweep_sizes(options.sizes, error) && check_sweep_box(settings, error) &&
           check_sweep_range(options, error);
}

// Repeats the checks so that it can be called without run_sweep; a second sort changes nothing.
// True means that the runs finished, not that a dimension was found: result.fit.ok tells that.
bool sweep_run(const inputpars& settings, sweep_options& options, sweep_result& result,
               const sweep_progress& progress, std::string& error, const mt_observer* observer)
{
    result = sweep_result();
    if (!sweep_check(settings, options, error)) return false;
    if (!sweep_measure(settings, options.sizes, result.rows, progress, observer)) {
        error = "sweep error: the sweep stopped at a failed run";
        return false;
    }
    result.slope = sweep_local_slopes(result.rows);
    result.fit = sweep_fit_dimension(result.rows, options.range_first, options.range_last);
    return true;
}

// Works on a copy because the check sorts the sizes. The plot path is checked before any run, so a
// path that is refused does not cost a whole sweep. Returns 0 on success and 1 on any failure.
int run_sweep(const inputpars& settings, const sweep_options& options, FILE* out, FILE* err)
{
    std::string error;
    sweep_options o = options;
    if (!sweep_check(settings, o, error) || (!o.plot.empty() && !check_sweep_plot_path(o.plot, error))) {
        fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    // Progress lines appear only when err is a terminal, which keeps them out of a redirected log.
    const bool terminal = isatty(fileno(err)) == 1;
    const sweep_progress progress = [&](const sweep_row& r, size_t i, size_t count) {
        if (!terminal) return;
        fprintf(err, "sweep: n = %d done (%zu of %zu) in %.1f s\n", r.n, i + 1, count, r.seconds);
        fflush(err);
    };
    sweep_result result;
    // The checks passed above: a failure now is a failed run, whose one
    // line the modes front printed.
    if (!sweep_run(settings, o, result, progress, error)) return 1;
    // The table goes out before the fit is tested, so the measured rows are kept even when no
    // dimension comes out. The plot is drawn only after a good fit.
    write_sweep_table(result, o.format, out);
    fflush(out);
    if (!result.fit.ok) {
        fprintf(err, "%s\n", sweep_no_dimension);
        return 1;
    }
    if (!o.plot.empty() && !write_sweep_plot(o.plot, result, error)) {
        fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

const char* const sweep_help_list =
    "run the area computation at each n of LIST (for example 32,64,128,256,512: cells along the longest side of "
    "the box, the other sides keep its aspect) and print a table of n, cells, triangles, area, area per cell face, "
    "local slope and seconds, and the fitted dimension; at least three distinct n, in any order";
const char* const sweep_help_format = "form of the sweep table: text (aligned, the default), csv or json";
const char* const sweep_help_range = "fit the dimension over the resolutions a <= n <= b only (default: all)";
const char* const sweep_help_plot =
    "draw log(area per face) against log n, the fitted line and the local slopes into FILE (SVG, or PNG when "
    "FILE ends in .png)";
const char* const sweep_help_meaning =
    "The area per cell face (area / h^2, h the cell edge along the longest side) of a surface of dimension D grows "
    "like n^D. The sweep prints the slope between consecutive resolutions and a least-squares slope with its "
    "standard error, as 'dimension = D \xc2\xb1 e (n = a..b)'. A smooth surface gives 2. With a finite fractaliter "
    "the level set is smooth below some scale, so at fine enough grids the local slopes fall towards 2: the fit "
    "describes the scales swept, not a limit.";

// Four sizes satisfy the minimum of three. Messages go to stdout together with the table, and the
// plot lands in the working directory.
void sweep_selftest()
{
    const inputpars settings;  // the standard bulb
    sweep_options options;
    options.sizes = {32, 64, 128, 256};
    options.plot = "./sweep_bulb.svg";
    run_sweep(settings, options, stdout, stdout);
}

} // namespace qorcuda::fractallevelset
