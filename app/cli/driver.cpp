// The driver: command line, settings, run record, the outputs opened
// before any work, one mode, and the summary line.
#include "cli/driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "qorcu_constants.hpp"
#include "qorcu_cpupool.hpp"
#include "qorcu_platform.hpp"
#include "cluster/cluster.hpp"
#include "field/row_field.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_scale.hpp"
#include "front/modes.hpp"
#include "mesh_io/output_file.hpp"
#include "cli/run_summary.hpp"
#include "sweep/sweep.hpp"
#include "mesh_io/tee_sink.hpp"

#ifndef QORCUFRACLS_VERSION
#error "QORCUFRACLS_VERSION must be defined by the build (the CMake project version)"
#endif

namespace qorcuda {
namespace fractallevelset {

namespace {

// The elementary functions the field is computed with on the host: SLEEF's
// vector forms at the level this processor runs, the 3.5-ulp arccosine,
// arctangent and sine-cosine and the 1-ulp power.
std::string field_math_name()
{
    return std::string("SLEEF ") + field_isa_name(field_isa_active()) + " (u35 angles, u10 power)";
}

// Do both paths name one existing file (also through links)? A path that
// does not exist yet cannot be the parameter file.
bool same_file(char const* a, char const* b)
{
    struct stat sa;
    struct stat sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The path a write of `path` finally replaces: the links at its end
// followed, dangling ones included (the writer creates the file a dangling
// link names).
std::string final_target(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char text[4096];
        const ssize_t len = readlink(path.c_str(), text, sizeof text);
        if (len <= 0 || size_t(len) >= sizeof text) break;
        std::string next(text, size_t(len));
        if (next[0] != '/') {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    return path;
}

// Would writing both paths replace one file? Also for paths that do not
// exist yet (the same name in the same directory), and through links,
// dangling ones too.
bool same_target(const std::string& a, const std::string& b)
{
    if (a == b || same_file(a.c_str(), b.c_str())) return true;
    const auto split = [](const std::string& p, std::string& d, std::string& name) {
        const size_t slash = p.rfind('/');
        d = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        name = slash == std::string::npos ? p : p.substr(slash + 1);
    };
    std::string da, na, db, nb;
    split(final_target(a), da, na);
    split(final_target(b), db, nb);
    return na == nb && !na.empty() && same_file(da.c_str(), db.c_str());
}

// The program's line for a failure of one of the run's outputs: the
// outputs name the path and the cause ("cannot write PATH: REASON").
std::string output_failure_line(const std::string& why)
{
    for (const char* lead : {"cannot write ", "could not write "}) {
        if (why.rfind(lead, 0) == 0) return "inputmain error: could not write " + why.substr(std::strlen(lead));
    }
    return "inputmain error: " + why;
}

// What the modes front meshes into: the run's outputs (the mesh file, the
// preview, both through a tee, or none), counted, a failure of them worded
// as the program's line, which the front prints.
class run_output : public mesh_sink {
public:
    // The progress line, if given, is cleared the moment an output fails,
    // before the front prints the line.
    run_output(mesh_sink* target, progress_line* progress) : target_(target), progress_(progress) {}

    bool put(const mesh_block& block) override
    {
        triangles_ += block.ntri;
        if (target_ != nullptr && !target_->put(block)) return failed();
        return true;
    }

    bool finish() override
    {
        if (target_ != nullptr && !target_->finish()) return failed();
        return true;
    }

    long long triangles() const { return triangles_; }

private:
    bool failed()
    {
        if (progress_ != nullptr) progress_->finish();
        return fail(output_failure_line(target_->error()));
    }

    mesh_sink* target_;
    progress_line* progress_;
    long long triangles_ = 0;
};

// The progress line of one run and the observer that draws it. The line
// is cleared once every cell is done, before the front prints the result
// (or an output's failure).
struct run_progress {
    explicit run_progress(progress_mode mode) : line(progress_line::make(mode))
    {
        if (!line->enabled()) return;
        progress_line* shown = line.get();
        watch.progress = [shown](int64_t done, int64_t total) {
            shown->update(done, total);
            if (done >= total) shown->finish();
        };
    }
    ~run_progress() { line->finish(); }
    run_progress(const run_progress&) = delete;
    run_progress& operator=(const run_progress&) = delete;

    const std::unique_ptr<progress_line> line;
    mt_observer watch;
};

// The format of the mesh file: --format, else the outputformat key, else
// the output path's extension. False after one line.
bool choose_format(const run_settings& rs, mesh_format* f)
{
    if (!rs.format.empty()) {
        if (parse_mesh_format(rs.format, f)) return true;
        std::fprintf(stderr, "inputmain error: unknown format %s\n", rs.format.c_str());
        return false;
    }
    std::string err;
    if (resolve_mesh_format(rs.pars, rs.output, f, err)) return true;
    std::fprintf(stderr, "inputmain error: %s\n", err.c_str());
    return false;
}

long long file_bytes(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// What the command line asks of the mesh file beyond its format.
mesh_output_options output_options(const run_settings& rs)
{
    mesh_output_options o;
    o.min_piece = rs.min_piece;
    o.largest = rs.largest;
    o.size_mm = rs.size_mm;
    const float lo[3] = {rs.pars.xyz_min.x, rs.pars.xyz_min.y, rs.pars.xyz_min.z};
    const float hi[3] = {rs.pars.xyz_max.x, rs.pars.xyz_max.y, rs.pars.xyz_max.z};
    for (int k = 0; k < 3; ++k) {
        o.box_lo[k] = lo[k];
        o.box_hi[k] = hi[k];
    }
    return o;
}

// The first of the mesh file's shaping options the command line gives, or
// null for none.
const char* shaping_option(const run_settings& rs)
{
    if (rs.min_piece > 0) return "--min-piece";
    if (rs.largest > 0) return "--largest";
    if (rs.size_mm > 0) return "--size";
    return nullptr;
}

// Mode 1: opens the mesh file before any meshing (its temporary is
// created, so a path that cannot be written fails at once), meshes into
// it and completes it. A failed run leaves no file and an existing one as
// it was. Returns 1 or -1.
int run_mesh(const run_settings& rs, const marchingtet_pars& mtpars, run_summary& summary)
{
    const inputpars& pars = rs.pars;
    std::unique_ptr<mesh_file_sink> file;
    mesh_format f = mesh_format::stl;
    if (rs.format != "none") {
        if (!choose_format(rs, &f)) return qorcu_failure;
        std::string err;
        file = open_mesh_output(f, rs.output.c_str(), output_options(rs), err);
        if (!file) {
            std::fprintf(stderr, "%s\n", output_failure_line(err).c_str());
            return qorcu_failure;
        }
    }
    // Opened second: if the picture cannot be written, the mesh file's
    // temporary goes with `file`.
    std::unique_ptr<preview_sink> preview;
    if (!rs.preview.empty()) {
        preview.reset(new preview_sink(pars.xyz_min, pars.xyz_max, rs.preview, rs.preview_size));
        if (!preview->open()) {
            std::fprintf(stderr, "%s\n", output_failure_line(preview->error()).c_str());
            return qorcu_failure;
        }
    }
    mesh_sink* target = file ? static_cast<mesh_sink*>(file.get()) : preview.get();
    std::unique_ptr<tee_sink> both;
    if (file && preview) {
        both.reset(new tee_sink(*file, *preview));
        target = both.get();
    }
    run_progress progress(rs.progress);
    run_output out(target, progress.line.get());
    const int ok =
        mt_mode_mesh(mtpars, out, pars.nblockdiv, pars.nthreads, pars.verbosity, pars.engine, &progress.watch);
    progress.line->finish();
    if (ok != 1) return qorcu_failure;
    int64_t triangles = out.triangles();
    cluster_sum(&triangles, 1);  // each process counted its own parts
    summary.triangles = triangles;
    if (file) {
        if (file->nonfinite_triangles() > 0)
            std::fprintf(stderr, "inputmain warning: %lld triangles with a coordinate that is not finite were left out of %s\n",
                         static_cast<long long>(file->nonfinite_triangles()), rs.output.c_str());
        const bool welded = f == mesh_format::ply || f == mesh_format::obj || f == mesh_format::threemf;
        if (pars.verbosity > 0 && (welded || file->dropped_pieces() >= 0))
            printf("%s: %lld collapsed triangles dropped\n", mesh_format_name(f),
                   static_cast<long long>(file->dropped_triangles()));
        summary.pieces_dropped = file->dropped_pieces();
        summary.piece_triangles_dropped = file->dropped_piece_triangles();
    }
    // The summary names the mesh file, or the picture when it is the only file.
    const std::string& written = file ? rs.output : rs.preview;
    if (!written.empty()) {
        summary.file = written;
        summary.bytes = file_bytes(written);
    }
    return qorcu_success;
}

// Runs the mode of the settings. Returns 1 or -1.
int run_mode(const run_settings& rs, std::chrono::steady_clock::time_point start)
{
    const inputpars& pars = rs.pars;
    const marchingtet_pars mtpars = run_record(pars);
    run_summary summary;
    summary.cells = static_cast<long long>(mt_ncells(mtpars));
    switch (pars.operatingmode) {
    case 1:
        if (run_mesh(rs, mtpars, summary) != qorcu_success) return qorcu_failure;
        break;
    case 2: {
        run_progress progress(rs.progress);
        const long count =
            mt_mode_count(mtpars, pars.nblockdiv, pars.nthreads, pars.verbosity, pars.engine, &progress.watch);
        progress.line->finish();
        if (count < 0) return qorcu_failure;
        printf("triangle count = %ld\n", count);
        summary.triangles = count;
        break;
    }
    case 3: {
        float area = 0.0f;
        run_progress progress(rs.progress);
        const int ok =
            mt_mode_area(mtpars, pars.nblockdiv, pars.nthreads, area, pars.engine, nullptr, &progress.watch);
        progress.line->finish();
        if (ok != 1) return qorcu_failure;
        printf("area = %1.5g\n", static_cast<double>(area));
        break;
    }
    default:
        // Any other mode runs nothing; the reader has said so.
        return qorcu_success;
    }
    if (!rs.quiet) {
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fflush(stdout);  // the result line first, on a terminal showing both
        std::fprintf(stderr, "%s\n", summary_line(summary).c_str());
    }
    return qorcu_success;
}

// Whether every process of the run succeeded at a step, on every process.
// In a run of one process just `ok`. A process whose step succeeded while
// another's failed says so in one line naming that process (rank 0 only
// prints), as the failed one said why.
bool agreed(bool ok, const char* what)
{
    if (!cluster_distributed()) return ok;
    const cluster_verdict v = cluster_agree(ok, what);
    if (!v.ok() && ok) std::fprintf(stderr, "inputmain error: %s (rank %d)\n", v.line.c_str(), v.rank);
    return v.ok();
}

// What a run on several processes cannot do: each process would draw or
// run only its own share. False after one line.
bool distributable(const run_settings& rs)
{
    if (!cluster_distributed()) return true;
    const char* refused = nullptr;
    if (!rs.preview.empty()) refused = "--preview";
    // The pieces and the box of the whole mesh are known to no one process.
    if (shaping_option(rs) != nullptr) refused = shaping_option(rs);
    // The per-cell kernels write no cell order, which the parts need.
    if (rs.pars.engine == mt_engine::kernels) refused = "engine = gpu-percell";
    if (refused == nullptr) return true;
    std::fprintf(stderr, "inputmain error: %s runs in one process; this run has %d\n", refused, cluster_size());
    return false;
}

// The area sweep of the command line: the options are checked before the
// settings are read, then run_sweep runs it. Returns 1 or -1.
int sweep_main(const cli_options& opt, char const* pfile)
{
    sweep_options so;
    std::string err;
    if (!parse_sweep_list(opt.sweep_list, so.sizes, err) ||
        (!opt.sweep_range.empty() && !parse_sweep_range(opt.sweep_range, so.range_first, so.range_last, err)) ||
        (!opt.sweep_format.empty() && !parse_sweep_format(opt.sweep_format, so.format, err))) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return qorcu_failure;
    }
    so.plot = opt.plot;
    if (pfile != nullptr && !so.plot.empty() && same_file(pfile, so.plot.c_str())) {
        std::fprintf(stderr, "inputmain error: the plot file %s is the parameter file %s\n", so.plot.c_str(), pfile);
        return qorcu_failure;
    }
    inputpars pars;
    if (!agreed(parse_settings(pfile, opt.sets, &pars) >= 0, "the settings could not be read")) return qorcu_failure;
    if (pars.verbosity > 0) pars.print();
    std::fflush(stdout);
    return run_sweep(pars, so, stdout, stderr) == 0 ? qorcu_success : qorcu_failure;
}

} // namespace

std::string version_text()
{
    std::string v = "qorcufracls " QORCUFRACLS_VERSION "\n";
    v += qorcu_backend_has_gpu ? "backend: cuda (kernels on an NVIDIA GPU; the CPU when none is usable)\n"
                               : "backend: host (every CPU core)\n";
    v += std::string("vector math: ") + field_math_name() + "\n";
    v += "processes: " + cluster_library() + "\n";
    return v;
}

namespace {

// The text in lines of at most `width` characters, broken at spaces.
std::string wrapped(const std::string& text, size_t width)
{
    std::string out;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

} // namespace

std::string help_details()
{
    std::string h;
    h += "Modes (key operatingmode):\n"
         "  1      mesh the level set and write it to OUTPUT (default ./output.stl)\n"
         "  2      count the triangles: prints \"triangle count = N\"\n"
         "  3      measure the area: prints \"area = A\"\n"
         "  other  nothing to do (a warning; exit status 0)\n"
         "\n"
         "Parameter keys (lines \"KEY = VALUE\" of PARAMETERFILE, \"#\" and \"//\" start comments; or --set KEY=VALUE).\n"
         "Without PARAMETERFILE every key not given with --set has the default shown:\n";
    h += settings_help_text();
    h += "  vectors: \"(x, y, z)\", \"x, y, z\" or \"x y z\"; ints: decimal digits; floats: decimal numbers\n"
         "\n"
         "Formats (--format NAME; without it the key outputformat; without that the extension of OUTPUT:\n"
         "\".ply\", \".obj\", \".3mf\" (any case) that format, anything else ASCII STL):\n"
         "  stl        ASCII STL, solid \"levelset\" (default)\n"
         "  stlbinary  binary STL (needs a regular file; at most 4294967295 facets)\n"
         "  ply        binary little-endian PLY, welded (shared vertices); collapsed triangles are left out\n"
         "             and counted (\"ply: N collapsed triangles dropped\" at verbosity 1 or more)\n"
         "  obj        Wavefront OBJ text, welded as PLY: \"v x y z\" lines, then \"f a b c\" lines (from 1)\n"
         "  3mf        3MF, the slicers' format: a zip archive, welded as PLY, in millimetres (needs a regular file)\n"
         "             (obj and 3mf write each coordinate in the shortest text that reads back as the same float)\n"
         "  none       mesh, but write no file (with --preview: the picture alone)\n"
         "Mesh file, every format: --min-piece N leaves out connected pieces of fewer than N triangles,\n"
         "--largest K keeps the K largest pieces (the summary line counts what was dropped), --size MM scales\n"
         "the box's longest side to MM millimetres with its lower corner at the origin (operatingmode 1 only).\n"
         "\n"
         "Area sweep (--sweep LIST [--sweep-range a..b] [--sweep-format text|csv|json] [--plot FILE]):\n"
         "the box and the field come from the settings; the mode and the grid counts there are ignored.\n";
    h += wrapped(sweep_help_meaning, 100);
    h += "\n"
         "Output: results (the triangle count, the area, the sweep's table), the banner and the verbosity\n"
         "print-out on standard output; errors, warnings, the progress line and the summary line on standard error.\n"
         "\n"
         "Exit status:\n"
         "  0      the run did its job, there was nothing to do, or --help or --version\n"
         "  1      a bad command line, a refused setting, a failed run or a failed write (nothing is written)\n"
         "  128+N  stopped by signal N: 130 SIGINT, 143 SIGTERM, 129 SIGHUP (no file is left half written)\n";
    return h;
}

int inputmain(int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc < 2) {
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
        std::fprintf(stderr, "qorcufracls error: %s\n", text.c_str());
        std::fputs(cli_short_usage().c_str(), stderr);
        return qorcu_failure;
    case cli_action::run:
        break;
    }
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
    // Before anything starts a thread: the pool is sized at its first use.
    if (rs.threads > 0) util::cpupool_limit(rs.threads);

    // --engine is the engine key set last, so it wins and is checked alike.
    if (!opt.engine.empty()) opt.sets.push_back("engine=" + opt.engine);
    char const* pfile = opt.parameterfile.empty() ? nullptr : opt.parameterfile.c_str();
    if (opt.sweep) {
        // One table and one plot: rank 0's.
        if (cluster_rank() != 0) opt.plot.clear();
        return sweep_main(opt, pfile);
    }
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
        if (rs.format != "none" && same_target(rs.preview, rs.output)) {
            std::fprintf(stderr, "inputmain error: the preview file %s is the output file %s\n", rs.preview.c_str(),
                         rs.output.c_str());
            return qorcu_failure;
        }
    }
    if (!agreed(parse_settings(pfile, opt.sets, &rs.pars) >= 0, "the settings could not be read"))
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
            std::fprintf(stderr, "inputmain error: %s shapes the mesh file of operatingmode 1; operatingmode %d writes none\n",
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
    if (rs.pars.verbosity > 0) rs.pars.print();
    return run_mode(rs, start);
}

} // namespace fractallevelset
} // namespace qorcuda
