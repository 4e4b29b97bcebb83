// The table of parameter keys that --help prints: each key with its type,
// its default and its values, at most 80 columns a line.
#include <cstdio>
#include <string>

#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

namespace {

// %g keeps six significant digits and drops trailing zeros, so (-1.5, 0, 2) gives "(-1.5,0,2)".
// Three such numbers with their punctuation stay well below the 96 bytes.
std::string vector_text(const cuvec3f& v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%g,%g,%g)", (double)v.x, (double)v.y, (double)v.z);
    return buf;
}

// Six digits also hide what widening a float adds: 0.1f is about 0.10000000149 as a double and
// still prints as "0.1".
std::string number_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

std::string settings_help_text()
{
    // A default-constructed record supplies the defaults, so a changed default in inputpars shows
    // up in the table without an edit here. Only the def column needs std::string, because its
    // texts are built at run time; the other columns point to literals.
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
        {"xyz_min", "vector", vector_text(d.xyz_min), "lower corner of the box, below xyz_max on every axis, within +-1e9"},
        {"xyz_max", "vector", vector_text(d.xyz_max), "upper corner of the box, within +-1e9"},
        {"Nx", "int", std::to_string(d.Nx), "grid cells along x, 0 or more (0: an empty grid)"},
        {"Ny", "int", std::to_string(d.Ny), "grid cells along y, 0 or more"},
        {"Nz", "int", std::to_string(d.Nz), "grid cells along z, 0 or more"},
        {"nblockdiv", "int", std::to_string(d.nblockdiv), "block divisor of the launch size, 1 or more"},
        {"nthreads", "int", std::to_string(d.nthreads), "GPU threads per block, 1 to 1024"},
        {"isjulia", "bool", std::to_string(d.isjulia ? 1 : 0), "Julia form of the field: 0, 1, true, false, yes, no, on, off"},
        {"juliac", "vector", vector_text(d.juliac), "Julia constant"},
        {"exponent", "float", number_text(d.exponent), "power of the iteration"},
        {"fractaliter", "int", std::to_string(d.fractaliter), "iteration steps, 0 or more (0: a sphere of radius threshold)"},
        {"threshold", "float", number_text(d.threshold), "the surface is where the orbit length equals it"},
        {"freezethresh", "float", number_text(d.freezethresh), "escape radius"},
        {"scale", "float", number_text(d.scale), "read and printed only"},
        {"outputformat", "name", "(not set)",
         "stl, stlbinary, ply, obj or 3mf (see Formats); not set: the extension of OUTPUT decides"},
        {"engine", "name", "(not set)",
         "cpu (the CPU engine), gpu (the slab engine) or gpu-percell (the per-cell kernels); not set: cpu on "
         "the host backend, gpu with a usable GPU"},
        {"fieldmath", "name", "auto",
         "auto (integer exponents 2 to 32 without angles, else angles) or angles (the angle form always)"},
    };
    // Rows of at most 80 columns: the values wrap at spaces, each further
    // line starting under the first.
    constexpr size_t width = 80, lead = 2 + 14 + 8 + 20;
    // The four terms of lead are the two-space indent and the three padded columns, 44 together,
    // which leaves 36 columns for the values. A change to a column width in the formats below must
    // be repeated in lead.
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "  %-14s%-8s%-20s%s\n", "key", "type", "default", "values");
    out += line;
    for (const auto& r : rows) {
        std::snprintf(line, sizeof line, "  %-14s%-8s%-20s", r.key, r.type, r.def.c_str());
        std::string row = line;
        const std::string values = r.values;
        size_t at = 0;
        // Each round takes one word up to the next space. After the last word at becomes
        // values.size() + 1, which ends the loop.
        while (at < values.size()) {
            size_t end = values.find(' ', at);
            if (end == std::string::npos) end = values.size();
            const std::string word = values.substr(at, end - at);
            // The 1 counts the joining space: at 74 columns a word of five letters still fits
            // (80), one of six wraps. A row no longer than lead holds no word yet, so its first
            // word is placed even if it is too wide, and no blank row comes out.
            if (row.size() > lead && row.size() + 1 + word.size() > width) {
                out += row + "\n";
                row.assign(lead, ' ');
            }
            row += (row.size() > lead ? " " : "") + word;
            at = end + 1;
        }
        // The loop emits a row only when it wraps, so the last or only row is added here.
        out += row + "\n";
    }
    return out;
}

} // namespace qorcuda::fractallevelset
