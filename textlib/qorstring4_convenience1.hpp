// Free text functions on qorstring: splitting by lines, characters, texts
// and whitespace; stripping whitespace and line ends; escaping control
// characters for messages; path and delimiter selection; joining; reading
// and writing text files and lines of streams.
// Most come in a value style (const reference in, new result out) and a
// pointer style (result written through a pointer).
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

// Outcomes of reading a text stream or file.
static constexpr int textread_ok = 1;
static constexpr int textread_cannot_open = 0;  // fopen failed (errno kept)
static constexpr int textread_read_error = -1;  // a read failed (errno kept)
static constexpr int textread_not_text = -2;    // the bytes hold a 0
static constexpr int textread_too_large = -3;   // more than the byte limit

// The most bytes a qorstring can hold; the default read limit.
static constexpr long textread_nolimit = 2147483646L;

// Appends the whole stream to out in one step, every line ended by a single
// line feed: a line feed, a carriage return and line feed pair, and a lone
// carriage return all end a line. A last line without a line end is
// delivered too. The stream is read in large blocks, so the time is linear
// in its size. A stream holding a 0 byte is not text, and one of more than
// maxbytes bytes is refused; on any failure, out is left as it was and,
// when err is given, *err holds the errno of a failed read (0 otherwise).
// Returns one of the textread_ values; -1 as well for null arguments.
int freadtxtfile(FILE* fp, qorstring* out, long maxbytes = textread_nolimit, int* err = nullptr);

// Appends the text of the named file to out as freadtxtfile reads it.
// Prints nothing; returns one of the textread_ values, with *err (when
// given) the errno of the failed open or read.
int readtextfile(qorstring fname, qorstring* out, long maxbytes, int* err);

// The same without a limit. Returns 1, or 0 after a one-line message when
// the file cannot be opened or read.
int readtextfile(qorstring fname, qorstring* out);

// Pieces between occurrences of the delimiter (a character, or a text
// compared exactly). Adjacent delimiters give an empty piece, a leading
// delimiter a leading empty piece; a trailing delimiter gives no trailing
// piece, and the empty string gives no pieces at all. An empty delimiter
// text gives the whole string as the only piece; a null one gives nothing.
qorarray<qorstring> split(const qorstring& s, char delim);
qorarray<qorstring> split(const qorstring& s, char const* delim);

// The words between runs of whitespace; no empty words.
qorarray<qorstring> splitwhitespace(const qorstring& s);

// The string with every whitespace byte removed.
qorstring stripallwhitespace(const qorstring& s);

// Without its trailing line feeds and carriage returns; a string made only
// of line ends becomes empty.
qorstring stripnewlines(const qorstring& s);

// The text as a message can quote it on a terminal: every byte that a
// terminal would act on is written as an escape, so a quoted text stays on
// its line and sends no terminal command. Tab, line feed and carriage
// return become \t, \n and \r; the other control bytes (below 0x20, and
// 0x7F), the two bytes of each C1 control (U+0080 to U+009F, which some
// terminals obey) and every byte that is not part of a well-formed UTF-8
// sequence become \xNN with two lower-case hex digits. Printable text,
// UTF-8 letters and backslashes are kept as they are; the length is used,
// so 0 bytes inside the text are escaped too.
qorstring escapecontrols(const qorstring& s);

// Stem and extension: the extension starts at the last point and keeps it;
// without a point it is empty. Directory separators are not considered.
qorarray<qorstring> path_splitext(const qorstring& s);

// Directory and file name, split at the last slash when there is one, else
// at the last backslash. A slash at index 0 leaves the directory "/".
qorarray<qorstring> path_split(const qorstring& s);

// The text between the first opening and the last closing delimiter. A
// missing opening delimiter selects from the start, a missing closing one
// to the end (for the text form, an empty delimiter counts as missing).
qorstring select_between(const qorstring& s, char a, char b);
qorstring select_between(const qorstring& s, char const* a, char const* b);

// All elements joined without separator; concat_lines puts one line feed
// after every element.
qorstring concatenate(const qorarray<qorstring>& a);
qorstring concat_lines(const qorarray<qorstring>& a);

// Pointer-style forms: they read *s and replace the contents of *out (or
// change *s in place); split by an empty delimiter text appends the whole
// string to *out instead. They return 1, or -1 when a pointer is null, in
// which case nothing is changed.
int split(qorstring const* s, char delim, qorarray<qorstring>* out);
int split(qorstring const* s, char const* delim, qorarray<qorstring>* out);
int split(qorstring const* s, qorstring* delim, qorarray<qorstring>* out);
int splitlines(qorstring const* s, qorarray<qorstring>* out);
int splitwhitespace(qorstring const* s, qorarray<qorstring>* out);
int stripwhitespace(qorstring* s);
int stripallwhitespace(qorstring* s);
// Strips the line ends of every element in place.
int stripnewlines(qorarray<qorstring>* a);

// Appends every line of the stream to *a (not emptied first), as freadline
// delivers them but with long lines kept whole. Every read is appended, so
// a stream that ends with a line feed gives a final empty element, and an
// empty stream one empty element. Returns 1, or -1 for a null pointer or
// a read error (the lines read before it stay appended).
int freadlines(FILE* fp, qorarray<qorstring>* a);

// Writes the string's text to the stream, nothing added. Returns 1, or -1
// for a null pointer or a failed write.
int fwritelines(FILE* fp, qorstring* s);
// Writes the elements separated by line feeds, none after the last.
int fwritelines(FILE* fp, qorarray<qorstring>* a);

// Demonstrations: print the results of the text functions on fixed sample
// texts.
void qorstring4_test_findright();
void qorstring4_test_convenience1a();
void qorstring4_test_convenience1b();
void qorstring4_test_convenience1c();

} // namespace qor

#endif
