// Reading the parameter file's text and cutting its lines.
#include "settings/parameter_text.hpp"

#include <cstdio>
#include <cstring>

#include "qorcu_constants.hpp"
#include "qorstring4_convenience1.hpp"
#include "qorstring4_portability.hpp"

namespace qorcuda::fractallevelset::settings_internal {

int read_parameter_text(char const* fname, qor::qorstring* text, int* start)
{
    *start = 0;
    if (fname == nullptr) {
        std::fprintf(stderr, "parse_input error: no parameter file given\n");
        return qorcu_failure;
    }
    // This escaped copy serves the messages only. The raw fname opens the file, so a control
    // character in a name cannot split a message over several lines.
    const qor::qorstring name = qor::escapecontrols(qor::qorstring(fname));
    int err = 0;
    switch (qor::readtextfile(fname, text, inputfile_maxbytes, &err)) {
    case qor::textread_ok:
        break;
    case qor::textread_cannot_open:
        std::fprintf(stderr, "parse_input error: could not open %s for reading.\n", name.cstring);
        return qorcu_failure;
    case qor::textread_not_text:
        std::fprintf(stderr, "parse_input error: %s is not a text file (it holds a NUL byte)\n", name.cstring);
        return qorcu_failure;
    case qor::textread_too_large:
        std::fprintf(stderr, "parse_input error: %s is larger than %ld MB, too large for a parameter file\n", name.cstring,
                     inputfile_maxbytes / (1024 * 1024));
        return qorcu_failure;
    default:
        std::fprintf(stderr, "parse_input error: could not read %s: %s\n", name.cstring, std::strerror(err));
        return qorcu_failure;
    }
    // The length test comes first so that a shorter text is not read past its end. The casts
    // matter where plain char is signed: there the byte 0xEF reads as -17 and would not equal
    // 0xEF. The mark stays in the text; only *start moves past it.
    char const* t = text->cstring;
    if (text->length >= 3 && static_cast<unsigned char>(t[0]) == 0xEF && static_cast<unsigned char>(t[1]) == 0xBB &&
        static_cast<unsigned char>(t[2]) == 0xBF) {
        *start = 3;
    }
    return qorcu_success;
}


void trimmed_line(char const* t, int* b, int* e)
{
    // The first marker ends the line wherever it stands, even inside a value, while a single "/"
    // is kept. The cut comes before the stripping, so "Nx = 8  # cells" also loses the blanks
    // before "#".
    for (int i = *b; i < *e; ++i) {
        if (t[i] == '#' || (t[i] == '/' && i + 1 < *e && t[i + 1] == '/')) {
            *e = i;
            break;
        }
    }
    while (*b < *e && qor::qorstring_isspace(t[*b])) ++*b;
    while (*e > *b && qor::qorstring_isspace(t[*e - 1])) --*e;
}

} // namespace qorcuda::fractallevelset::settings_internal
