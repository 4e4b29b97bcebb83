// The parameter file's values read strictly: a whole number, a decimal
// number that fits a float, a vector of exactly three of them. Each says
// whether the text was no number at all or a number out of range, so the
// reader can name the fault.
#ifndef QORCUFRACLS_SETTINGS_STRICT_VALUES_HPP
#define QORCUFRACLS_SETTINGS_STRICT_VALUES_HPP

#include "cuvec3f.hpp"
#include "qorstring4_class.hpp"

namespace qorcuda::fractallevelset::settings_internal {

enum class numparse { ok, not_number, out_of_range };

// Optional blanks, an optional sign, one or more decimal digits, optional
// blanks, nothing else; within the range of int.
numparse strict_int(const qor::qorstring& s, int* out);

// Whether c[0..n) is a decimal number: an optional sign, digits with an
// optional point, an optional exponent (no hexadecimal, inf or nan).
bool strict_decimal(char const* c, int n);

// A decimal number of c[0..n) that rounds to a finite float.
numparse strict_float(char const* c, int n, float* out);

// Exactly three floats separated by commas or blanks, optionally in
// parentheses.
numparse strict_vector(const qor::qorstring& s, cuvec3f* out);

} // namespace qorcuda::fractallevelset::settings_internal

#endif
