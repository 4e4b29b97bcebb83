// The parameter file as text: read whole (at most inputfile_maxbytes, a
// byte-order mark skipped) and walked line by line into settings and lines
// that are none.
#ifndef QORCUFRACLS_SETTINGS_PARAMETER_TEXT_HPP
#define QORCUFRACLS_SETTINGS_PARAMETER_TEXT_HPP

#include "qorstring4_class.hpp"

namespace qorcuda::fractallevelset::settings_internal {

// Parameter files are small; anything beyond this is not one.
constexpr long inputfile_maxbytes = 16L * 1024 * 1024;

// Reads the named parameter file; *start skips a UTF-8 byte-order mark,
// which marks the encoding and is not part of the first key. Returns 1, or
// -1 after a one-line message.
int read_parameter_text(char const* fname, qor::qorstring* text, int* start);

// The byte ranges of a line: from b to e once the comment ("#" or "//" to
// the end of the line) is cut off and the blanks around are stripped.
void trimmed_line(char const* t, int* b, int* e);

// Walks the lines of the n bytes at t in file order, in one pass. Lines
// end at line feeds (the text reader has turned every line end into one)
// and are numbered from 1. A line left empty once its comment and blanks
// are gone is passed over; one that splits at its first "=" into a key and
// a value, both stripped of the blanks around them and neither empty, is a
// setting: setting(kb, ke, vb, ve, line) gets the byte ranges. Any other
// line ("Nx 8", "Ny: 8", "Nx =", "= 8") goes to other(b, e, line).
template <typename Setting, typename Other>
void scan_settings(char const* t, int n, Setting setting, Other other)
{
    int b = 0;
    long line = 0;
    while (b < n) {
        ++line;
        int e = b;
        while (e < n && t[e] != '\n') ++e;
        const int next = e + 1;
        trimmed_line(t, &b, &e);
        if (b < e) {
            int eq = b;
            while (eq < e && t[eq] != '=') ++eq;
            int ke = eq, vb = eq + 1;
            while (ke > b && qor::qorstring_isspace(t[ke - 1])) --ke;
            while (vb < e && qor::qorstring_isspace(t[vb])) ++vb;
            if (eq < e && ke > b && vb < e) {
                setting(b, ke, vb, e, line);
            } else {
                other(b, e, line);
            }
        }
        b = next;
    }
}

} // namespace qorcuda::fractallevelset::settings_internal

#endif
