// The texts of --version and --help, each line at most 80 columns.
#include "cli/help_text.hpp"

#include "cli/options.hpp"
#include "cluster/cluster.hpp"
#include "field/row_field.hpp"
#include "qorcu_platform.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "sweep/sweep.hpp"

#ifndef QORCUFRACLS_VERSION
#error "QORCUFRACLS_VERSION must be defined by the build (the CMake project version)"
#endif

namespace qorcuda::fractallevelset {

// The elementary functions the field is computed with on the host: SLEEF's
// vector forms at the level this processor runs, the 3.5-ulp arccosine,
// arctangent and sine-cosine and the 1-ulp power.
std::string field_math_name()
{
    // The instruction level is asked for at each call, so the text names what this machine runs.
    // The verbosity-2 line in run_field_math embeds the same string, so a change of wording shows
    // there as well as in --version.
    return std::string("SLEEF ") + field_isa_name(field_isa_active()) + " (u35 angles, u10 power)";
}

// Every line carries its own newline, because the driver prints the text with fputs, which adds
// none.
std::string version_text()
{
    // QORCUFRACLS_VERSION must be a quoted string: it is joined to its neighbours as adjacent
    // literals, so a bare number would not compile.
    std::string v = "qorcufracls " QORCUFRACLS_VERSION "\n";
    // The choice rests on qorcu_backend_has_gpu alone; no device is looked for here, which is why
    // the cuda text itself covers the case of no usable GPU.
    v += qorcu_backend_has_gpu ? "backend: cuda (kernels on an NVIDIA GPU; the CPU when none is usable)\n"
                               : "backend: host (every CPU core)\n";
    v += std::string("vector math: ") + field_math_name() + "\n";
    // Fixed text that repeats the range named in run_field_math; keep the two in step. An exponent
    // of 8 falls under the first form, 2.5 under the second.
    v += "field math: angle-free for integer exponents from 2 to 32 (fieldmath = auto, the default), "
         "else the angles and the vector math\n";
    v += "processes: " + cluster_library() + "\n";
    return v;
}

// The driver builds this before it parses the command line, so it runs for every call with
// arguments, not just for --help.
std::string help_details()
{
    std::string h;
    // Broken by hand, since nothing wraps it later: a longer line here stays longer than 80
    // columns. The quoted result lines repeat the printf formats in run_mode.
    h += "Modes (key operatingmode):\n"
         "  1      mesh the level set and write it to OUTPUT (default ./output.stl)\n"
         "  2      count the triangles: prints \"triangle count = N\"\n"
         "  3      measure the area: prints \"area = A\"\n"
         "  other  nothing to do (a warning; exit status 0)\n"
         "\n"
         "Parameter keys: lines \"KEY = VALUE\" of PARAMETERFILE (\"#\" and \"//\" start\n"
         "comments), or --set KEY=VALUE. Without PARAMETERFILE every key not given with\n"
         "--set has the default shown:\n";
    // The text put in here has to end with a newline, or the vectors line would run on from the
    // last key.
    h += settings_help_text();
    // The order given is that of choose_format: --format ply with OUTPUT a.obj writes PLY. "none"
    // is handled apart, before a format name is looked up.
    h += "  vectors: three numbers, \"(x, y, z)\", \"x, y, z\" or \"x y z\";\n"
         "  ints: decimal digits; floats: decimal numbers\n"
         "\n"
         "Formats (--format NAME; without it the key outputformat; without that the\n"
         "extension of OUTPUT: \".ply\", \".obj\", \".3mf\" (any case) that format,\n"
         "anything else ASCII STL):\n"
         "  stl        ASCII STL, solid \"levelset\" (default)\n"
         "  stlbinary  binary STL (needs a regular file; at most 4294967295 facets)\n"
         "  ply        binary little-endian PLY, welded (shared vertices); collapsed\n"
         "             triangles are left out and counted (\"ply: N collapsed triangles\n"
         "             dropped\" at verbosity 1 or more)\n"
         "  obj        Wavefront OBJ text, welded as PLY: \"v x y z\" lines, then\n"
         "             \"f a b c\" lines (from 1)\n"
         "  3mf        3MF, the slicers' format: a zip archive, welded as PLY, in\n"
         "             millimetres (needs a regular file)\n"
         "             (obj and 3mf write each coordinate in the shortest text that\n"
         "             reads back as the same float)\n"
         "  none       mesh, but write no file (with --preview: the picture alone)\n"
         "Mesh file, every format: --min-piece N leaves out connected pieces of fewer\n"
         "than N triangles, --largest K keeps the K largest pieces (the summary line\n"
         "counts what was dropped), --size MM scales the box's longest side to MM\n"
         "millimetres with its lower corner at the origin (operatingmode 1 only).\n"
         "--simplify F, --triangles N, --max-error E simplify the mesh file while it is\n"
         "made (meshoptimizer); E is in cell sizes, a cell's longest side.\n"
         "\n"
         "Area sweep (--sweep LIST [--sweep-range a..b] [--sweep-format text|csv|json]\n"
         "[--plot FILE]): the box and the field come from the settings; the mode and the\n"
         "grid counts there are ignored.\n";
    // Running prose is wrapped by code, while the tables above keep their hand-set indents.
    h += cli_wrapped(sweep_help_meaning, cli_help_width);
    h += "\n";
    // The last sentence describes results_only in the driver; a sweep in text format without
    // --quiet still gets the banner.
    h += cli_wrapped("Output: results (the triangle count, the area, the sweep's table), the banner and the "
                     "verbosity print-out on standard output; errors, warnings, the progress line and the summary "
                     "line on standard error. With --quiet, and for a sweep in csv or json, standard output "
                     "carries the results alone.",
                     cli_help_width);
    // These are statuses of the process; inputmain itself returns 1 or -1. The signal row follows
    // on_interrupt, which exits with 128 + signo: SIGINT is 2, giving 130.
    h += "\n"
         "Exit status:\n"
         "  0      the run did its job, there was nothing to do, or --help or --version\n"
         "  1      a bad command line, a refused setting, a failed run or a failed write\n"
         "         (nothing is written)\n"
         "  128+N  stopped by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP (no file is\n"
         "         left half written)\n";
    return h;
}

} // namespace qorcuda::fractallevelset
