// Byte-level helpers under qorstring: character classes, case mapping,
// zero-terminated text length and comparison, text-to-number conversion,
// and bounded copying and formatting into caller buffers. They work on raw
// bytes and never depend on the C locale.
#ifndef QOR_QORSTRING4_PORTABILITY_HPP
#define QOR_QORSTRING4_PORTABILITY_HPP

namespace qor {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
bool qorstring_isspace(char c);

// ASCII-only case mapping; every other byte passes through unchanged.
char tolower(char c);
char toupper(char c);

// Characters that can appear in a number: digits, '.', '-', 'e' and 'E'.
// '+' is deliberately not one of them.
bool qorstring_ischarnumeric(char c);

// Bytes before the first 0; 0 for a null pointer.
int qorstring_strlen(char const* s);

// Equality of two zero-terminated texts; exact when casesensitive is true,
// otherwise after tolower on both sides.
bool qorstrneq(char const* a, char const* b, bool casesensitive);

// -1, 0 or 1 comparing the bytes as unsigned values.
int _local_charcompare(char a, char b);

// The leading number of the text as "%lf" reads it; NaN when the text is
// null or does not start (after whitespace) with a number.
double qorstrtonum(char const* s);

// Copies zero-terminated src into dst of n bytes: at most n - 1 bytes,
// the rest of dst zeroed and dst[n - 1] always 0. Returns the index at
// which copying stopped: the length of src when it fits, n - 2 when it was
// cut. -2 for a null dst, -1 for a null src, -3 for n < 1 (nothing written).
int qorstrcpy_s(char* dst, int n, char const* src);

// vsnprintf into buf of n bytes, buf[n - 1] always 0. Returns the length
// the whole text would have. -1 for a null buf; -2 for a null fmt (buf
// then holds the empty text). With n < 1 nothing is written and the length
// is still returned.
int qorsprintf_s(char* buf, int n, char const* fmt, ...) __attribute__((format(printf, 3, 4)));

} // namespace qor

#endif
