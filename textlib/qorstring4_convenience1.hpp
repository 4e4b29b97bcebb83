// Value-style text functions on qorstring: line splitting, splitting at the
// first delimiter, whitespace stripping, numeric tokens, and reading text
// files and lines of streams.
#ifndef QOR_QORSTRING4_CONVENIENCE1_HPP
#define QOR_QORSTRING4_CONVENIENCE1_HPP

#include <cstdio>

#include "qorarray.hpp"
#include "qorstring4_class.hpp"

namespace qor {

// Lines of the text. A line ends at a line feed or at a carriage return
// directly followed by a line feed (neither is kept); a lone carriage
// return stays inside its line. The piece after the last line end is a
// line too, even when empty, so the empty text is one empty line.
qorarray<qorstring> splitlines(const qorstring& s);

// Always two strings: the text before and after the first occurrence of
// the delimiter; without one, the whole text and an empty string.
qorarray<qorstring> splitfirst(const qorstring& s, char delim);
qorarray<qorstring> splitfirst(const qorstring& s, char const* delim);

// Without leading and trailing whitespace (qorstring_isspace).
qorstring stripwhitespace(const qorstring& s);

// Maximal runs of numeric characters (qorstring_ischarnumeric). When the
// last byte is a separator directly after a token, the token keeps it;
// number conversion ignores such a trailing byte.
qorarray<qorstring> splitalphanum(const qorstring& s);

// One line of the stream into out, without its line feed and one carriage
// return before it; at most 7999 bytes per call, so a longer line arrives
// in pieces. At end of file out becomes empty. Nothing happens for null
// arguments.
void freadline(FILE* fp, qorstring* out);

// Appends the whole stream to out, every line ended by a single line feed
// (carriage return and line feed pairs become line feeds). A last line
// without a line end is delivered too, and lines longer than one read of
// freadline are kept whole.
void freadtxtfile(FILE* fp, qorstring* out);

// Appends the text of the named file to out. Returns 1, or 0 (after a
// message) when the file cannot be opened.
int readtextfile(qorstring fname, qorstring* out);

// Further text functions that qorstring members forward to. They are
// declared here for those members and are defined together with the rest
// of the text utilities; until then nothing in the program calls them.
qorarray<qorstring> split(const qorstring& s, char delim);
qorarray<qorstring> split(const qorstring& s, char const* delim);
qorarray<qorstring> splitwhitespace(const qorstring& s);
qorstring stripallwhitespace(const qorstring& s);
qorstring stripnewlines(const qorstring& s);
qorarray<qorstring> path_splitext(const qorstring& s);
qorarray<qorstring> path_split(const qorstring& s);
qorstring select_between(const qorstring& s, char const* a, char const* b);

} // namespace qor

#endif
