// The parameter file: the settings record inputpars and the reader that
// fills it from "key = value" lines (and from --set overrides). The driver
// that runs a mode from it is cli/driver.hpp.
#ifndef QORCUFRACLS_PARSEINPUTFILE_HPP
#define QORCUFRACLS_PARSEINPUTFILE_HPP

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

#include "cuvec3f.hpp"
#include "qorarray.hpp"
#include "qorcu_platform.hpp"
#include "front/modes.hpp"
#include "qorstring4_class.hpp"

namespace qorcuda::fractallevelset {

// Every setting of one run. The parameter-file key of a field is the
// field's name.
class inputpars {
public:
    cuvec3f xyz_min;     // lower corner of the sampled box
    cuvec3f xyz_max;     // upper corner of the box
    int Nx;              // grid cells along x, y, z
    int Ny;
    int Nz;
    int nblockdiv;       // block divisor of the launch size
    int nthreads;        // GPU threads per block
    bool isjulia;        // Julia form of the fractal field
    cuvec3f juliac;      // Julia constant
    float exponent;      // power of the fractal iteration
    int fractaliter;     // iterations of the fractal field
    float threshold;     // threshold of the fractal field
    float freezethresh;  // freeze threshold of the fractal field
    float scale;         // read and printed only
    int operatingmode;   // 1 mesh to STL, 2 count triangles, 3 measure area
    int verbosity;       // > 0: print the record before the run
    int outputformat;    // mesh file format: -1 chosen by the output path's extension, else a mesh_format
    mt_engine engine;    // key `engine`: cpu, gpu (the slab engine) or gpu-percell (the kernels)
    field_math fieldmath;  // key `fieldmath`: auto (angle-free for integer exponents) or angles

    // The defaults describe the standard Mandelbrot-form bulb of power 8,
    // so a parameter file that sets nothing still runs.
    QORCU_HD inputpars()
        : xyz_min(-1.2f, -1.2f, -1.2f),
          xyz_max(1.2f, 1.2f, 1.2f),
          Nx(32),
          Ny(32),
          Nz(32),
          nblockdiv(32),
          nthreads(256),
          isjulia(false),
          juliac(0.0f, 0.0f, 0.0f),
          exponent(8.0f),
          fractaliter(64),
          threshold(2.0f),
          freezethresh(10.0f),
          scale(1.0f),
          operatingmode(1),
          verbosity(0),
          outputformat(-1),
          engine(mt_engine::automatic),
          fieldmath(field_math::automatic)
    {
    }

    // Prints the record on standard output, one field per line.
    void print() const;
};

// The largest magnitude of a box coordinate (xyz_min, xyz_max). The grid is
// computed in float: a cell edge is the extent divided by the count, so
// within +-1e9 an edge is at most 2e9, and the squared length of a
// triangle's cross product (at most 12 * (2e9)^4 = 1.9e38, below FLT_MAX =
// 3.4e38) stays finite: every corner, vertex, normal and area of the mesh
// is a finite float even for a box of one cell. Near 1.7e38 the extent
// itself overflows, and grid planes and vertices become infinite or NaN.
constexpr float box_coordinate_max = 1e9f;

// Fills pars from the named parameter file; fields whose key does not
// occur keep their values. Messages go to standard error, one line each;
// the refusals name the key, the value and, for a line of the file, its
// place ("(p.inp line 3)"). Warnings, and the run goes on: a key of the
// record set more than once, an unknown key (with the known key it probably
// means), an operatingmode other than 1 to 3, xyz_min not below xyz_max
// along some axis. Refused, and -1 is returned after every refusal has been
// reported: a file that cannot be read, a line that is not blank, a comment
// or KEY = VALUE (both sides non-empty), and a value its key does not take:
// ints, floats and vectors as their lookups below read them, isjulia as one
// of 0, 1, true, false, yes, no, on, off (any case), fractaliter 0 or more,
// xyz_min and xyz_max with no coordinate beyond box_coordinate_max, and the
// names of outputformat and engine. Returns 1 otherwise.
int parse_input(char const* fname, inputpars* pars);

// parse_input, then the overrides: each "KEY=VALUE" is read as one more
// line of the file, parsed and checked as such, and wins over the file's
// lines without a repeated-key warning. An override that is not exactly one
// setting is refused. fname may be null: then only the overrides are read
// and every other field keeps its value.
int parse_settings(char const* fname, const std::vector<std::string>& overrides, inputpars* pars);

// Lines describing every key: name, type, its default in a record built by
// inputpars(), and the values it takes. For --help.
std::string settings_help_text();

// Text from a parameter file as messages quote it: control characters
// escaped (qor::escapecontrols), and cut after 80 bytes at the start of a
// character, "..." marking the cut, so a runaway line still gives a
// one-line message of sensible length.
qor::qorstring quoted_value(const qor::qorstring& v);

// Token list of a parameter file. Each entry is a key and its value, and in
// the list parse_input builds, for a line of the file, a third text: the
// place of the line ("p.inp line 3"), which the lookups name when they
// refuse its value.
typedef qor::qorarray<qor::qorarray<qor::qorstring> > stringpars_t;

// Replaces the contents of stringpars by the key/value pairs of the file:
// a UTF-8 byte-order mark skipped, lines ended by LF, CRLF or a lone CR,
// comments ("#" and "//" to the end of the line) cut off, split at the
// first "=", key and value stripped of surrounding whitespace. Blank and
// comment lines are skipped. Returns 1, or -1 after a one-line message when
// the list is null or the file cannot be opened or read, holds a NUL byte,
// or is larger than 16 MB, and after one message a line (the first ten
// named, the rest counted) when lines are neither blank nor a setting with
// a non-empty key and value; the list is then empty.
int load_inputfile(char const* fname, stringpars_t* stringpars);

// Each lookup converts the value of the last entry whose key equals key
// (exactly, case included): the last occurrence wins, and earlier ones are
// not looked at. The field is untouched when the key does not occur, and
// when the value is refused: then one line names key and value (and the
// entry's place, when it carries one), and the lookup returns -1, else 1.
//
// Floats are decimal numbers ("2", "-0.5", "1e-3") with surrounding blanks
// that round to a finite float; words ("abc", "2.0x", "nan", "inf"), hex
// and values such as "1e39" are refused.
int parsearch_float(qor::qorstring key, stringpars_t* stringpars, float* val);
// Integers are written as decimal digits with an optional sign and
// surrounding blanks, nothing else ("12.7", "1e3", "0x10" are refused), in
// the int range and not below lowest.
int parsearch_int(qor::qorstring key, stringpars_t* stringpars, int* val, int lowest = INT_MIN);
// 0, 1, true, false, yes, no, on or off, letters in any case.
int parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val);
// Exactly three floats, as parsearch_float reads them, separated by a comma
// or blanks and optionally in parentheses: "(1,2,3)", "1, 2, 3", "1 2 3".
// No component may exceed bound in magnitude.
int parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val, float bound = FLT_MAX);
// The engine by name (cpu, gpu, gpu-percell) from the last entry of the key.
int parsearch_engine(const qor::qorstring& key, stringpars_t* stringpars, mt_engine* val);
// The field math by name (auto, angles), alike.
int parsearch_fieldmath(const qor::qorstring& key, stringpars_t* stringpars, field_math* val);

// The first three numeric tokens of the text as x, y, z; components
// without a token are 0. "(1,2,3)", "1,2,3" and "1 2 3" are the same. A
// lenient reading for callers that want one; the parameter reader takes
// vectors by parsearch_cuvec3f's stricter rule.
cuvec3f parse_as_cuvec3f(qor::qorstring s);

} // namespace qorcuda::fractallevelset

#endif
