// The sweep's table in its three forms: aligned text with a header line and
// the fit line beneath, CSV (a header line and one line per resolution), and
// JSON (the rows and the fit).
#ifndef QORCUFRACLS_SWEEPFORMAT_HPP
#define QORCUFRACLS_SWEEPFORMAT_HPP

#include <cstdio>
#include <string>

#include "sweep/sweep.hpp"

namespace qorcuda::fractallevelset {

// The whole table as text. Columns in every form: n, cells, triangles, area,
// area per face, local slope (from the resolution before; none in the first
// row or where an area is not positive), seconds. CSV leaves a missing slope
// empty, JSON writes null for it and for any number that is not finite;
// text shows "-". The fit line follows the text table only when the fit
// succeeded; JSON's "fit" is null otherwise; CSV holds the rows only.
std::string sweep_table(const sweep_result& result, sweep_format format);

// Writes sweep_table to `out`.
void write_sweep_table(const sweep_result& result, sweep_format format, FILE* out);

} // namespace qorcuda::fractallevelset

#endif
