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
#include "mesh_io/mesh_formats.hpp"
#include "qorstring4_convenience1.hpp"
#include "qorstring4_portability.hpp"
#include "settings/key_suggestion.hpp"
#include "settings/parameter_text.hpp"
#include "settings/strict_values.hpp"

namespace qorcuda::fractallevelset {

using namespace settings_internal;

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

// Shorthand for the quoted text's bytes in a printf argument list.
struct shown {
    explicit shown(const qor::qorstring& v) : text(quoted_value(v)) {}
    explicit shown(char const* v) : text(quoted_value(qor::qorstring(v != nullptr ? v : ""))) {}
    char const* c_str() const { return text.cstring; }
    qor::qorstring text;
};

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

// Refuses the value of an entry: one line naming key, value, the reason
// and, when the entry carries its third text, where the line came from.
void refuse_entry(const qor::qorstring& key, const qor::qorarray<qor::qorstring>& entry, char const* why)
{
    const shown value(entry[1]);
    if (entry.size() >= 3) {
        std::fprintf(stderr, "parse_input error: %s = %s %s (%s)\n", key.cstring, value.c_str(), why, entry[2].cstring);
    } else {
        std::fprintf(stderr, "parse_input error: %s = %s %s\n", key.cstring, value.c_str(), why);
    }
}

// Lines that are not settings are named up to this many times each run;
// then one line counts the rest.
constexpr long other_lines_named = 10;

// Refuses the lines of a parameter file that are no settings, one message
// each, naming the line's text and number.
class other_lines {
public:
    explicit other_lines(char const* fname) : file_(qor::escapecontrols(qor::qorstring(fname))) {}

    void refuse(char const* t, int b, int e, long line)
    {
        if (++count_ > other_lines_named) return;
        std::string text(t + b, static_cast<size_t>(e - b));
        std::fprintf(stderr, "parse_input error: %s is not a KEY = VALUE setting (%s line %ld)\n",
                     shown(text.c_str()).c_str(), file_.cstring, line);
    }

    // After the last line: true when every line was a setting.
    bool finish() const
    {
        if (count_ > other_lines_named) {
            std::fprintf(stderr, "parse_input error: %ld more lines are not KEY = VALUE settings\n",
                         count_ - other_lines_named);
        }
        return count_ == 0;
    }

    // The place of a line of this file as messages name it.
    std::string where(long line) const { return std::string(file_.cstring) + " line " + std::to_string(line); }

private:
    qor::qorstring file_;
    long count_ = 0;
};

// Appends the key/value pair at base to a list with room for it, and the
// place it came from when where is given. Fresh strings sized at once: an
// entry costs three or four small allocations.
bool append_entry(stringpars_t* list, char const* base, int kb, int ke, int vb, int ve, char const* where = nullptr)
{
    if (list->length >= list->capacity) return false;
    const int texts = where != nullptr ? 3 : 2;
    qor::qorarray<qor::qorstring>& entry = (*list)[list->length];
    entry.reserve(0);
    entry.data = new (std::nothrow) qor::qorstring[texts];
    if (entry.data == nullptr) return false;
    entry.capacity = texts;
    entry.length = texts;
    if (entry[0].resize(ke - kb) != qor::qorstring_success || entry[1].resize(ve - vb) != qor::qorstring_success) {
        return false;
    }
    std::memcpy(entry[0].cstring, base + kb, static_cast<size_t>(ke - kb));
    std::memcpy(entry[1].cstring, base + vb, static_cast<size_t>(ve - vb));
    if (where != nullptr) {
        entry[2] = where;
        if (entry[2].length != static_cast<int>(std::strlen(where))) return false;
    }
    ++list->length;
    return true;
}

// One text that settings come from: the parameter file, or one --set.
struct settings_source {
    char const* base;
    int n;
    bool is_override;
};

// Unknown keys are named once each; a file full of them gets this many
// lines and then one count.
constexpr int unknown_keys_named = 10;

// Fills inforce with the entries in force: for every key of the record that
// occurs, its last line, in the order of known_keys; an entry from the
// file has the place of its line as third text ("p.inp line 3"). The
// sources are read in order, so a --set wins over the file. A key the file
// sets more than once is reported on standard error, since an earlier line
// that no longer counts is easy to overlook in a long file; a --set is
// meant to win and draws no warning. Unknown keys are reported with the
// nearest known key. A line of the file that is no setting, and a --set
// that is not exactly one KEY=VALUE setting, are refused with a message
// and leave *all_settings false; the other lines still count, so that every
// refused value can be reported in the same run. One pass, and no entry is
// kept for the lines that do not count. Returns 1, or -1 after a message
// when memory runs out.
int settings_in_force(char const* fname, const std::vector<settings_source>& sources, stringpars_t* inforce,
                      bool* all_settings)
{
    constexpr int nkeys = sizeof(known_keys) / sizeof(known_keys[0]);
    struct span {
        char const* base;
        int kb, ke, vb, ve;
        long count;  // lines of the file
        long line;   // of the file; 0 for a --set
    } last[nkeys];
    int keylength[nkeys];
    for (int k = 0; k < nkeys; ++k) {
        last[k] = span{nullptr, 0, 0, 0, 0, 0, 0};
        keylength[k] = static_cast<int>(std::strlen(known_keys[k]));
    }
    other_lines others(fname != nullptr ? fname : "");
    std::set<std::string> unknown;
    bool ok = true;
    for (const settings_source& src : sources) {
        char const* base = src.base;
        int settings = 0;
        auto setting = [&](int kb, int ke, int vb, int ve, long line) {
            ++settings;
            for (int k = 0; k < nkeys; ++k) {
                if (ke - kb == keylength[k] &&
                    std::memcmp(base + kb, known_keys[k], static_cast<size_t>(keylength[k])) == 0) {
                    last[k] = span{base, kb, ke, vb, ve, last[k].count + (src.is_override ? 0 : 1),
                                   src.is_override ? 0 : line};
                    return;
                }
            }
            std::string key(base + kb, static_cast<size_t>(ke - kb));
            if (!unknown.insert(key).second || unknown.size() > unknown_keys_named) return;
            if (char const* guess = nearest_key(base + kb, ke - kb, known_keys, int(sizeof known_keys / sizeof known_keys[0]))) {
                std::fprintf(stderr, "parse_input warning: unknown key %s (did you mean %s?)\n", shown(key.c_str()).c_str(),
                             guess);
            } else {
                std::fprintf(stderr, "parse_input warning: unknown key %s\n", shown(key.c_str()).c_str());
            }
        };
        if (!src.is_override) {
            scan_settings(base, src.n, setting,
                          [&](int b, int e, long line) { others.refuse(base, b, e, line); });
            continue;
        }
        if (std::memchr(base, '\n', static_cast<size_t>(src.n)) != nullptr ||
            std::memchr(base, '\r', static_cast<size_t>(src.n)) != nullptr) {
            settings = 2;  // a line end would make it several lines
        } else {
            scan_settings(base, src.n, setting, [&](int, int, long) { settings = 2; });
        }
        if (settings != 1) {
            std::fprintf(stderr, "parse_input error: --set %s is not one KEY=VALUE setting\n",
                         shown(std::string(base, static_cast<size_t>(src.n)).c_str()).c_str());
            ok = false;
        }
    }
    if (unknown.size() > unknown_keys_named) {
        std::fprintf(stderr, "parse_input warning: %zu more unknown keys\n", unknown.size() - unknown_keys_named);
    }
    if (!others.finish()) ok = false;
    *all_settings = ok;
    inforce->reserve(0);
    bool stored = inforce->reserve(nkeys) == qor::qorarray_success;
    for (int k = 0; k < nkeys && stored; ++k) {
        if (last[k].base == nullptr) continue;
        // An override is one setting the user typed; its key and value say
        // which, and it carries no place.
        const std::string where = last[k].line > 0 ? others.where(last[k].line) : std::string();
        stored = append_entry(inforce, last[k].base, last[k].kb, last[k].ke, last[k].vb, last[k].ve,
                              last[k].line > 0 ? where.c_str() : nullptr);
        if (stored && last[k].count > 1) {
            std::fprintf(stderr, "parse_input warning: %s is set %ld times; the last value (%s) is used\n",
                         known_keys[k], last[k].count, shown((*inforce)[inforce->length - 1][1]).c_str());
        }
    }
    if (!stored) {
        std::fprintf(stderr, "parse_input error: not enough memory for the settings of %s\n",
                     fname != nullptr ? qor::escapecontrols(qor::qorstring(fname)).cstring : "the command line");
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

qor::qorstring quoted_value(const qor::qorstring& v)
{
    if (v.length <= quoted_value_max) return qor::escapecontrols(v);
    // The cut moves back to the start of a UTF-8 character, so the shown
    // text ends with a whole one.
    int cut = quoted_value_max;
    for (int k = 0; k < 3 && (static_cast<unsigned char>(v.cstring[cut]) & 0xC0) == 0x80; ++k) --cut;
    return qor::escapecontrols(v.substring(0, cut)) + "...";
}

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
    refuse_entry(key, (*stringpars)[i], "is not one of cpu, gpu, gpu-percell");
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
    refuse_entry(key, (*stringpars)[i], "is not one of auto, angles");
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
    bool all_settings = true;
    if (settings_in_force(fname, sources, &stringpars, &all_settings) != qorcu_success) return qorcu_failure;
    sources.clear();
    text.clear();

    // Every key is looked up, so all refused values are reported at once.
    int ok = all_settings ? 1 : 0;
    if (parsearch_cuvec3f("xyz_min", &stringpars, &pars->xyz_min, box_coordinate_max) < 0) ok = 0;
    if (parsearch_cuvec3f("xyz_max", &stringpars, &pars->xyz_max, box_coordinate_max) < 0) ok = 0;
    if (parsearch_int("Nx", &stringpars, &pars->Nx) < 0) ok = 0;
    if (parsearch_int("Ny", &stringpars, &pars->Ny) < 0) ok = 0;
    if (parsearch_int("Nz", &stringpars, &pars->Nz) < 0) ok = 0;
    if (parsearch_int("nblockdiv", &stringpars, &pars->nblockdiv) < 0) ok = 0;
    if (parsearch_int("nthreads", &stringpars, &pars->nthreads) < 0) ok = 0;
    if (parsearch_int("operatingmode", &stringpars, &pars->operatingmode) < 0) ok = 0;
    if (parsearch_int("verbosity", &stringpars, &pars->verbosity) < 0) ok = 0;
    if (parsearch_bool("isjulia", &stringpars, &pars->isjulia) < 0) ok = 0;
    if (parsearch_cuvec3f("juliac", &stringpars, &pars->juliac) < 0) ok = 0;
    if (parsearch_float("exponent", &stringpars, &pars->exponent) < 0) ok = 0;
    if (parsearch_int("fractaliter", &stringpars, &pars->fractaliter, 0) < 0) ok = 0;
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

    // Counted first, so the list is allocated once; the lines that are no
    // settings are refused on the way.
    long count = 0;
    other_lines others(fname);
    scan_settings(base, n, [&](int, int, int, int, long) { ++count; },
                  [&](int b, int e, long line) { others.refuse(base, b, e, line); });
    if (!others.finish()) return qorcu_failure;
    if (count == 0) return qorcu_success;
    bool complete = stringpars->reserve(count) == qor::qorarray_success;
    if (complete) {
        scan_settings(
            base, n,
            [&](int kb, int ke, int vb, int ve, long) {
                if (complete) complete = append_entry(stringpars, base, kb, ke, vb, ve);
            },
            [](int, int, long) {});
    }
    if (!complete) {
        std::fprintf(stderr, "parse_input error: not enough memory for the settings of %s\n",
                     qor::escapecontrols(qor::qorstring(fname)).cstring);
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
    switch (strict_float(value.cstring, value.length, val)) {
    case numparse::ok:
        return qorcu_success;
    case numparse::out_of_range:
        refuse_entry(key, (*stringpars)[i], "is outside the float range");
        return qorcu_failure;
    default:
        refuse_entry(key, (*stringpars)[i], "is not a number");
        return qorcu_failure;
    }
}

int parsearch_int(qor::qorstring key, stringpars_t* stringpars, int* val, int lowest)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    int v = 0;
    switch (strict_int((*stringpars)[i][1], &v)) {
    case numparse::ok:
        break;
    case numparse::out_of_range:
        refuse_entry(key, (*stringpars)[i], "is outside the int range");
        return qorcu_failure;
    default:
        refuse_entry(key, (*stringpars)[i], "is not an integer");
        return qorcu_failure;
    }
    if (v < lowest) {
        const std::string why = "is outside the allowed range " + std::to_string(lowest) + " to " + std::to_string(INT_MAX);
        refuse_entry(key, (*stringpars)[i], why.c_str());
        return qorcu_failure;
    }
    *val = v;
    return qorcu_success;
}

int parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    const qor::qorstring& value = (*stringpars)[i][1];
    const struct {
        char const* word;
        bool value;
    } words[] = {{"0", false},  {"1", true}, {"false", false}, {"true", true},
                 {"no", false}, {"yes", true}, {"off", false},  {"on", true}};
    for (const auto& w : words) {
        const size_t n = std::strlen(w.word);
        if (static_cast<size_t>(value.length) != n) continue;
        size_t k = 0;
        while (k < n && std::tolower(static_cast<unsigned char>(value.cstring[k])) == w.word[k]) ++k;
        if (k == n) {
            *val = w.value;
            return qorcu_success;
        }
    }
    refuse_entry(key, (*stringpars)[i], "is not one of 0, 1, true, false, yes, no, on, off");
    return qorcu_failure;
}

int parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val, float bound)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    long i = last_entry(key, stringpars);
    if (i < 0) return qorcu_success;
    cuvec3f v;
    switch (strict_vector((*stringpars)[i][1], &v)) {
    case numparse::ok:
        break;
    case numparse::out_of_range:
        refuse_entry(key, (*stringpars)[i], "has a component outside the float range");
        return qorcu_failure;
    default:
        refuse_entry(key, (*stringpars)[i], "is not a vector of three numbers");
        return qorcu_failure;
    }
    if (!(std::fabs(v.x) <= bound && std::fabs(v.y) <= bound && std::fabs(v.z) <= bound)) {
        char why[96];
        std::snprintf(why, sizeof why, "has a component outside the allowed range %g to %g", -(double)bound,
                      (double)bound);
        refuse_entry(key, (*stringpars)[i], why);
        return qorcu_failure;
    }
    *val = v;
    return qorcu_success;
}

namespace {

// The tokens are those of splitalphanum, but only the first three are cut
// out: a value of millions of numbers costs one scan, not millions of
// strings.
cuvec3f vector_components(const qor::qorstring& s)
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

} // namespace

cuvec3f parse_as_cuvec3f(qor::qorstring s) { return vector_components(s); }

} // namespace qorcuda::fractallevelset
