// Command-line parsing with CLI11. This file includes no header of the
// GPU library (the progress header it sees is plain C++), so it compiles
// as plain C++ on either backend.
#include "cli/options.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace qorcuda::fractallevelset {

// Turns argv into a cli_options record and returns a cli_action that tells the caller what to do
// next. parse_command_line declares the options to CLI11, lets it parse, then makes the checks
// that depend on several options or need their own wording. Values with a stricter form than CLI11
// checks here, such as the picture size and the shaping numbers, are first held as text and
// converted by the parse helpers, which leave their output untouched on failure. cli_wrapped folds
// the help's text, directly for the program description and through wrapping_formatter for the
// options.
const char* const output_format_names[6] = {"stl", "stlbinary", "ply", "obj", "3mf", "none"};

// The extern declaration in options.hpp gives this constant external linkage; a namespace-scope
// const without one would be local to this file.
const size_t cli_help_width = 80;

// Fills lines greedily, word by word. With width 5, "aa bb cc" gives "aa bb\ncc\n": "aa bb" is
// exactly 5 long, and adding " cc" would make 8. Empty text gives an empty string, without a line
// end. Line ends already in the text are not seen as breaks and count as ordinary characters.
std::string cli_wrapped(const std::string& text, size_t width)
{
    std::string out;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 stands for the joining space. The test for an empty line lets an overlong word
        // stand alone without a blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        // Two spaces in a row yield an empty word: inside a line this keeps the extra space, while
        // at the start of a line it adds nothing, so leading spaces vanish.
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

std::string cli_short_usage()
{
    return "usage: qorcufracls [options] PARAMETERFILE [OUTPUT]\n"
           "try 'qorcufracls --help' for the options, the parameter keys and the formats\n";
}

namespace {

// "1024x768": two whole numbers of at most nine digits each (the picture
// checks the sides themselves). False for anything else.
bool parse_picture_size(const std::string& s, int* width, int* height)
{
    // Splits at the first 'x' only; in "800x600x2" the second half is "600x2", which the digit
    // test refuses.
    const size_t x = s.find('x');
    if (x == std::string::npos) return false;
    const std::string w = s.substr(0, x);
    const std::string h = s.substr(x + 1);
    // Digits only, because std::stoi would also take signs, leading blanks and trailing text. Nine
    // digits reach 999999999 at most, which fits a 32-bit int, so the conversions below cannot
    // throw.
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(w) || !digits(h)) return false;
    *width = std::stoi(w);
    *height = std::stoi(h);
    return true;
}

// A whole number of at most 18 digits, 0 or more. False for anything else.
bool parse_count(const std::string& s, long long* out)
{
    // Eighteen digits always fit a long long, whose limit is about 9.22e18, so std::stoll cannot
    // throw. Leading zeros count towards the 18.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stoll(s);
    return true;
}

// A length: a finite decimal number greater than 0. False for anything else.
bool parse_length(const std::string& s, double* out)
{
    // Keeps out forms that strtod accepts but a length must not have: leading blanks, "inf", "nan"
    // and hexadecimal numbers.
    if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The end test refuses text read only in part, such as "1.2.3" or "1e". "1e999" overflows to
    // infinity and fails isfinite; "0" and "-2" fail the comparison.
    if (end != s.c_str() + s.size() || !(v > 0) || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A description written as a phrase of another text, as a sentence.
std::string sentence(std::string s)
{
    // Only an ASCII lower-case first letter changes; text that starts with a dash, a digit or a
    // capital stays as it is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// Wraps each option's description to the help's width: CLI11 starts every
// line after a line end at the description column.
class wrapping_formatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* opt) const override
    {
        // With the column width of 26 set in parse_command_line this leaves 54 characters. The
        // subtraction is unsigned, so a column wider than the help would wrap around to a huge
        // width and turn the folding off.
        std::string d = cli_wrapped(CLI::Formatter::make_option_desc(opt), cli_help_width - get_column_width());
        if (!d.empty()) d.pop_back();  // CLI11 ends the entry itself
        return d;
    }
};

} // namespace

// The record is complete only when the result is run; after any other result it may be partly
// filled. The checks after parsing stop at the first problem, so their order decides which message
// the user sees.
cli_action parse_command_line(int argc, char** argv, const cli_help_texts& help, cli_options* opt,
                              std::string* text)
{
    *opt = cli_options();
    // Stays empty when the result is run or version.
    text->clear();

    // Folded here by hand, since wrapping_formatter treats only the descriptions of options.
    CLI::App app(cli_wrapped("Samples a 3-D escape-time fractal on a grid and meshes its zero level set with "
                             "marching tetrahedra; the parameter file chooses what to do with it (operatingmode).",
                             cli_help_width),
                 "qorcufracls");
    auto formatter = std::make_shared<wrapping_formatter>();
    formatter->column_width(26);
    app.formatter(formatter);
    // Extra positional arguments are ignored, as they always were; unknown
    // options are still refused below.
    app.allow_extras();
    app.set_help_flag("-h,--help", "Print this help and exit");
    bool version = false;
    app.add_flag("--version", version, "Print the version, the backend and the vector math, and exit");

    std::string positional_output;
    std::string option_output;
    app.add_option("PARAMETERFILE", opt->parameterfile,
                   "Lines of KEY = VALUE (see the keys below); optional when every setting that differs from "
                   "its default comes with --set")
        ->type_name("");
    // Positional arguments are filled in the order they are declared, so a lone one is the
    // parameter file even when --set supplies every setting; the mesh path then has to come with
    // --output.
    CLI::Option* out_pos =
        app.add_option("OUTPUT", positional_output, "Mesh file of operatingmode 1 (default ./output.stl)")->type_name("");
    // An option bound to a vector would otherwise take several values after one flag: in "--set
    // a=1 params.txt" it would swallow the parameter file. Each --set therefore takes one value,
    // and repeats append in order.
    app.add_option("-s,--set", opt->sets,
                   "Set KEY to VALUE after the parameter file is read, parsed and checked as a line of the file "
                   "would be; wins over the file's value (repeatable)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    CLI::Option* out_opt =
        app.add_option("-o,--output", option_output, "Mesh file of operatingmode 1, like OUTPUT")->type_name("PATH");
    // A name added to the array is accepted by the check at once, but the list in the description
    // below is written by hand and must be kept in step.
    std::vector<std::string> formats(std::begin(output_format_names), std::end(output_format_names));
    CLI::Option* format_opt = app.add_option("--format", opt->format,
                   "Format of the mesh file: stl, stlbinary, ply, obj, 3mf, none (mesh, write no file); wins over "
                   "the outputformat key, which wins over the output file's extension (.ply, .obj, .3mf, else stl)")
        ->type_name("NAME")
        ->check(CLI::IsMember(formats));
    app.add_option("--engine", opt->engine,
                   "Engine that meshes: cpu (the CPU engine), gpu (the slab engine) or gpu-percell (the per-cell "
                   "kernels); wins over the engine key. Default: cpu on the host backend, gpu with a usable GPU")
        ->type_name("NAME")
        ->check(CLI::IsMember(std::vector<std::string>{"cpu", "gpu", "gpu-percell"}));
    app.add_option("--field-math", opt->field_math,
                   "How the field's power step is computed: auto (without angles for an integer exponent from 2 "
                   "to 32, through the angles otherwise) or angles (always through the angles); wins over the "
                   "fieldmath key. Default: auto")
        ->type_name("NAME")
        ->check(CLI::IsMember(std::vector<std::string>{"auto", "angles"}));
    // The range starts at 1, so 0 in the record can only mean that the option was not given.
    app.add_option("-j,--threads", opt->threads, "Use at most N worker threads (default: every CPU this process may use)")
        ->type_name("N")
        ->check(CLI::Range(1, 65536));
    app.add_flag("-q,--quiet", opt->quiet,
                 "Only the results on standard output (no banner, no settings), no summary line, and no "
                 "progress line unless --progress asks for one (errors and warnings still appear)");
    bool progress = false;
    bool no_progress = false;
    CLI::Option* p = app.add_flag("--progress", progress,
                                  "Show the progress line (every mode and engine) even when standard error is "
                                  "not a terminal, and with --quiet");
    CLI::Option* np = app.add_flag("--no-progress", no_progress, "Never show the progress line");
    // CLI11 makes an exclusion mutual, so giving both flags fails in the parse, whichever comes
    // first.
    p->excludes(np);
    CLI::Option* preview_opt =
        app.add_option("--preview", opt->preview,
                       "Write a shaded picture of the surface to FILE, a PNG (the name ends in .png), rendered "
                       "while operatingmode 1 meshes; works with every --format, none included")
            ->type_name("FILE");
    std::string preview_size;
    CLI::Option* size_opt =
        app.add_option("--preview-size", preview_size, "Size of the preview picture in pixels (default 1024x1024)")
            ->type_name("WxH")
            ->needs(preview_opt);
    CLI::Option* sweep_opt = app.add_option("--sweep", opt->sweep_list, sentence(help.sweep_list))->type_name("LIST");
    CLI::Option* range_opt = app.add_option("--sweep-range", opt->sweep_range, sentence(help.sweep_range))
                                 ->type_name("a..b")
                                 ->needs(sweep_opt);
    CLI::Option* sweep_format_opt = app.add_option("--sweep-format", opt->sweep_format, sentence(help.sweep_format))
                                        ->type_name("NAME")
                                        ->needs(sweep_opt);
    CLI::Option* plot_opt =
        app.add_option("--plot", opt->plot, sentence(help.plot))->type_name("FILE")->needs(sweep_opt);
    // Kept as text so that the parse helpers set the accepted form and a refusal can quote what
    // was typed.
    std::string min_piece, largest, size_mm;
    CLI::Option* min_piece_opt =
        app.add_option("--min-piece", min_piece,
                       "Leave out of the mesh file every connected piece of fewer than N triangles (the dust); "
                       "every format")
            ->type_name("N");
    CLI::Option* largest_opt =
        app.add_option("--largest", largest, "Keep only the K largest connected pieces in the mesh file; every format")
            ->type_name("K");
    CLI::Option* size_mm_opt =
        app.add_option("--size", size_mm,
                       "Scale the mesh file so that the box's longest side is MM millimetres, the box's lower "
                       "corner at the origin; every format (3MF states millimetres)")
            ->type_name("MM");
    std::string simplify, triangles, max_error;
    CLI::Option* simplify_opt =
        app.add_option("--simplify", simplify,
                       "Simplify the mesh file to about the fraction F of its triangles (0 < F <= 1), while it is "
                       "made; every format")
            ->type_name("F");
    CLI::Option* triangles_opt =
        app.add_option("--triangles", triangles,
                       "Simplify the mesh file to about N triangles in all (the full count is counted first); "
                       "every format")
            ->type_name("N");
    CLI::Option* max_error_opt =
        app.add_option("--max-error", max_error,
                       "Keep the simplified surface within E cell sizes (a cell's longest side) of the full one; "
                       "alone, simplify as far as that allows")
            ->type_name("E");
    // Both set how many triangles to keep, so only one may be given; --max-error may go with
    // either or stand alone.
    simplify_opt->excludes(triangles_opt);
    // A sweep writes no mesh: the mesh file's options would do nothing.
    sweep_opt->excludes(out_pos)->excludes(out_opt)->excludes(format_opt)->excludes(preview_opt);
    app.footer(help.details);

    // CallForHelp derives from ParseError, so it must be caught first; in the other order --help
    // would end as a failure.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        *text = app.help();
        return cli_action::help;
    } catch (const CLI::ParseError& e) {
        *text = e.what();
        return cli_action::fail;
    }
    // Comes before the checks below, so --version needs no parameter file and even passes over
    // unknown options. A value CLI11 itself refuses, such as a bad --format, still fails first.
    if (version) return cli_action::version;

    for (const std::string& extra : app.remaining()) {
        // A lone "-" is not taken for an option and joins the ignored arguments.
        if (extra.size() > 1 && extra[0] == '-') {
            *text = "unknown option " + extra;
            return cli_action::fail;
        }
        opt->ignored.push_back(extra);
    }
    // Tests the counts because an empty string alone cannot tell an empty path from one not given;
    // the lines below rely on that, reading empty as not given.
    if ((out_pos->count() > 0 && positional_output.empty()) || (out_opt->count() > 0 && option_output.empty())) {
        *text = "the output path is empty";
        return cli_action::fail;
    }
    // Giving the same path both ways is accepted, but the comparison is by text: "a.stl" and
    // "./a.stl" count as two.
    if (!positional_output.empty() && !option_output.empty() && positional_output != option_output) {
        *text = "two output paths given: " + positional_output + " and --output " + option_output;
        return cli_action::fail;
    }
    opt->output = option_output.empty() ? positional_output : option_output;
    if (progress) opt->progress = progress_mode::on;
    if (no_progress) opt->progress = progress_mode::off;
    // An option given an empty value is a slip, not the option left out.
    for (const CLI::Option* o : {preview_opt, range_opt, sweep_format_opt, plot_opt}) {
        // An empty string in the record means not given, so without this an empty --preview would
        // silently write no picture.
        if (o->count() > 0 && o->as<std::string>().empty()) {
            *text = o->get_name() + ": the value is empty";
            return cli_action::fail;
        }
    }
    // Must be set before the loop over the shaping options, which reads it.
    opt->sweep = sweep_opt->count() > 0;
    if (size_opt->count() > 0 && !parse_picture_size(preview_size, &opt->preview_width, &opt->preview_height)) {
        *text = "--preview-size: " + preview_size + " is not WIDTHxHEIGHT (for example 800x600)";
        return cli_action::fail;
    }
    // Checked here rather than listed on --sweep, whose help line would
    // outgrow the page: a sweep writes no mesh file to shape.
    for (const CLI::Option* shaping :
         {min_piece_opt, largest_opt, size_mm_opt, simplify_opt, triangles_opt, max_error_opt}) {
        if (opt->sweep && shaping->count() > 0) {
            *text = "--sweep excludes " + shaping->get_name();
            return cli_action::fail;
        }
    }
    // The shaping options' values: each given one must read as its kind,
    // else one line names the option, the value and what it should be.
    struct shaping_value {
        const CLI::Option* option;
        const std::string& text;
        bool ok;
        const char* kind;
    };
    // Every conversion runs here, also for options not given: their text is empty, so the helper
    // fails and the record keeps its default. The lower and upper limits are tested after &&, once
    // the field holds the new value. "--largest 0" parses but fails the test for 1 or more, and
    // "--simplify 25" fails the limit of 1.
    const shaping_value values[] = {
        {min_piece_opt, min_piece, parse_count(min_piece, &opt->min_piece),
         "a number of triangles (a whole number, 0 or more)"},
        {largest_opt, largest, parse_count(largest, &opt->largest) && opt->largest >= 1,
         "a number of pieces (a whole number, 1 or more)"},
        {size_mm_opt, size_mm, parse_length(size_mm, &opt->size_mm), "a length in millimetres (a number greater than 0)"},
        {simplify_opt, simplify, parse_length(simplify, &opt->simplify_keep) && opt->simplify_keep <= 1,
         "a fraction of the triangles (a number greater than 0, at most 1)"},
        {triangles_opt, triangles, parse_count(triangles, &opt->simplify_triangles) && opt->simplify_triangles >= 1,
         "a number of triangles (a whole number, 1 or more)"},
        {max_error_opt, max_error, parse_length(max_error, &opt->max_error),
         "a distance in cell sizes (a number greater than 0)"},
    };
    // The count test passes over options not given, whose ok is false. With several bad values,
    // the first in table order is reported, not the first typed.
    for (const shaping_value& v : values) {
        if (v.option->count() > 0 && !v.ok) {
            *text = v.option->get_name() + ": " + v.text + " is not " + v.kind;
            return cli_action::fail;
        }
    }
    // With --max-error alone, simplify_keep stays at 1 and simplify_triangles at 0, so this flag
    // is what shows that simplification was asked for.
    opt->simplify = simplify_opt->count() > 0 || triangles_opt->count() > 0 || max_error_opt->count() > 0;
    if (opt->parameterfile.empty() && opt->sets.empty()) {
        *text = "no parameter file given (give one, or the settings with --set)";
        return cli_action::fail;
    }
    return cli_action::run;
}

} // namespace qorcuda::fractallevelset
