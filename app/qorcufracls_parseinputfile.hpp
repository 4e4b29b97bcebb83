// The parameter file: the settings record inputpars and the reader that
// fills it from "key = value" lines (and from --set overrides). The driver
// that runs a mode from it is qorcufracls_driver.hpp.
#ifndef QORCUFRACLS_PARSEINPUTFILE_HPP
#define QORCUFRACLS_PARSEINPUTFILE_HPP

#include <string>
#include <vector>

#include "cuvec3f.hpp"
#include "qorarray.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_modes.hpp"
#include "qorstring4_class.hpp"

namespace qorcuda {
namespace fractallevelset {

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

// Key/value pairs of the accepted lines of a parameter file, in file order.
typedef qor::qorarray<qor::qorarray<qor::qorstring> > stringpars_t;

// Fills pars from the named parameter file; fields whose key does not
// occur keep their values. Messages go to standard error, one line each.
// Warnings, and the run goes on: a key of the record set more than once, an
// unknown key (with the known key it probably means), a vector with fewer
// than three numbers, an operatingmode other than 1 to 3, xyz_min not below
// xyz_max along some axis. Returns 1, or -1 when the file cannot be read or
// a setting is refused (after a message).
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

// Replaces the contents of stringpars by the key/value pairs of the file:
// a UTF-8 byte-order mark skipped, lines ended by LF, CRLF or a lone CR,
// comments ("#" and "//" to the end of the line) cut off, split at the
// first "=", key and value stripped of surrounding whitespace. Lines
// without a key or without anything after "=" are skipped. Returns 1, or
// -1 after a one-line message when the list is null or the file cannot be
// opened or read, holds a NUL byte, or is larger than 16 MB.
int load_inputfile(char const* fname, stringpars_t* stringpars);

// Each lookup converts the value of the last entry whose key equals key
// (exactly, case included): the last occurrence wins, and earlier ones are
// not looked at. The field is untouched when the key does not occur.
// Floats are decimal numbers ("2", "-0.5", "1e-3") with surrounding
// blanks; anything else ("abc", "2.0x", "nan") gets a one-line message and
// leaves the field untouched. Returns 1, or -1 when it was refused.
int parsearch_float(qor::qorstring key, stringpars_t* stringpars, float* val);
// Integers are written as decimal digits with an optional sign and
// surrounding blanks, nothing else ("12.7", "1e3", "0x10" are refused).
// A refused value, or one outside the int range, gets a one-line message
// and leaves the field untouched. Returns 1, or -1 when it was refused.
int parsearch_int(qor::qorstring key, stringpars_t* stringpars, int* val);
// False only for a value that reads as the number 0; any non-numeric text
// counts as true.
void parsearch_bool(qor::qorstring key, stringpars_t* stringpars, bool* val);
// A vector with fewer than three numbers gets a warning on standard error.
void parsearch_cuvec3f(qor::qorstring key, stringpars_t* stringpars, cuvec3f* val);
// The engine by name (cpu, gpu, gpu-percell) from the last entry of the key;
// any other name gets a one-line message and leaves the field untouched.
// Returns 1, or -1 when the value was refused.
int parsearch_engine(const qor::qorstring& key, stringpars_t* stringpars, mt_engine* val);
// The field math by name (auto, angles), alike.
int parsearch_fieldmath(const qor::qorstring& key, stringpars_t* stringpars, field_math* val);

// The first three numeric tokens of the text as x, y, z; components
// without a token are 0. "(1,2,3)", "1,2,3" and "1 2 3" are the same.
cuvec3f parse_as_cuvec3f(qor::qorstring s);

} // namespace fractallevelset
} // namespace qorcuda

#endif
