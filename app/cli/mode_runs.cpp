// The operating modes of one run: mode 1 into the outputs it opened first,
// modes 2 and 3 into their result lines, then the summary line.
#include "cli/mode_runs.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/help_text.hpp"
#include "cli/output_paths.hpp"
#include "cli/run_output.hpp"
#include "cli/run_progress.hpp"
#include "cli/run_summary.hpp"
#include "cluster/cluster.hpp"
#include "distributed/mesh_file.hpp"
#include "distributed/simplified_ranges.hpp"
#include "front/modes.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/tee_sink.hpp"
#include "qorcu_constants.hpp"
#include "simplify/simplify_sink.hpp"

namespace qorcuda::fractallevelset {

namespace {

// How a run's field computes its power step, for the verbosity-2 line.
std::string run_field_math(const main_functionpars& f)
{
    const int n = angle_free_degree(f);
    if (n > 0) return "angle-free, integer power " + std::to_string(n) + " (+ - * / and square roots)";
    const char* why = f.math == field_math::angles ? "fieldmath = angles" : "the exponent is not an integer from 2 to 32";
    return std::string("angles (") + why + "), " + field_math_name() + " on the CPU";
}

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

// Mode 1: opens the mesh file before any meshing (its temporary is
// created, so a path that cannot be written fails at once), meshes into
// it and completes it. A failed run leaves no file and an existing one as
// it was. Returns 1 or -1.
int run_mesh(const run_settings& rs, const marchingtet_pars& mtpars, run_summary& summary)
{
    const inputpars& pars = rs.pars;
    std::unique_ptr<mesh_file_sink> file;
    range_listener* parts = nullptr;  // the writer of a run spread over processes
    mesh_format f = mesh_format::stl;
    if (rs.format != "none") {
        if (!choose_format(rs, &f)) return qorcu_failure;
        std::string err;
        if (cluster_distributed()) {
            std::unique_ptr<dist_mesh_file_sink> spread = open_dist_mesh_output(f, rs.output.c_str(), err);
            if (spread && rs.simplify) {
                // Each process simplifies its parts into the one file.
                const mesh_output_options o = output_options(rs);
                simplify_request req;
                req.keep = o.simplify_keep;
                req.max_error = o.max_error;
                req.cell_size = o.cell_size;
                std::unique_ptr<dist_simplify_sink> simplifying(new dist_simplify_sink(std::move(spread), rs.output, req));
                parts = simplifying.get();
                file = std::move(simplifying);
            } else {
                parts = spread.get();
                file = std::move(spread);
            }
        } else {
            file = open_mesh_output(f, rs.output.c_str(), output_options(rs), err);
        }
        if (!file) {
            std::fprintf(stderr, "%s\n", output_failure_line(err).c_str());
            return qorcu_failure;
        }
    }
    // A budget in triangles needs the full count: a count pass first (the
    // count mode, much faster than meshing), then the fraction.
    auto* simplified = dynamic_cast<simplify_control*>(file.get());
    if (simplified != nullptr && rs.simplify_triangles > 0) {
        const long full = mt_mode_count(mtpars, pars.nblockdiv, pars.nthreads, 0, pars.engine);
        if (full < 0) return qorcu_failure;
        simplified->set_keep(full > rs.simplify_triangles ? double(rs.simplify_triangles) / double(full) : 1.0);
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
        mt_mode_mesh(mtpars, out, pars.nblockdiv, pars.nthreads, pars.verbosity, pars.engine, &progress.watch, mt_tuning(), parts);
    progress.line->finish();
    if (ok != 1) return qorcu_failure;
    int64_t triangles = out.triangles();
    cluster_sum(&triangles, 1);  // each process counted its own parts
    summary.triangles = triangles;
    if (file) {
        if (file->nonfinite_triangles() > 0)
            std::fprintf(stderr, "inputmain warning: %lld triangles with a coordinate that is not finite were left out of %s\n",
                         static_cast<long long>(file->nonfinite_triangles()), rs.output.c_str());
        // The summary counts what the file holds: PLY leaves out the
        // triangles that collapse onto a point or an edge, every format
        // those with a coordinate that is not finite.
        summary.triangles -= file->dropped_triangles() + file->nonfinite_triangles();
        const bool welded = f == mesh_format::ply || f == mesh_format::obj || f == mesh_format::threemf;
        if (pars.verbosity > 0 && (welded || file->dropped_pieces() >= 0))
            printf("%s: %lld collapsed triangles dropped\n", mesh_format_name(f),
                   static_cast<long long>(file->dropped_triangles()));
        summary.pieces_dropped = file->dropped_pieces();
        summary.piece_triangles_dropped = file->dropped_piece_triangles();
        if (file->dropped_piece_triangles() > 0) summary.triangles -= file->dropped_piece_triangles();
        if (simplified != nullptr) {
            const simplify_report& r = simplified->report();
            summary.triangles = r.triangles_out - std::max<int64_t>(0, file->dropped_piece_triangles());
            summary.simplified_from = r.triangles_in;
            summary.simplify_error = r.error;
            const double cell = output_options(rs).cell_size;
            summary.simplify_error_cells = cell > 0 ? r.error / cell : 0;
            summary.simplify_pieces_removed = r.pieces_removed;
            if (r.faults > 0)
                std::fprintf(stderr,
                             "inputmain warning: %lld simplified faces of %s point away from the full surface "
                             "(more than a right angle from its normal at their corners)\n",
                             static_cast<long long>(r.faults), rs.output.c_str());
            if (r.kept_for_manifold > 0 && r.over_budget > 0)
                std::fprintf(stderr,
                             "inputmain warning: %s holds %lld faces over the budget: %lld faces were kept at full "
                             "resolution to keep the surface a 2-manifold\n",
                             rs.output.c_str(), static_cast<long long>(r.over_budget),
                             static_cast<long long>(r.kept_for_manifold));
        }
    }
    // The summary names the mesh file, or the picture when it is the only file.
    const std::string& written = file ? rs.output : rs.preview;
    if (!written.empty()) {
        const bool streamed = names_standard_output(written);
        summary.file = streamed ? std::string("standard output") : written;
        summary.bytes = streamed ? -1 : file_bytes(written);
    }
    return qorcu_success;
}

} // namespace

int run_mode(const run_settings& rs, std::chrono::steady_clock::time_point start)
{
    const inputpars& pars = rs.pars;
    const marchingtet_pars mtpars = run_record(pars);
    run_summary summary;
    summary.cells = static_cast<long long>(mt_ncells(mtpars));
    if (pars.verbosity > 1 && pars.operatingmode >= 1 && pars.operatingmode <= 3)
        printf("debug: field math: %s\n", run_field_math(mtpars.fpars).c_str());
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

} // namespace qorcuda::fractallevelset
