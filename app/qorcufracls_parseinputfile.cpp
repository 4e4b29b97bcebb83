#include "qorcufracls_parseinputfile.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "qorcu_constants.hpp"
#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_modes.hpp"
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
    printf("\t engine = %s\n", engine == mt_engine::cpu       ? "cpu"
                               : engine == mt_engine::slabs     ? "gpu"
                               : engine == mt_engine::kernels   ? "gpu-percell"
                                                                : "default");
}

namespace {

// Do both paths name one existing file (also through links)? A path that
// does not exist yet cannot be the parameter file.
bool same_file(char const* a, char const* b)
{
    struct stat sa;
    struct stat sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

int inputmain(int argc, char** argv)
{
    qor::qorstring outfname;
    inputpars pars;

    if (argc > 2) {
        outfname = argv[2];
    } else {
        outfname = "./output.stl";
    }

    if (argc < 2) {
        printf("useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
        return qorcu_failure;
    }

    // Checked before anything is read: the run would replace its own settings.
    if (same_file(argv[1], outfname.cstring)) {
        printf("inputmain error: the output file %s is the parameter file %s\n", outfname.cstring, argv[1]);
        return qorcu_failure;
    }

    if (parse_input(argv[1], &pars) < 0) return qorcu_failure;

    if (pars.verbosity > 0) pars.print();

    // The run record gets the box, the grid and every field setting whatever
    // the mode; nblockdiv, nthreads and verbosity go to the mode unchanged.
    marchingtet_pars mtpars;
    bagoftriangles bag;
    mtpars.xyz_min = pars.xyz_min;
    mtpars.xyz_max = pars.xyz_max;
    mtpars.Nx = pars.Nx;
    mtpars.Ny = pars.Ny;
    mtpars.Nz = pars.Nz;
    mtpars.fpars.fractaliter = pars.fractaliter;
    mtpars.fpars.threshold = pars.threshold;
    mtpars.fpars.freezethresh = pars.freezethresh;
    mtpars.fpars.exponent = pars.exponent;
    mtpars.fpars.isjulia = pars.isjulia;
    mtpars.fpars.juliac = pars.juliac;

    switch (pars.operatingmode) {
    case 1:
        // A failed mesh writes no file: an existing one stays as it was.
        if (mt_mode_mesh(mtpars, &bag, pars.nblockdiv, pars.nthreads, pars.verbosity, pars.engine) != 1) return qorcu_failure;
        if (bag.save_stl(outfname.cstring) != qorcu_success) {
            printf("inputmain error: could not write %s\n", outfname.cstring);
            return qorcu_failure;
        }
        break;
    case 2: {
        const long count = mt_mode_count(mtpars, pars.nblockdiv, pars.nthreads, pars.verbosity, pars.engine);
        if (count < 0) return qorcu_failure;
        printf("triangle count = %ld\n", count);
        break;
    }
    case 3: {
        float area = 0.0f;
        if (mt_mode_area(mtpars, pars.nblockdiv, pars.nthreads, area, pars.engine) != 1) return qorcu_failure;
        printf("area = %1.5g\n", static_cast<double>(area));
        break;
    }
    default:
        // Any other mode runs nothing.
        break;
    }
    return qorcu_success;
}

namespace {

// The keys of the record, in the order they are looked up.
char const* const known_keys[] = {"xyz_min",     "xyz_max",   "Nx",           "Ny",    "Nz",        "nblockdiv",
                                  "nthreads",    "operatingmode", "verbosity", "isjulia", "juliac",  "exponent",
                                  "fractaliter", "threshold", "freezethresh", "scale", "engine"};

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
        printf("parse_input error: no parameter file given\n");
        return qorcu_failure;
    }
    int err = 0;
    switch (qor::readtextfile(fname, text, inputfile_maxbytes, &err)) {
    case qor::textread_ok:
        break;
    case qor::textread_cannot_open:
        printf("parse_input error: could not open %s for reading.\n", fname);
        return qorcu_failure;
    case qor::textread_not_text:
        printf("parse_input error: %s is not a text file (it holds a NUL byte)\n", fname);
        return qorcu_failure;
    case qor::textread_too_large:
        printf("parse_input error: %s is larger than %ld MB, too large for a parameter file\n", fname,
               inputfile_maxbytes / (1024 * 1024));
        return qorcu_failure;
    default:
        printf("parse_input error: could not read %s: %s\n", fname, std::strerror(err));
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

// Fills inforce with the entries in force of the n bytes at base: for every
// key of the record that occurs, its last line, in the order of known_keys.
// A key set more than once is reported on standard error, since an earlier
// line that no longer counts is easy to overlook in a long file. One pass,
// and no entry is kept for the lines that do not count. Returns 1, or -1
// after a message.
int settings_in_force(char const* fname, char const* base, int n, stringpars_t* inforce)
{
    constexpr int nkeys = sizeof(known_keys) / sizeof(known_keys[0]);
    struct span {
        int kb, ke, vb, ve;
        long count;
    } last[nkeys];
    int keylength[nkeys];
    for (int k = 0; k < nkeys; ++k) {
        last[k] = span{0, 0, 0, 0, 0};
        keylength[k] = static_cast<int>(std::strlen(known_keys[k]));
    }
    scan_settings(base, n, [&](int kb, int ke, int vb, int ve) {
        for (int k = 0; k < nkeys; ++k) {
            if (ke - kb == keylength[k] && std::memcmp(base + kb, known_keys[k], static_cast<size_t>(keylength[k])) == 0) {
                last[k] = span{kb, ke, vb, ve, last[k].count + 1};
                return;
            }
        }
    });
    inforce->reserve(0);
    bool ok = inforce->reserve(nkeys) == qor::qorarray_success;
    for (int k = 0; k < nkeys && ok; ++k) {
        if (last[k].count == 0) continue;
        ok = append_entry(inforce, base, last[k].kb, last[k].ke, last[k].vb, last[k].ve);
        if (ok && last[k].count > 1) {
            std::fprintf(stderr, "parse_input warning: %s is set %ld times; the last value (%s) is used\n",
                         known_keys[k], last[k].count, quoted((*inforce)[inforce->length - 1][1]).cstring);
        }
    }
    if (!ok) {
        printf("parse_input error: not enough memory for the settings of %s\n", fname);
        return qorcu_failure;
    }
    return qorcu_success;
}

// The engine by name; anything else gets a one-line message and leaves the
// field untouched. Returns 1, or -1 when the value was refused.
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
    printf("parse_input error: %s = %s is not one of cpu, gpu, gpu-percell\n", key.cstring, quoted(value).cstring);
    return qorcu_failure;
}

} // namespace

int parse_input(char const* fname, inputpars* pars)
{
    if (pars == nullptr) {
        printf("parse_input error: pars is NULL\n");
        return qorcu_failure;
    }
    qor::qorstring text;
    int start = 0;
    if (read_parameter_text(fname, &text, &start) != qorcu_success) return qorcu_failure;
    stringpars_t stringpars;
    if (settings_in_force(fname, text.cstring + start, text.length - start, &stringpars) != qorcu_success) {
        return qorcu_failure;
    }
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
    parsearch_float("exponent", &stringpars, &pars->exponent);
    if (parsearch_int("fractaliter", &stringpars, &pars->fractaliter) < 0) ok = 0;
    parsearch_float("threshold", &stringpars, &pars->threshold);
    parsearch_float("freezethresh", &stringpars, &pars->freezethresh);
    parsearch_float("scale", &stringpars, &pars->scale);
    if (parsearch_engine("engine", &stringpars, &pars->engine) < 0) ok = 0;

    return ok ? qorcu_success : qorcu_failure;
}

int load_inputfile(char const* fname, stringpars_t* stringpars)
{
    if (stringpars == nullptr) {
        printf("parse_input error: stringpars is NULL\n");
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
        printf("parse_input error: not enough memory for the settings of %s\n", fname);
        stringpars->reserve(0);
        return qorcu_failure;
    }
    return qorcu_success;
}

// Each lookup converts only the value of the last entry with its key: that
// is the value in force, and an overridden one is never judged.

void parsearch_float(qor::qorstring key, stringpars_t* stringpars, float* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    long i = last_entry(key, stringpars);
    if (i >= 0) *val = static_cast<float>((*stringpars)[i][1].strtonum());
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
        printf("parse_input error: %s = %s is outside the int range\n", key.cstring, quoted(value).cstring);
        return qorcu_failure;
    default:
        printf("parse_input error: %s = %s is not an integer\n", key.cstring, quoted(value).cstring);
        return qorcu_failure;
    }
}

void parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    long i = last_entry(key, stringpars);
    if (i >= 0) *val = !((*stringpars)[i][1].strtonum() == 0.0);
}

void parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    long i = last_entry(key, stringpars);
    if (i >= 0) *val = parse_as_cuvec3f((*stringpars)[i][1]);
}

// The tokens are those of splitalphanum, but only the first three are cut
// out: a value of millions of numbers costs one scan, not millions of
// strings.
cuvec3f parse_as_cuvec3f(qor::qorstring s)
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
    return cuvec3f(c[0], c[1], c[2]);
}

} // namespace fractallevelset
} // namespace qorcuda
