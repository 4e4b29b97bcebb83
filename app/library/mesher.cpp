// The library entry for meshing: the fractal field through the modes front,
// a caller's field through the CPU engine's field seam.
#include "library/mesher.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <typeinfo>

#include "front/modes.hpp"
#include "mesh_io/chunked_collector.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

namespace {

marchingtet_pars grid_record(const mesh_grid& grid)
{
    marchingtet_pars pars;
    pars.xyz_min = grid.xyz_min;
    pars.xyz_max = grid.xyz_max;
    pars.Nx = grid.Nx;
    pars.Ny = grid.Ny;
    pars.Nz = grid.Nz;
    pars.fpars = main_functionpars();
    return pars;
}

bool refuse(std::string* why, const std::string& line)
{
    if (why != nullptr) *why = line;
    return false;
}

// Runs mesh(sink) into the caller's sink. A plain mesh_collector that the
// caller cannot look at before the run ends (no observer, whose callbacks
// are the only code of the caller's that runs between blocks) is filled
// through a chunked_collector instead and takes the whole mesh at the end:
// the same triangles, count and failure, but its array is written once
// instead of doubling and copying on the hand-off thread, which would hold
// the engine at every doubling. A type derived from mesh_collector may
// read its blocks as they come, so it gets them.
// Taking the mesh can still fail (memory): failed(line) then reports the
// collector's line.
template <typename Mesh, typename Failed>
bool through_collector(mesh_sink& sink, const mt_observer* observer, Mesh&& mesh, Failed&& failed)
{
    if (observer != nullptr || typeid(sink) != typeid(mesh_collector)) return mesh(sink);
    mesh_collector& collector = static_cast<mesh_collector&>(sink);
    chunked_collector chunks(std::max<int64_t>(0, collector.room()));
    const bool ok = mesh(chunks);
    const bool taken = collector.take(chunks);
    if (ok && !taken) failed(collector.error());
    return ok && taken && collector.finish();
}

} // namespace

bool mesh_fractal(const mesh_grid& grid, const main_functionpars& fpars, mesh_sink& sink,
                  const mt_observer* observer, const mt_tuning& tuning)
{
    marchingtet_pars pars = grid_record(grid);
    pars.fpars = fpars;
    const inputpars defaults;
    return through_collector(
        sink, observer,
        [&](mesh_sink& into) {
            return mt_mode_mesh(pars, into, defaults.nblockdiv, defaults.nthreads, 0, mt_engine::automatic, observer,
                                tuning) == 1;
        },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

namespace {

// mesh_field_rows into the sink given.
bool mesh_rows_into(const mesh_grid& grid, const mt_row_field& field, mesh_sink& sink, const mt_observer* observer,
                    std::string* why, const mt_tuning& tuning)
{
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", grid.Nx}, {"Ny", grid.Ny}, {"Nz", grid.Nz}};
    for (const auto& c : counts) {
        if (c.value < 0) {
            return refuse(why, "mesh_field error: " + std::string(c.name) + " = " + std::to_string(c.value) +
                                   " is outside the allowed range 0 to " + std::to_string(INT_MAX));
        }
    }
    if (!field) return refuse(why, "mesh_field error: no field given");
    const marchingtet_pars pars = grid_record(grid);
    mt_launch L;
    L.nblocks = 1;
    L.nthreads = 1;
    L.total = 1;
    L.ncells = mt_ncells(pars);
    mt_run run = mt_whole_grid(pars, L, observer, tuning);
    run.field = &field;
    const mt_outcome r = mt_mesh_cpu(run, sink);
    switch (r.status) {
    case mt_status::ok:
        break;
    case mt_status::sink_failed:
        return refuse(why, sink.error().empty() ? "mesh_field error: the mesh could not be taken" : sink.error());
    case mt_status::cancelled:
        return refuse(why, "mesh_field error: the run was cancelled");
    case mt_status::vertex_ids_too_large:
        return refuse(why, "mesh_field error: the grid is too large to number its vertices for a welded mesh");
    default:
        return refuse(why, "mesh_field error: not enough memory for the mesh");
    }
    if (!sink.finish())
        return refuse(why, sink.error().empty() ? "mesh_field error: the mesh could not be taken" : sink.error());
    return true;
}

} // namespace

bool mesh_field_rows(const mesh_grid& grid, const mt_row_field& field, mesh_sink& sink,
                     const mt_observer* observer, std::string* why, const mt_tuning& tuning)
{
    return through_collector(
        sink, observer, [&](mesh_sink& into) { return mesh_rows_into(grid, field, into, observer, why, tuning); },
        [why](const std::string& line) { refuse(why, line); });
}

bool mesh_field(const mesh_grid& grid, const scalar_field& field, mesh_sink& sink, const mt_observer* observer,
                std::string* why, const mt_tuning& tuning)
{
    if (!field) return refuse(why, "mesh_field error: no field given");
    const mt_row_field rows = [&field](const float* xs, long n, float y, float z, float* out) {
        for (long i = 0; i < n; ++i) out[i] = field(xs[i], y, z);
    };
    return mesh_field_rows(grid, rows, sink, observer, why, tuning);
}

} // namespace qorcuda::fractallevelset
