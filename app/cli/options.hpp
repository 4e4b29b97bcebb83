// The command line: options before or after the positional arguments
// PARAMETERFILE [OUTPUT], read into a plain record. Nothing here runs
// anything or knows the parameter keys; the driver turns the record into
// the settings of a run.
#ifndef QORCUFRACLS_CLI_HPP
#define QORCUFRACLS_CLI_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "cli/progress_line.hpp"

namespace qorcuda::fractallevelset {

// The output formats --format accepts; "none" meshes and writes no file.
extern const char* const output_format_names[6];

struct cli_options {
    std::string parameterfile;        // empty: none given
    std::string output;               // OUTPUT or --output; empty: none given
    std::vector<std::string> sets;    // --set KEY=VALUE, in command-line order
    std::string format;               // --format; empty: none given
    std::string engine;               // --engine; empty: none given (the engine key or the backend decides)
    std::string field_math;           // --field-math; empty: none given (the fieldmath key decides)
    int threads = 0;                  // --threads; 0: every CPU of the affinity mask
    bool quiet = false;               // --quiet
    progress_mode progress = progress_mode::automatic;  // --progress, --no-progress; automatic: neither
    std::string preview;              // --preview FILE; empty: no picture
    int preview_width = 1024;         // --preview-size WxH
    int preview_height = 1024;
    bool sweep = false;               // --sweep given: the run is an area sweep
    std::string sweep_list;           // --sweep LIST, as typed
    std::string sweep_range;          // --sweep-range a..b; empty: none given
    std::string sweep_format;         // --sweep-format; empty: none given
    std::string plot;                 // --plot FILE; empty: none
    long long min_piece = 0;          // --min-piece N; 0: none given (keeps every piece)
    long long largest = 0;            // --largest K; 0: none given
    double size_mm = 0;               // --size MM; 0: none given (coordinates as meshed)
    bool simplify = false;            // --simplify, --triangles or --max-error given
    double simplify_keep = 1;         // --simplify F
    long long simplify_triangles = 0; // --triangles N; 0: none given
    double max_error = 0;             // --max-error E, in cell sizes; 0: none given
    std::vector<std::string> ignored; // positional arguments after OUTPUT
};

enum class cli_action {
    run,      // the options are in the record
    help,     // print the help text and end with status 0
    version,  // print the version and end with status 0
    fail      // print the message, then the short usage, and end with status 1
};

// Texts of the help the caller writes: what follows the options (modes,
// keys, formats, exit statuses) and the descriptions of the sweep options.
struct cli_help_texts {
    std::string details;
    std::string sweep_list;
    std::string sweep_range;
    std::string sweep_format;
    std::string plot;
};

// Reads argv. On help, *text receives the whole help: the usage and the
// options, then `help.details`. On failure, *text is a one-line reason
// without line end.
cli_action parse_command_line(int argc, char** argv, const cli_help_texts& help, cli_options* opt,
                              std::string* text);

// The two lines printed when the command line cannot be used.
std::string cli_short_usage();

// The width --help keeps to.
extern const size_t cli_help_width;

// The text in lines of at most `width` characters (a longer word stands
// alone), broken at spaces, each line ending in a line end.
std::string cli_wrapped(const std::string& text, size_t width);

} // namespace qorcuda::fractallevelset

#endif
