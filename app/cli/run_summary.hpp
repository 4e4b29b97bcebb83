// The one line a finished run reports on standard error: what it produced,
// how long it took and how fast it went.
#ifndef QORCUFRACLS_SUMMARY_HPP
#define QORCUFRACLS_SUMMARY_HPP

#include <string>

namespace qorcuda::fractallevelset {

struct run_summary {
    long long triangles = -1;  // -1: not known (the area mode does not count them)
    std::string file;          // the mesh file written; empty: none
    long long bytes = -1;      // its size; -1: not known
    double seconds = 0.0;      // wall time of the run
    long long cells = 0;       // grid cells visited
    long long pieces_dropped = -1;           // connected pieces left out of the file; -1: no filter
    long long piece_triangles_dropped = -1;  // their triangles
    long long simplified_from = -1;  // triangles before the simplification; -1: not simplified
    double simplify_error = 0;       // its largest error bound, in box units
    double simplify_error_cells = 0; // the same in cell sizes
    long long simplify_pieces_removed = 0;  // small pieces the simplification removed whole
};

// For example "done: 81234 triangles, out.stl (4.06 MB), 1.23 s, 812 k cells/s",
// with ", 12 pieces (345 triangles) dropped" after the triangles when pieces
// were filtered, and " (simplified from 812340, error 0.31 cell sizes,
// 0.0024 box units)" after them when the mesh was simplified, with
// ", 930 small pieces removed" before the parenthesis closes when it
// removed any.
// Parts that are not known are left out; no line end.
std::string summary_line(const run_summary& s);

} // namespace qorcuda::fractallevelset

#endif
