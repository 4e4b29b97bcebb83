#include "qorcufracls_parseinputfile.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

#include "qorcu_constants.hpp"
#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_meshformats.hpp"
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
    // Only when given: without it the output path's extension decides.
    if (outputformat >= 0) printf("\t outputformat = %s\n", mesh_format_name(static_cast<mesh_format>(outputformat)));
}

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
        if (mt_mode_mesh(mtpars, &bag, pars.nblockdiv, pars.nthreads, pars.verbosity) != 1) return qorcu_failure;
        if (bag.save_stl(outfname.cstring) != qorcu_success) {
            printf("inputmain error: could not write %s\n", outfname.cstring);
            return qorcu_failure;
        }
        break;
    case 2: {
        const long count = mt_mode_count(mtpars, pars.nblockdiv, pars.nthreads, pars.verbosity);
        if (count < 0) return qorcu_failure;
        printf("triangle count = %ld\n", count);
        break;
    }
    case 3: {
        float area = 0.0f;
        if (mt_mode_area(mtpars, pars.nblockdiv, pars.nthreads, area) != 1) return qorcu_failure;
        printf("area = %1.5g\n", static_cast<double>(area));
        break;
    }
    default:
        // Any other mode runs nothing.
        break;
    }
    return qorcu_success;
}

int parse_input(char const* fname, inputpars* pars)
{
    if (pars == nullptr) {
        printf("parse_input error: pars is NULL\n");
        return qorcu_failure;
    }
    stringpars_t stringpars;
    int res = load_inputfile(fname, &stringpars);
    if (res < 0) return res;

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
    for (long i = 0; i < stringpars.size(); ++i)
        if (stringpars[i].size() >= 2 && stringpars[i][0] == qor::qorstring("outputformat") &&
            !parse_outputformat_value(stringpars[i][1].cstring, &pars->outputformat))
            ok = 0;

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
    if (qor::readtextfile(fname, &text) != 1) {
        printf("parse_input error: could not open %s for reading.\n", fname != nullptr ? fname : "(null)");
        return qorcu_failure;
    }

    qor::qorarray<qor::qorstring> lines = text.splitlines();
    for (long i = 0; i < lines.size(); ++i) {
        qor::qorstring line = lines[i].splitfirst("#")[0];
        line = line.splitfirst("//")[0];
        if (line.size() == 0) continue;

        qor::qorarray<qor::qorstring> keyval = line.splitfirst("=");
        if (keyval[0].size() == 0 || keyval[1].size() == 0) continue;
        keyval[0] = keyval[0].stripwhitespace();
        keyval[1] = keyval[1].stripwhitespace();

        long n = stringpars->size();
        if (stringpars->resize_insert(n + 1) != qor::qorarray_success) continue;
        qor::qorarray<qor::qorstring>& entry = (*stringpars)[n];
        if (entry.reserve(2) != qor::qorarray_success) {
            stringpars->length = n;  // the new entry has no room: drop the line
            continue;
        }
        entry.length = 2;
        qor::buffer_cast_copy(entry.data, static_cast<qor::qorstring const*>(keyval.data), 2);
    }
    return qorcu_success;
}

namespace {

// Entries are always key/value pairs; anything shorter is passed over.
bool entry_has_key(const qor::qorarray<qor::qorstring>& entry, const qor::qorstring& key)
{
    return entry.size() >= 2 && entry[0] == key;
}

} // namespace

void parsearch_float(qor::qorstring key, stringpars_t* stringpars, float* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    for (long i = 0; i < stringpars->size(); ++i) {
        const qor::qorarray<qor::qorstring>& entry = (*stringpars)[i];
        if (entry_has_key(entry, key)) *val = static_cast<float>(entry[1].strtonum());
    }
}

int parsearch_int(qor::qorstring key, stringpars_t* stringpars, int* val)
{
    if (stringpars == nullptr || val == nullptr) return qorcu_success;
    int res = qorcu_success;
    for (long i = 0; i < stringpars->size(); ++i) {
        const qor::qorarray<qor::qorstring>& entry = (*stringpars)[i];
        if (!entry_has_key(entry, key)) continue;
        double d = entry[1].strtonum();
        if (std::isnan(d)) {
            printf("parse_input error: %s = %s is not an integer\n", key.cstring, entry[1].cstring);
            res = qorcu_failure;
            continue;
        }
        // Converting a double outside the int range is undefined: refuse it.
        double t = std::trunc(d);
        if (!(t >= static_cast<double>(INT_MIN) && t <= static_cast<double>(INT_MAX))) {
            printf("parse_input error: %s = %s is outside the int range\n", key.cstring, entry[1].cstring);
            res = qorcu_failure;
            continue;
        }
        *val = static_cast<int>(t);
    }
    return res;
}

void parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    for (long i = 0; i < stringpars->size(); ++i) {
        const qor::qorarray<qor::qorstring>& entry = (*stringpars)[i];
        if (entry_has_key(entry, key)) *val = !(entry[1].strtonum() == 0.0);
    }
}

void parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val)
{
    if (stringpars == nullptr || val == nullptr) return;
    for (long i = 0; i < stringpars->size(); ++i) {
        const qor::qorarray<qor::qorstring>& entry = (*stringpars)[i];
        if (entry_has_key(entry, key)) *val = parse_as_cuvec3f(entry[1]);
    }
}

cuvec3f parse_as_cuvec3f(qor::qorstring s)
{
    cuvec3f v(0.0f, 0.0f, 0.0f);
    qor::qorarray<qor::qorstring> tokens = s.splitalphanum();
    if (tokens.size() > 0) v.x = static_cast<float>(tokens[0].strtonum());
    if (tokens.size() > 1) v.y = static_cast<float>(tokens[1].strtonum());
    if (tokens.size() > 2) v.z = static_cast<float>(tokens[2].strtonum());
    return v;
}

} // namespace fractallevelset
} // namespace qorcuda
