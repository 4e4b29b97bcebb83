// The area sweep: the area mode run at a list of resolutions, and the
// dimension fitted to how the area in units of one cell face grows with the
// resolution.
//
// For a smooth surface the area converges as the cells shrink, so the area
// per cell face grows like n^2; for a rough one it grows like n^D, where D
// (between 2 and 3) is the surface's box-counting dimension at the scales the
// grids resolve. The sweep prints the slope between each pair of consecutive
// resolutions as well as one least-squares slope, so a change of slope with
// scale (the crossover of a field iterated a finite number of times, smooth
// below some scale) shows instead of being averaged away.
#ifndef QORCUFRACLS_SWEEP_HPP
#define QORCUFRACLS_SWEEP_HPP

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qorcufracls_marchingtets.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

// Resolutions of a sweep run from 1 to this many cells along the longest
// side: any cell count of such a grid fits a 64-bit product.
constexpr int sweep_max_n = 1 << 20;

// One resolution of a sweep.
struct sweep_row {
    int n = 0;               // cells along the longest side of the box
    long cells = 0;          // Nx * Ny * Nz
    long triangles = 0;      // the triangle count of the grid
    float area = 0.0f;       // the area mode's result
    double area_per_face = 0.0;  // area / h^2, h the cell edge along the longest side
    double seconds = 0.0;    // wall time of this resolution (area and count)
};

// The least-squares slope of log(area per face) against log n over the
// resolutions n_first .. n_last.
struct sweep_fit {
    bool ok = false;       // false: fewer than three resolutions, or one without a positive area
    double dimension = 0.0;
    double error = 0.0;    // standard error of the slope
    double intercept = 0.0;  // of the line: log(area per face) at n = 1
    int n_first = 0;
    int n_last = 0;
    int count = 0;         // resolutions in the fit
};

// A finished sweep: the rows in increasing n, slope[i] the local slope
// between rows i-1 and i (NaN for row 0, and where an area is not positive),
// and the fit.
struct sweep_result {
    std::vector<sweep_row> rows;
    std::vector<double> slope;
    sweep_fit fit;
};

enum class sweep_format { text, csv, json };

// What the command line asks of a sweep.
struct sweep_options {
    std::vector<int> sizes;  // cells along the longest side (run_sweep sorts and checks them)
    int range_first = 0;     // the fit uses range_first <= n <= range_last;
    int range_last = 0;      // 0 and 0: every resolution
    sweep_format format = sweep_format::text;
    std::string plot;        // file of the plot, empty for none
};

// Parses "32,64,128": whole numbers from 1 to sweep_max_n separated by
// commas, spaces around them allowed. The list is sorted into increasing
// order; an empty list or entry, a non-number, a number out of range, a
// repeated number and fewer than three numbers are refused with one line
// in `error`.
bool parse_sweep_list(const std::string& text, std::vector<int>& sizes, std::string& error);

// Sorts the sizes into increasing order and checks them as
// parse_sweep_list does: each from 1 to sweep_max_n, none twice, at least
// three.
bool check_sweep_sizes(std::vector<int>& sizes, std::string& error);

// Parses "a..b" with 1 <= a < b: the fit range in values of n.
bool parse_sweep_range(const std::string& text, int& first, int& last, std::string& error);

// Parses "text", "csv" or "json".
bool parse_sweep_format(const std::string& text, sweep_format& format, std::string& error);

// Checks that the fit range of the options holds at least three of the
// sizes; one line in `error` otherwise.
bool check_sweep_range(const sweep_options& options, std::string& error);

// Checks that the box of the settings has a positive, finite extent along
// every axis; one line in `error` otherwise.
bool check_sweep_box(const inputpars& settings, std::string& error);

// The run record of resolution n: the box and field of the settings, n cells
// along the longest side and round(n * side / longest side), at least 1,
// along each other side (rounded half away from zero), so the cells are as
// close to cubes as whole counts allow.
marchingtet_pars sweep_grid(const inputpars& settings, int n);

// The cell edge along the longest side of the box at resolution n: the unit
// of the area per face. Along the other sides the edges differ from it only
// by the rounding of their cell counts.
double sweep_cell_edge(const inputpars& settings, int n);

// Called after each resolution with its row, its place in the list
// (0-based) and the number of resolutions.
using sweep_progress = std::function<void(const sweep_row& row, size_t index, size_t count)>;

// Runs the area and the count of every resolution on the CPU engine, after
// checking every resolution's launch first, so a grid that cannot run is
// refused before any work starts. Returns false when a check or a run
// failed (the modes front has printed its line); `rows` is then empty. An
// observer, when given, watches each resolution's run (its cancelled stops
// the sweep at the next step).
bool sweep_measure(const inputpars& settings, const std::vector<int>& sizes, std::vector<sweep_row>& rows,
                   const sweep_progress& progress = sweep_progress(), const mt_observer* observer = nullptr);

// slope[i] = d log(area per face) / d log n between rows i-1 and i.
std::vector<double> sweep_local_slopes(const std::vector<sweep_row>& rows);

// The least-squares line through (log n, log area per face) of the rows with
// first <= n <= last (first = last = 0: all rows). Not ok when fewer than
// three rows are selected or one of them has an area that is not positive
// and finite.
sweep_fit sweep_fit_dimension(const std::vector<sweep_row>& rows, int first, int last);

// The line "dimension = D ± e (n = a..b)", without a line end.
std::string sweep_fit_line(const sweep_fit& fit);

// Checks a sweep's sizes (sorting them), its box and its fit range as
// check_sweep_sizes, check_sweep_box and check_sweep_range do; one line in
// `error` otherwise.
bool sweep_check(const inputpars& settings, sweep_options& options, std::string& error);

// The sweep without its output: the checks of sweep_check, every
// resolution's run, the local slopes and the fit. False after one line in
// `error` (a failed run's own lines went to the standard streams before);
// true also when the fit failed (result.fit.ok false: see
// sweep_no_dimension). The command line and the Python module both sweep
// through this; the observer is sweep_measure's.
bool sweep_run(const inputpars& settings, sweep_options& options, sweep_result& result,
               const sweep_progress& progress, std::string& error, const mt_observer* observer = nullptr);

// The line for a sweep that ran but has no dimension.
extern const char* const sweep_no_dimension;

// The sweep as the command line runs it: checks, runs every resolution
// (one progress line per resolution on `err` when it is a terminal), prints
// the table and fit on `out` in the chosen format and writes the plot.
// Returns 0, or 1 after one line: on `err`, or for a failed run the modes
// front's own on standard error. Nothing reaches `out` unless every resolution
// ran; the table is printed even when the fit or the plot then fails.
int run_sweep(const inputpars& settings, const sweep_options& options, FILE* out, FILE* err);

// Texts for the command line's help: one per option, and a paragraph on
// what the fitted dimension means and what it does not.
extern const char* const sweep_help_list;
extern const char* const sweep_help_format;
extern const char* const sweep_help_range;
extern const char* const sweep_help_plot;
extern const char* const sweep_help_meaning;

// Self-test: the standard bulb of the default settings over 32..256, as
// text, with the plot written to ./sweep_bulb.svg.
void sweep_selftest();

} // namespace qorcuda::fractallevelset

#endif
