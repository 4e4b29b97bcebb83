#include "qorcufracls_parseinputfile.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "qorcu_constants.hpp"
#include "qorcufracls_meshformats.hpp"
#include "qorstring4_convenience1.hpp"

namespace qorcuda {
namespace fractallevelset {

void inputpars::print() const
{
    printf("inputpars:\n");
    printf("\t operatingmode = %d \n", operatingmode);
    printf("\t verbosity = %d\n", verbosity);
    printf("\t xyz_min = (%1.3g,%1.3g,%1.3g)\n", (double)xyz_min.x, (double)xyz_min.y, (double)xyz_min.z);
    printf("\t xyz_max = (%1.3g,%1.3g,%1.3g)\n", (double)xyz_max.x, (double)xyz_max.y, (double)xyz_max.z);
    printf("\t Nx = %d\n", Nx);
    printf("\t Ny = %d\n", Ny);
    printf("\t Nz = %d\n", Nz);
    printf("\t nblockdiv = %d\n", nblockdiv);
    printf("\t nthreads = %d\n", nthreads);
    printf("\t isjulia = %d\n", isjulia ? 1 : 0);
    printf("\t juliac = (%1.3g,%1.3g,%1.3g)\n", (double)juliac.x, (double)juliac.y, (double)juliac.z);
    printf("\t exponent = %1.3f\n", (double)exponent);
    printf("\t fractaliter = %d\n", fractaliter);
    printf("\t threshold = %1.3f\n", (double)threshold);
    printf("\t freezethresh = %1.3f\n", (double)freezethresh);
    printf("\t scale = %1.3f\n", (double)scale);
    // Only when given: without it the output path's extension decides.
    if (outputformat >= 0) printf("\t outputformat = %s\n", mesh_format_name(static_cast<mesh_format>(outputformat)));
    // Only when given: without it the backend decides.
    if (engine != mt_engine::automatic) {
        printf("\t engine = %s\n", engine == mt_engine::cpu     ? "cpu"
                                   : engine == mt_engine::slabs ? "gpu"
                                                                : "gpu-percell");
    }
    // Only when given: the default is the angle-free step where it applies.
    if (fieldmath != field_math::automatic) printf("\t fieldmath = angles\n");
}

namespace {

// The keys of the record, in the order they are looked up.
char const* const known_keys[] = {"xyz_min",     "xyz_max",   "Nx",           "Ny",    "Nz",        "nblockdiv",
                                  "nthreads",    "operatingmode", "verbosity", "isjulia", "juliac",  "exponent",
                                  "fractaliter", "threshold", "freezethresh", "scale",       "outputformat",
                                  "engine",      "fieldmath"};

// Values are quoted in messages up to this many bytes, so a runaway line
// still gives a one-line message of sensible length.
constexpr int quoted_value_max = 80;

// The value as a message shows it: cut after quoted_value_max bytes.
qor::qorstring quoted(const qor::qorstring& v)
{
    if (v.length <= quoted_value_max) return v;
    return v.substring(0, quoted_value_max) + "...";
}

// Index of the last entry with the key, -1 when there is none.
long last_entry(const qor::qorstring& key, const stringpars_t* stringpars)
{
    long last = -1;
    for (long i = 0; i < stringpars->size(); ++i) {
        const qor::qorarray<qor::qorstring>& entry = (*stringpars)[i];
        // Texts read from a file hold no 0 byte, so equal lengths and bytes
        // mean equal keys; the length test keeps a long list cheap to walk.
        if (entry.size() >= 2 && entry[0].length == key.length &&
            std::memcmp(entry[0].cstring, key.cstring, static_cast<size_t>(key.length)) == 0) {
            last = i;
        }
    }
    return last;
}

enum class intparse { ok, not_integer, out_of_range };

// Optional blanks, an optional sign, one or more decimal digits, optional
// blanks, nothing else.
intparse strict_int(const qor::qorstring& s, int* out)
{
    int i = 0;
    const int n = s.length;
    while (i < n && qor::qorstring_isspace(s.cstring[i])) ++i;
    bool negative = false;
    if (i < n && (s.cstring[i] == '+' || s.cstring[i] == '-')) negative = s.cstring[i++] == '-';
    const int digits0 = i;
    long long v = 0;
    bool big = false;
    while (i < n && s.cstring[i] >= '0' && s.cstring[i] <= '9') {
        if (!big) {
            v = v * 10 + (s.cstring[i] - '0');
            if (v > static_cast<long long>(INT_MAX) + 1) big = true;
        }
        ++i;
    }
    if (i == digits0) return intparse::not_integer;
    while (i < n && qor::qorstring_isspace(s.cstring[i])) ++i;
    if (i != n) return intparse::not_integer;
    if (negative) v = -v;
    if (big || v < INT_MIN || v > INT_MAX) return intparse::out_of_range;
    *out = static_cast<int>(v);
    return intparse::ok;
}

// Optional blanks, a decimal number (optional sign, digits with an optional
// point, or a point and digits, then an optional exponent), optional
// blanks, nothing else. Words such as "nan" or "inf" are not numbers here.
bool strict_decimal(const qor::qorstring& s)
{
    int i = 0;
    const int n = s.length;
    char const* c = s.cstring;
    auto digits = [&]() {
        const int b = i;
        while (i < n && c[i] >= '0' && c[i] <= '9') ++i;
        return i - b;
    };
    while (i < n && qor::qorstring_isspace(c[i])) ++i;
    if (i < n && (c[i] == '+' || c[i] == '-')) ++i;
    int mantissa = digits();
    if (i < n && c[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < n && (c[i] == 'e' || c[i] == 'E')) {
        ++i;
        if (i < n && (c[i] == '+' || c[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    while (i < n && qor::qorstring_isspace(c[i])) ++i;
    return i == n;
}

// Calls f(kb, ke, vb, ve) with the byte ranges of key and value of every
// setting line of the n bytes at t, in file order. Lines end at line feeds
// (the text reader has turned every line end into one). A comment runs
// from "#" or "//" to the end of its line; the rest splits at its first
// "=". Lines with nothing before or nothing after the "=" are passed over;
// key and value lose their surrounding whitespace, so a value of blanks
// only is kept as an empty value. One pass over the bytes.
template <typename F>
void scan_settings(char const* t, int n, F f)
{
    int b = 0;
    while (b < n) {
        int e = b;
        while (e < n && t[e] != '\n') ++e;
        const int next = e + 1;
        for (int i = b; i < e; ++i) {
            if (t[i] == '#' || (t[i] == '/' && i + 1 < e && t[i + 1] == '/')) {
                e = i;
                break;
            }
        }
        int eq = b;
        while (eq < e && t[eq] != '=') ++eq;
        if (eq > b && eq + 1 < e) {
            int kb = b, ke = eq, vb = eq + 1, ve = e;
            while (kb < ke && qor::qorstring_isspace(t[kb])) ++kb;
            while (ke > kb && qor::qorstring_isspace(t[ke - 1])) --ke;
            while (vb < ve && qor::qorstring_isspace(t[vb])) ++vb;
            while (ve > vb && qor::qorstring_isspace(t[ve - 1])) --ve;
            f(kb, ke, vb, ve);
        }
        b = next;
    }
}

// Parameter files are small; anything beyond this is not one.
constexpr long inputfile_maxbytes = 16L * 1024 * 1024;

// Reads the named parameter file; *start skips a UTF-8 byte-order mark,
// which marks the encoding and is not part of the first key. Returns 1, or
// -1 after a one-line message.
int read_parameter_text(char const* fname, qor::qorstring* text, int* start)
{
    *start = 0;
    if (fname == nullptr) {
        std::fprintf(stderr, "parse_input error: no parameter file given\n");
        return qorcu_failure;
    }
    int err = 0;
    switch (qor::readtextfile(fname, text, inputfile_maxbytes, &err)) {
    case qor::textread_ok:
        break;
    case qor::textread_cannot_open:
        std::fprintf(stderr, "parse_input error: could not open %s for reading.\n", fname);
        return qorcu_failure;
    case qor::textread_not_text:
        std::fprintf(stderr, "parse_input error: %s is not a text file (it holds a NUL byte)\n", fname);
        return qorcu_failure;
    case qor::textread_too_large:
        std::fprintf(stderr, "parse_input error: %s is larger than %ld MB, too large for a parameter file\n", fname,
                     inputfile_maxbytes / (1024 * 1024));
        return qorcu_failure;
    default:
        std::fprintf(stderr, "parse_input error: could not read %s: %s\n", fname, std::strerror(err));
        return qorcu_failure;
    }
    char const* t = text->cstring;
    if (text->length >= 3 && static_cast<unsigned char>(t[0]) == 0xEF && static_cast<unsigned char>(t[1]) == 0xBB &&
        static_cast<unsigned char>(t[2]) == 0xBF) {
        *start = 3;
    }
    return qorcu_success;
}

// Appends the key/value pair at base to a list with room for it. Two
// fresh strings sized at once: an entry costs four small allocations.
bool append_entry(stringpars_t* list, char const* base, int kb, int ke, int vb, int ve)
{
    if (list->length >= list->capacity) return false;
    qor::qorarray<qor::qorstring>& entry = (*list)[list->length];
    entry.reserve(0);
    entry.data = new (std::nothrow) qor::qorstring[2];
    if (entry.data == nullptr) return false;
    entry.capacity = 2;
    entry.length = 2;
    if (entry[0].resize(ke - kb) != qor::qorstring_success || entry[1].resize(ve - vb) != qor::qorstring_success) {
        return false;
    }
    std::memcpy(entry[0].cstring, base + kb, static_cast<size_t>(ke - kb));
    std::memcpy(entry[1].cstring, base + vb, static_cast<size_t>(ve - vb));
    ++list->length;
    return true;
}

// One text that settings come from: the parameter file, or one --set.
struct settings_source {
    char const* base;
    int n;
    bool is_override;
};

// Edit distance (insertions, deletions, substitutions) of two short texts,
// letters compared without case.
int edit_distance_nocase(char const* a, int na, char const* b, int nb)
{
    std::vector<int> row(static_cast<size_t>(nb) + 1);
    for (int j = 0; j <= nb; ++j) row[j] = j;
    for (int i = 1; i <= na; ++i) {
        int diag = row[0];
        row[0] = i;
        for (int j = 1; j <= nb; ++j) {
            const int up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diag + (same ? 0 : 1));
            diag = up;
        }
    }
    return row[nb];
}

// The known key a mistyped key most likely means, or null when none is
// close: the same letters in another case, or at most one edit away from a
// short key (two from a key of four letters or more).
char const* nearest_key(char const* key, int n)
{
    constexpr int longest_guessed = 40;  // a longer key is no typo of ours
    if (n > longest_guessed) return nullptr;
    char const* best = nullptr;
    int bestd = 3;
    for (char const* k : known_keys) {
        const int kn = static_cast<int>(std::strlen(k));
        const int d = edit_distance_nocase(key, n, k, kn);
        if (d <= (kn < 4 ? 1 : 2) && d < bestd) {
            best = k;
            bestd = d;
        }
    }
    return best;
}

// Unknown keys are named once each; a file full of them gets this many
// lines and then one count.
constexpr int unknown_keys_named = 10;

// Fills inforce with the entries in force: for every key of the record that
// occurs, its last line, in the order of known_keys. The sources are read in
// order, so a --set wins over the file. A key the file sets more than once
// is reported on standard error, since an earlier line that no longer
// counts is easy to overlook in a long file; a --set is meant to win and
// draws no warning. Unknown keys are reported with the nearest known key.
// A --set that is not exactly one KEY=VALUE setting is refused. One pass,
// and no entry is kept for the lines that do not count. Returns 1, or -1
// after a message.
int settings_in_force(char const* fname, const std::vector<settings_source>& sources, stringpars_t* inforce)
{
    constexpr int nkeys = sizeof(known_keys) / sizeof(known_keys[0]);
    struct span {
        char const* base;
        int kb, ke, vb, ve;
        long count;  // lines of the file
    } last[nkeys];
    int keylength[nkeys];
    for (int k = 0; k < nkeys; ++k) {
        last[k] = span{nullptr, 0, 0, 0, 0, 0};
        keylength[k] = static_cast<int>(std::strlen(known_keys[k]));
    }
    std::set<std::string> unknown;
    bool ok = true;
    for (const settings_source& src : sources) {
        char const* base = src.base;
        int settings = 0;
        if (src.is_override && (std::memchr(base, '\n', static_cast<size_t>(src.n)) != nullptr ||
                                std::memchr(base, '\r', static_cast<size_t>(src.n)) != nullptr)) {
            settings = 2;  // a line end would make it several lines
        } else {
            scan_settings(base, src.n, [&](int kb, int ke, int vb, int ve) {
                ++settings;
                for (int k = 0; k < nkeys; ++k) {
                    if (ke - kb == keylength[k] &&
                        std::memcmp(base + kb, known_keys[k], static_cast<size_t>(keylength[k])) == 0) {
                        last[k] = span{base, kb, ke, vb, ve, last[k].count + (src.is_override ? 0 : 1)};
                        return;
                    }
                }
                if (ke == kb) return;  // "  = 5": no key, nothing to name
                std::string key(base + kb, static_cast<size_t>(ke - kb));
                if (!unknown.insert(key).second || unknown.size() > unknown_keys_named) return;
                const qor::qorstring shown = quoted(qor::qorstring(key.c_str()));
                if (char const* guess = nearest_key(base + kb, ke - kb)) {
                    std::fprintf(stderr, "parse_input warning: unknown key %s (did you mean %s?)\n", shown.cstring,
                                 guess);
                } else {
                    std::fprintf(stderr, "parse_input warning: unknown key %s\n", shown.cstring);
                }
            });
        }
        if (src.is_override && settings != 1) {
            // Line ends shown as \n and \r: the message stays one line.
            std::string text;
            for (int i = 0; i < src.n; ++i) {
                if (base[i] == '\n')
                    text += "\\n";
                else if (base[i] == '\r')
                    text += "\\r";
                else
                    text += base[i];
            }
            const qor::qorstring shown = quoted(qor::qorstring(text.c_str()));
            std::fprintf(stderr, "parse_input error: --set %s is not one KEY=VALUE setting\n", shown.cstring);
            ok = false;
        }
    }
    if (unknown.size() > unknown_keys_named) {
        std::fprintf(stderr, "parse_input warning: %zu more unknown keys\n", unknown.size() - unknown_keys_named);
    }
    if (!ok) return qorcu_failure;
    inforce->reserve(0);
    ok = inforce->reserve(nkeys) == qor::qorarray_success;
    for (int k = 0; k < nkeys && ok; ++k) {
        if (last[k].base == nullptr) continue;
        ok = append_entry(inforce, last[k].base, last[k].kb, last[k].ke, last[k].vb, last[k].ve);
        if (ok && last[k].count > 1) {
            std::fprintf(stderr, "parse_input warning: %s is set %ld times; the last value (%s) is used\n",
                         known_keys[k], last[k].count, quoted((*inforce)[inforce->length - 1][1]).cstring);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "parse_input error: not enough memory for the settings of %s\n",
                     fname != nullptr ? fname : "the command line");
        return qorcu_failure;
    }
    return qorcu_success;
}

// Settings that run, but hardly as meant: one line each on standard error.
void warn_about_record(const inputpars& p)
{
    if (p.operatingmode < 1 || p.operatingmode > 3) {
        std::fprintf(stderr, "parse_input warning: operatingmode = %d is not 1, 2 or 3: nothing to do\n",
                     p.operatingmode);
    }
    const float lo[3] = {p.xyz_min.x, p.xyz_min.y, p.xyz_min.z};
    const float hi[3] = {p.xyz_max.x, p.xyz_max.y, p.xyz_max.z};
    std::string axes;
    for (int a = 0; a < 3; ++a) {
        if (lo[a] < hi[a]) continue;  // NaN on either side is not below either
        if (!axes.empty()) axes += ", ";
        axes += "xyz"[a];
    }
    if (!axes.empty()) {
        std::fprintf(stderr,
                     "parse_input warning: xyz_min = (%g,%g,%g) is not below xyz_max = (%g,%g,%g) along %s: "
                     "the box is empty there\n",
                     (double)lo[0], (double)lo[1], (double)lo[2], (double)hi[0], (double)hi[1], (double)hi[2],
                     axes.c_str());
    }
}

} // namespace

int parsearch_engine(const qor::qorstring& key, stringpars_t* stringpars, mt_engine* val)
{
    const long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    const qor::qorstring& value = (*stringpars)[i][1];
    const struct {
        const char* name;
        mt_engine engine;
    } names[] = {{"cpu", mt_engine::cpu}, {"gpu", mt_engine::slabs}, {"gpu-percell", mt_engine::kernels}};
    for (const auto& n : names) {
        if (std::strcmp(value.cstring, n.name) == 0) {
            *val = n.engine;
            return qorcu_success;
        }
    }
    std::fprintf(stderr, "parse_input error: %s = %s is not one of cpu, gpu, gpu-percell\n", key.cstring, quoted(value).cstring);
    return qorcu_failure;
}

int parsearch_fieldmath(const qor::qorstring& key, stringpars_t* stringpars, field_math* val)
{
    const long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    const qor::qorstring& value = (*stringpars)[i][1];
    const struct {
        const char* name;
        field_math math;
    } names[] = {{"auto", field_math::automatic}, {"angles", field_math::angles}};
    for (const auto& n : names) {
        if (std::strcmp(value.cstring, n.name) == 0) {
            *val = n.math;
            return qorcu_success;
        }
    }
    std::fprintf(stderr, "parse_input error: %s = %s is not one of auto, angles\n", key.cstring, quoted(value).cstring);
    return qorcu_failure;
}

int parse_input(char const* fname, inputpars* pars) { return parse_settings(fname, std::vector<std::string>(), pars); }

int parse_settings(char const* fname, const std::vector<std::string>& overrides, inputpars* pars)
{
    if (pars == nullptr) {
        std::fprintf(stderr, "parse_input error: pars is NULL\n");
        return qorcu_failure;
    }
    qor::qorstring text;
    std::vector<settings_source> sources;
    if (fname != nullptr) {
        int start = 0;
        if (read_parameter_text(fname, &text, &start) != qorcu_success) return qorcu_failure;
        sources.push_back(settings_source{text.cstring + start, text.length - start, false});
    }
    for (const std::string& o : overrides) {
        sources.push_back(settings_source{o.c_str(), static_cast<int>(o.size()), true});
    }
    stringpars_t stringpars;
    if (settings_in_force(fname, sources, &stringpars) != qorcu_success) return qorcu_failure;
    sources.clear();
    text.clear();

    // Every key is looked up, so all refused values are reported at once.
    int ok = 1;
    parsearch_cuvec3f("xyz_min", &stringpars, &pars->xyz_min);
    parsearch_cuvec3f("xyz_max", &stringpars, &pars->xyz_max);
    if (parsearch_int("Nx", &stringpars, &pars->Nx) < 0) ok = 0;
    if (parsearch_int("Ny", &stringpars, &pars->Ny) < 0) ok = 0;
    if (parsearch_int("Nz", &stringpars, &pars->Nz) < 0) ok = 0;
    if (parsearch_int("nblockdiv", &stringpars, &pars->nblockdiv) < 0) ok = 0;
    if (parsearch_int("nthreads", &stringpars, &pars->nthreads) < 0) ok = 0;
    if (parsearch_int("operatingmode", &stringpars, &pars->operatingmode) < 0) ok = 0;
    if (parsearch_int("verbosity", &stringpars, &pars->verbosity) < 0) ok = 0;
    parsearch_bool("isjulia", &stringpars, &pars->isjulia);
    parsearch_cuvec3f("juliac", &stringpars, &pars->juliac);
    if (parsearch_float("exponent", &stringpars, &pars->exponent) < 0) ok = 0;
    if (parsearch_int("fractaliter", &stringpars, &pars->fractaliter) < 0) ok = 0;
    if (parsearch_float("threshold", &stringpars, &pars->threshold) < 0) ok = 0;
    if (parsearch_float("freezethresh", &stringpars, &pars->freezethresh) < 0) ok = 0;
    if (parsearch_float("scale", &stringpars, &pars->scale) < 0) ok = 0;
    for (long i = 0; i < stringpars.size(); ++i)
        if (stringpars[i].size() >= 2 && stringpars[i][0] == qor::qorstring("outputformat") &&
            !parse_outputformat_value(stringpars[i][1].cstring, &pars->outputformat))
            ok = 0;
    if (parsearch_engine("engine", &stringpars, &pars->engine) < 0) ok = 0;
    if (parsearch_fieldmath("fieldmath", &stringpars, &pars->fieldmath) < 0) ok = 0;

    if (!ok) return qorcu_failure;
    warn_about_record(*pars);
    return qorcu_success;
}

int load_inputfile(char const* fname, stringpars_t* stringpars)
{
    if (stringpars == nullptr) {
        std::fprintf(stderr, "parse_input error: stringpars is NULL\n");
        return qorcu_failure;
    }
    stringpars->reserve(0);
    qor::qorstring text;
    int start = 0;
    if (read_parameter_text(fname, &text, &start) != qorcu_success) return qorcu_failure;
    char const* base = text.cstring + start;
    const int n = text.length - start;

    // Counted first, so the list is allocated once.
    long count = 0;
    scan_settings(base, n, [&](int, int, int, int) { ++count; });
    if (count == 0) return qorcu_success;
    bool complete = stringpars->reserve(count) == qor::qorarray_success;
    if (complete) {
        scan_settings(base, n, [&](int kb, int ke, int vb, int ve) {
            if (complete) complete = append_entry(stringpars, base, kb, ke, vb, ve);
        });
    }
    if (!complete) {
        std::fprintf(stderr, "parse_input error: not enough memory for the settings of %s\n", fname);
        stringpars->reserve(0);
        return qorcu_failure;
    }
    return qorcu_success;
}

// Each lookup converts only the value of the last entry with its key: that
// is the value in force, and an overridden one is never judged.

int parsearch_float(qor::qorstring key, stringpars_t* stringpars, float* val)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    const qor::qorstring& value = (*stringpars)[i][1];
    if (!strict_decimal(value)) {
        std::fprintf(stderr, "parse_input error: %s = %s is not a number\n", key.cstring, quoted(value).cstring);
        return qorcu_failure;
    }
    *val = static_cast<float>(value.strtonum());
    return qorcu_success;
}

int parsearch_int(qor::qorstring key, stringpars_t* stringpars, int* val)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    const qor::qorstring& value = (*stringpars)[i][1];
    switch (strict_int(value, val)) {
    case intparse::ok:
        return qorcu_success;
    case intparse::out_of_range:
        std::fprintf(stderr, "parse_input error: %s = %s is outside the int range\n", key.cstring, quoted(value).cstring);
        return qorcu_failure;
    default:
        std::fprintf(stderr, "parse_input error: %s = %s is not an integer\n", key.cstring, quoted(value).cstring);
        return qorcu_failure;
    }
}

void parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    long i = last_entry(key, stringpars);
    if (i >= 0) *val = !((*stringpars)[i][1].strtonum() == 0.0);
}

namespace {

// The tokens are those of splitalphanum, but only the first three are cut
// out: a value of millions of numbers costs one scan, not millions of
// strings. *found receives the number of components given (0 to 3).
cuvec3f vector_components(const qor::qorstring& s, int* found_out)
{
    float c[3] = {0.0f, 0.0f, 0.0f};
    int found = 0;
    int i = 0;
    while (found < 3 && i < s.length) {
        while (i < s.length && !qor::qorstring_ischarnumeric(s.cstring[i])) ++i;
        if (i == s.length) break;
        int b = i;
        while (i < s.length && qor::qorstring_ischarnumeric(s.cstring[i])) ++i;
        c[found++] = static_cast<float>(s.substring(b, i).strtonum());
    }
    *found_out = found;
    return cuvec3f(c[0], c[1], c[2]);
}

} // namespace

void parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    long i = last_entry(key, stringpars);
    if (i < 0) return;
    int found = 0;
    *val = vector_components((*stringpars)[i][1], &found);
    // Easy to miss: "xyz_min = -2" is (-2, 0, 0), not (-2, -2, -2).
    if (found < 3) {
        std::fprintf(stderr, "parse_input warning: %s = %s gives %d of 3 components; the missing ones are 0\n",
                     key.cstring, quoted((*stringpars)[i][1]).cstring, found);
    }
}

cuvec3f parse_as_cuvec3f(qor::qorstring s)
{
    int found = 0;
    return vector_components(s, &found);
}

namespace {

std::string vector_text(const cuvec3f& v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g,%g,%g)", (double)v.x, (double)v.y, (double)v.z);
    return buf;
}

std::string number_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

std::string settings_help_text()
{
    const inputpars d;
    const struct {
        char const* key;
        char const* type;
        std::string def;
        char const* values;
    } rows[] = {
        {"operatingmode", "int", std::to_string(d.operatingmode),
         "1 mesh and write OUTPUT, 2 count triangles, 3 area; others: nothing to do"},
        {"verbosity", "int", std::to_string(d.verbosity), "above 0 prints the settings, above 1 also the launch size"},
        {"xyz_min", "vector", vector_text(d.xyz_min), "lower corner of the box, below xyz_max on every axis"},
        {"xyz_max", "vector", vector_text(d.xyz_max), "upper corner of the box"},
        {"Nx", "int", std::to_string(d.Nx), "grid cells along x, 0 or more (0: an empty grid)"},
        {"Ny", "int", std::to_string(d.Ny), "grid cells along y, 0 or more"},
        {"Nz", "int", std::to_string(d.Nz), "grid cells along z, 0 or more"},
        {"nblockdiv", "int", std::to_string(d.nblockdiv), "block divisor of the launch size, 1 or more"},
        {"nthreads", "int", std::to_string(d.nthreads), "GPU threads per block, 1 to 1024"},
        {"isjulia", "bool", std::to_string(d.isjulia ? 1 : 0), "1: Julia form of the field (0 is false, any other text true)"},
        {"juliac", "vector", vector_text(d.juliac), "Julia constant"},
        {"exponent", "float", number_text(d.exponent), "power of the iteration"},
        {"fractaliter", "int", std::to_string(d.fractaliter), "iteration steps, 0 or more (0: a sphere of radius threshold)"},
        {"threshold", "float", number_text(d.threshold), "the surface is where the orbit length equals it"},
        {"freezethresh", "float", number_text(d.freezethresh), "escape radius"},
        {"scale", "float", number_text(d.scale), "read and printed only"},
    };
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "  %-14s%-8s%-20s%s\n", "key", "type", "default", "values");
    out += line;
    for (const auto& r : rows) {
        std::snprintf(line, sizeof line, "  %-14s%-8s%-20s%s\n", r.key, r.type, r.def.c_str(), r.values);
        out += line;
    }
    return out;
}

} // namespace fractallevelset
} // namespace qorcuda
