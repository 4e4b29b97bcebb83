// Text, CSV and JSON forms of a sweep.
#include "sweep/sweep_format.hpp"

#include <cmath>
#include <cstdarg>

namespace qorcuda::fractallevelset {

namespace {

void appendf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Output is built in a 256-byte buffer, so one call adds at most 255 characters; longer rows have
// to be put together from several calls.
void appendf(std::string& s, const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, even when it was cut, so the
    // count is clamped to what buf holds. A negative return means a formatting error and appends
    // nothing.
    if (n > 0) s.append(buf, size_t(n) < sizeof(buf) ? size_t(n) : sizeof(buf) - 1);
}

// An index past the end gives NaN, so a slope vector shorter than the rows reads the same as a
// missing slope in all three tables.
double slope_of(const sweep_result& r, size_t i) { return i < r.slope.size() ? r.slope[i] : NAN; }

std::string text_table(const sweep_result& r)
{
    std::string s;
    // Widths hold 2^20 cells along the longest side and the counts it gives.
    appendf(s, "%7s %19s %13s %13s %13s %7s %9s\n", "n", "cells", "triangles", "area", "area/h^2", "slope",
            "seconds");
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const sweep_row& w = r.rows[i];
        char slope[32];
        const double sl = slope_of(r, i);
        // The slope becomes text first, so that a number and the "-" both pass through the same
        // %7s column and the rows stay aligned.
        if (std::isfinite(sl)) snprintf(slope, sizeof(slope), "%.3f", sl);
        else snprintf(slope, sizeof(slope), "-");
        appendf(s, "%7d %19ld %13ld %13.6g %13.6g %7s %9.2f\n", w.n, w.cells, w.triangles, double(w.area),
                w.area_per_face, slope, w.seconds);
    }
    if (r.fit.ok) s += sweep_fit_line(r.fit) + "\n";
    return s;
}

std::string csv_table(const sweep_result& r)
{
    std::string s = "n,cells,triangles,area,area_per_face,slope,seconds\n";
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const sweep_row& w = r.rows[i];
        // Nine significant digits are enough to read a float back exactly. The trailing comma
        // opens the slope field, and the comma that starts the seconds format closes it, so a row
        // without a slope shows two commas in a row and keeps its seven columns.
        appendf(s, "%d,%ld,%ld,%.9g,%.10g,", w.n, w.cells, w.triangles, double(w.area), w.area_per_face);
        const double sl = slope_of(r, i);
        if (std::isfinite(sl)) appendf(s, "%.6f", sl);
        appendf(s, ",%.3f\n", w.seconds);
    }
    return s;
}

// A JSON number, or null: JSON has no NaN or infinity.
std::string json_number(double v, const char* fmt)
{
    if (!std::isfinite(v)) return "null";
    char buf[64];
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

std::string json_table(const sweep_result& r)
{
    std::string s = "{\n  \"rows\": [";
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const sweep_row& w = r.rows[i];
        // The comma is written before every row but the first, because JSON allows none after the
        // last.
        appendf(s, "%s\n    {\"n\": %d, \"cells\": %ld, \"triangles\": %ld, ", i ? "," : "", w.n, w.cells,
                w.triangles);
        s += "\"area\": " + json_number(w.area, "%.9g") + ", \"area_per_face\": " +
             json_number(w.area_per_face, "%.10g") + ", \"slope\": " + json_number(slope_of(r, i), "%.6f") +
             ", \"seconds\": " + json_number(w.seconds, "%.3f") + "}";
    }
    // Without rows the array closes on its own line as "[]"; otherwise the bracket goes on a new
    // line beneath the last row.
    s += r.rows.empty() ? "],\n" : "\n  ],\n";
    if (r.fit.ok) {
        s += "  \"fit\": {\"dimension\": " + json_number(r.fit.dimension, "%.6f") +
             ", \"error\": " + json_number(r.fit.error, "%.6f");
        appendf(s, ", \"n_first\": %d, \"n_last\": %d}\n", r.fit.n_first, r.fit.n_last);
    } else {
        s += "  \"fit\": null\n";
    }
    s += "}\n";
    return s;
}

} // namespace

std::string sweep_table(const sweep_result& result, sweep_format format)
{
    // Text leaves the switch by break, so the function also returns a table for a value outside
    // the three enumerators.
    switch (format) {
    case sweep_format::csv:
        return csv_table(result);
    case sweep_format::json:
        return json_table(result);
    case sweep_format::text:
        break;
    }
    return text_table(result);
}

void write_sweep_table(const sweep_result& result, sweep_format format, FILE* out)
{
    const std::string s = sweep_table(result, format);
    fwrite(s.data(), 1, s.size(), out);
}

} // namespace qorcuda::fractallevelset
