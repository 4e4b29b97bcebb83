// Formatting of the summary line.
#include "cli/run_summary.hpp"

#include <cmath>
#include <cstdio>

#include "qorstring4_convenience1.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Three significant digits with a decimal prefix: "999 B", "1.5 kB",
// "12.3 M cells/s" (a unit that is a word stands apart from its prefix).
std::string scaled(double v, const char* unit, bool word)
{
    static const char* const prefixes[] = {"", "k", "M", "G", "T", "P"};
    int p = 0;
    while (p < 5 && std::fabs(v) >= 999.5) {
        v /= 1000.0;
        ++p;
    }
    char buf[64];
    if (p == 0)
        std::snprintf(buf, sizeof buf, "%.0f %s", v, unit);
    else
        std::snprintf(buf, sizeof buf, "%.3g %s%s%s", v, prefixes[p], word ? " " : "", unit);
    return buf;
}

std::string seconds_text(double s)
{
    char buf[64];
    if (s < 100.0)
        std::snprintf(buf, sizeof buf, "%.3g s", s);
    else
        std::snprintf(buf, sizeof buf, "%.0f s", s);
    return buf;
}

} // namespace

std::string summary_line(const run_summary& s)
{
    std::string line = "done:";
    const char* sep = " ";
    if (s.triangles >= 0) {
        line += sep + std::to_string(s.triangles) + (s.triangles == 1 ? " triangle" : " triangles");
        sep = ", ";
        if (s.simplified_from >= 0) {
            char buf[160];
            std::snprintf(buf, sizeof buf, " (simplified from %lld, error %.3g cell sizes, %.3g box units",
                          s.simplified_from, s.simplify_error_cells, s.simplify_error);
            line += buf;
            if (s.simplify_pieces_removed > 0)
                line += ", " + std::to_string(s.simplify_pieces_removed) +
                        (s.simplify_pieces_removed == 1 ? " small piece removed" : " small pieces removed");
            line += ")";
        }
    }
    if (s.pieces_dropped >= 0) {
        line += sep + std::to_string(s.pieces_dropped) + (s.pieces_dropped == 1 ? " piece (" : " pieces (") +
                std::to_string(s.piece_triangles_dropped) +
                (s.piece_triangles_dropped == 1 ? " triangle) dropped" : " triangles) dropped");
        sep = ", ";
    }
    if (s.file.empty()) {
        line += sep + std::string("no file");
    } else {
        // One line whatever the name holds: a newline or an escape in it
        // is shown escaped.
        line += sep + std::string(qor::escapecontrols(qor::qorstring(s.file.c_str())).cstring);
        if (s.bytes >= 0) line += " (" + scaled(static_cast<double>(s.bytes), "B", false) + ")";
    }
    sep = ", ";
    line += sep + seconds_text(s.seconds);
    // A run too short for the clock gets no rate rather than an infinite one.
    if (s.seconds > 0.0 && s.cells > 0) line += sep + scaled(static_cast<double>(s.cells) / s.seconds, "cells/s", true);
    return line;
}

} // namespace qorcuda::fractallevelset
