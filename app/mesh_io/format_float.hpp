// Numbers as the STL text writes them: printf's "%1.6g" of a float widened
// to double, bit for bit, without going through the C library.
#ifndef QORCUFRACLS_FORMATFLOAT_HPP
#define QORCUFRACLS_FORMATFLOAT_HPP

namespace qorcuda::fractallevelset {

// Longest text format_float_g6 produces ("-1.17549e-38").
static constexpr int stl_floatchars_max = 12;

// Writes v as printf("%1.6g", (double)v) would, without a terminating NUL,
// and returns the number of characters (at most stl_floatchars_max). The C
// locale's form: "-0", "1e-07", "nan", "-nan", "inf", "-inf".
int format_float_g6(char* out, float v);

// Room put_float_g6 may use past the end of what it writes.
static constexpr int float_g6_slack = 16;

// The same text written at p, returning the end of it. It stores whole
// 8-byte words, so it may overwrite up to float_g6_slack bytes past the end
// it returns: the buffer must have that room. For writers that format
// millions of numbers into one large buffer.
char* put_float_g6(char* p, float v);

} // namespace qorcuda::fractallevelset

#endif
