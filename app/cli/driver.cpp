// The driver: the command line read, the outputs checked against each
// other and the parameter file, the settings read, one mode run.
#include "cli/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "cli/help_text.hpp"
#include "cli/job_checks.hpp"
#include "cli/mode_runs.hpp"
#include "cli/options.hpp"
#include "cli/output_paths.hpp"
#include "cli/sweep_command.hpp"
#include "cluster/cluster.hpp"
#include "mesh_io/output_file.hpp"
#include "mesh_io/mesh_scale.hpp"
#include "qorcu_constants.hpp"
#include "qorcu_cpupool.hpp"
#include "sweep/sweep.hpp"

namespace qorcuda::fractallevelset {

namespace {

const char program_banner[] = "QOR Cuda Fractal Levelset Tests.\n";

// Does standard output carry the results alone? With --quiet, and for a
// sweep whose table is a CSV or JSON document, so that a script can parse
// it: no banner, no settings, no engine lines.
bool results_only(const cli_options& opt)
{
    return opt.quiet || (opt.sweep && (opt.sweep_format == "csv" || opt.sweep_format == "json"));
}

// With "-" (or "/dev/stdout") as OUTPUT the mesh alone goes to standard
// output: the program's own lines move to standard error, and the mesh
// sink writes to the descriptor standard output had. Returns that
// descriptor, or -1 when standard output stays as it is.
int give_standard_output_to_the_mesh(const cli_options& opt)
{
    // Only ASCII STL streams; a binary format refuses "-" with its line.
    if (opt.sweep || !(opt.format.empty() || opt.format == "stl") || opt.output.empty() ||
        !names_standard_output(opt.output))
        return -1;
    std::fflush(stdout);
    const int mesh_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (mesh_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
    outputfile::set_standard_output(mesh_fd);
    return mesh_fd;
}

} // namespace

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc < 2) {
        std::fputs(program_banner, stdout);
        std::fputs(cli_short_usage().c_str(), stderr);
        return qorcu_failure;
    }
    cli_options opt;
    std::string text;
    cli_help_texts help;
    help.details = help_details();
    help.sweep_list = sweep_help_list;
    help.sweep_range = sweep_help_range;
    help.sweep_format = sweep_help_format;
    help.plot = sweep_help_plot;
    switch (parse_command_line(argc, argv, help, &opt, &text)) {
    case cli_action::help:
        std::fputs(text.c_str(), stdout);
        return qorcu_success;
    case cli_action::version:
        std::fputs(version_text().c_str(), stdout);
        return qorcu_success;
    case cli_action::fail:
        if (!opt.quiet) std::fputs(program_banner, stdout);
        std::fprintf(stderr, "qorcufracls error: %s\n", text.c_str());
        std::fputs(cli_short_usage().c_str(), stderr);
        return qorcu_failure;
    case cli_action::run:
        break;
    }
    const int mesh_fd = give_standard_output_to_the_mesh(opt);
    // --help and --version print their text alone (for a reader, or a tool
    // that makes a manual page of them); a run starts with the banner.
    if (!results_only(opt)) std::fputs(program_banner, stdout);
    if (!opt.ignored.empty()) {
        std::string list;
        for (const std::string& a : opt.ignored) list += " " + a;
        std::fprintf(stderr, "qorcufracls warning: extra arguments ignored:%s\n", list.c_str());
    }

    run_settings rs;
    if (!opt.output.empty()) rs.output = opt.output;
    if (!opt.format.empty()) rs.format = opt.format;
    rs.threads = opt.threads;
    rs.quiet = opt.quiet;
    // --quiet silences the line a terminal would show; --progress still
    // asks for it.
    rs.progress = opt.quiet && opt.progress == progress_mode::automatic ? progress_mode::off : opt.progress;
    rs.preview = opt.preview;
    rs.preview_size.width = opt.preview_width;
    rs.preview_size.height = opt.preview_height;
    rs.min_piece = opt.min_piece;
    rs.largest = opt.largest;
    rs.size_mm = opt.size_mm;
    rs.simplify = opt.simplify;
    rs.simplify_keep = opt.simplify_keep;
    rs.simplify_triangles = opt.simplify_triangles;
    rs.max_error = opt.max_error;
    // Before anything starts a thread: the pool is sized at its first use.
    if (rs.threads > 0) util::cpupool_limit(rs.threads);

    // --engine is the engine key set last, so it wins and is checked alike.
    if (!opt.engine.empty()) opt.sets.push_back("engine=" + opt.engine);
    // --field-math likewise over the fieldmath key.
    if (!opt.field_math.empty()) opt.sets.push_back("fieldmath=" + opt.field_math);
    char const* pfile = opt.parameterfile.empty() ? nullptr : opt.parameterfile.c_str();
    if (opt.sweep) return sweep_main(opt, pfile, results_only(opt));
    // A path given for a mesh that is not written is said, not ignored.
    if (rs.format == "none" && !opt.output.empty())
        std::fprintf(stderr, "qorcufracls warning: --format none writes no mesh file; %s is not written\n",
                     rs.output.c_str());
    // Checked before anything is read: the run would replace its own settings.
    if (pfile != nullptr && same_file(pfile, rs.output.c_str())) {
        std::fprintf(stderr, "inputmain error: the output file %s is the parameter file %s\n", rs.output.c_str(), pfile);
        return qorcu_failure;
    }
    if (!rs.preview.empty()) {
        if (pfile != nullptr && same_file(pfile, rs.preview.c_str())) {
            std::fprintf(stderr, "inputmain error: the preview file %s is the parameter file %s\n", rs.preview.c_str(),
                         pfile);
            return qorcu_failure;
        }
        // The picture is always a PNG: a name asking for another format
        // would get a file that is not what its name says.
        if (!png_name(rs.preview)) {
            std::fprintf(stderr, "inputmain error: the preview file %s must end in .png (the picture is a PNG)\n",
                         rs.preview.c_str());
            return qorcu_failure;
        }
        if (rs.format != "none" && same_target(rs.preview, rs.output)) {
            std::fprintf(stderr, "inputmain error: the preview file %s is the output file %s\n", rs.preview.c_str(),
                         rs.output.c_str());
            return qorcu_failure;
        }
    }
    if (!agreed(parse_settings(pfile, opt.sets, &rs.pars) >= 0, "the settings could not be read"))
        return qorcu_failure;
    if (!same_run_everywhere(rs.pars, {{"output", rs.output},
                                       {"format", rs.format},
                                       {"threads", std::to_string(rs.threads)},
                                       {"quiet", rs.quiet ? "1" : "0"},
                                       {"progress", std::to_string(static_cast<int>(rs.progress))},
                                       {"preview", rs.preview},
                                       {"preview-size", std::to_string(rs.preview_size.width) + "x" +
                                                            std::to_string(rs.preview_size.height)}}))
        return qorcu_failure;
    if (!distributable(rs)) return qorcu_failure;
    // Only the mesh mode has triangles to draw: a picture asked for and not
    // made would otherwise pass unnoticed.
    if (!rs.preview.empty() && (rs.pars.operatingmode == 2 || rs.pars.operatingmode == 3)) {
        std::fprintf(stderr, "inputmain error: --preview needs operatingmode 1, not %d\n", rs.pars.operatingmode);
        return qorcu_failure;
    }
    // The shaping options change the mesh file; the count and the area
    // stay those of the whole surface, so asking for them there is a slip.
    if (const char* shaping = shaping_option(rs)) {
        if (rs.pars.operatingmode == 2 || rs.pars.operatingmode == 3) {
            std::fprintf(stderr,
                         "inputmain error: %s shapes the mesh file of operatingmode 1; operatingmode %d writes none\n",
                         shaping, rs.pars.operatingmode);
            return qorcu_failure;
        }
        if (rs.format == "none") {
            std::fprintf(stderr, "inputmain error: %s shapes the mesh file; --format none writes none\n", shaping);
            return qorcu_failure;
        }
        if (rs.size_mm > 0) {
            const mesh_output_options o = output_options(rs);
            if (!mesh_scale::to_size(o.box_lo, o.box_hi, rs.size_mm).on) {
                std::fprintf(stderr, "inputmain error: --size needs a box with a side longer than 0\n");
                return qorcu_failure;
            }
        }
    }
    // Only mode 1 writes a mesh: the other modes' results go where standard
    // output went.
    if (mesh_fd >= 0 && rs.pars.operatingmode != 1) {
        std::fflush(stdout);
        dup2(mesh_fd, STDOUT_FILENO);
    }
    // --quiet: the results alone on standard output, so neither the
    // settings nor the engines' lines are printed.
    if (rs.quiet) rs.pars.verbosity = 0;
    if (rs.pars.verbosity > 0) rs.pars.print();
    return run_mode(rs, start);
}

} // namespace qorcuda::fractallevelset
