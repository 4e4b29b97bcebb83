// Byte-level helpers under qorstring: character classes, case mapping,
// zero-terminated text length and comparison, and text-to-number
// conversion. They work on raw bytes and never depend on the C locale.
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

} // namespace qor

#endif
