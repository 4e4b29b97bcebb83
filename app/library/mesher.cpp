// The library entry for meshing: the fractal field through the modes front,
// a caller's field through the CPU engine's field seam.
#include "library/mesher.hpp"

#include <climits>

#include "front/modes.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

namespace {

// The field settings are left at their defaults: mesh_fractal overwrites them, and mesh_field_rows
// puts the caller's field in the run instead.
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

// Returns false in every case, so a caller can store the line and fail in one return statement; a
// null `why` drops the line.
bool refuse(std::string* why, const std::string& line)
{
    if (why != nullptr) *why = line;
    return false;
}

} // namespace

bool mesh_fractal(const mesh_grid& grid, const main_functionpars& fpars, mesh_sink& sink,
                  const mt_observer* observer, const mt_tuning& tuning)
{
    marchingtet_pars pars = grid_record(grid);
    pars.fpars = fpars;
    // Read only for the default block division and thread count, which the grid does not carry.
    // Verbosity 0 below suppresses the triangle count line.
    const inputpars defaults;
    return mt_mode_mesh(pars, sink, defaults.nblockdiv, defaults.nthreads, 0, mt_engine::automatic, observer,
                        tuning) == 1;
}

bool mesh_field_rows(const mesh_grid& grid, const mt_row_field& field, mesh_sink& sink,
                     const mt_observer* observer, std::string* why, const mt_tuning& tuning)
{
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", grid.Nx}, {"Ny", grid.Ny}, {"Nz", grid.Nz}};
    // This path does not go through mt_launchsize, so the counts are checked here. Zero passes; -1
    // is refused with the name of the first bad count.
    for (const auto& c : counts) {
        if (c.value < 0) {
            return refuse(why, "mesh_field error: " + std::string(c.name) + " = " + std::to_string(c.value) +
                                   " is outside the allowed range 0 to " + std::to_string(INT_MAX));
        }
    }
    if (!field) return refuse(why, "mesh_field error: no field given");
    const marchingtet_pars pars = grid_record(grid);
    // A launch of one block with one thread, set by hand; only the cell count depends on the grid.
    mt_launch L;
    L.nblocks = 1;
    L.nthreads = 1;
    L.total = 1;
    L.ncells = mt_ncells(pars);
    mt_run run = mt_whole_grid(pars, L, observer, tuning);
    // The run holds a pointer to the caller's field, which must stay alive until mt_mesh_cpu
    // returns.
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
    // Reached only with status ok. Finishing can still fail, and that fails the whole call.
    if (!sink.finish())
        return refuse(why, sink.error().empty() ? "mesh_field error: the mesh could not be taken" : sink.error());
    return true;
}

bool mesh_field(const mesh_grid& grid, const scalar_field& field, mesh_sink& sink, const mt_observer* observer,
                std::string* why, const mt_tuning& tuning)
{
    // Must come before the wrapping: the lambda makes `rows` non-empty even around an empty field,
    // so the check in mesh_field_rows would not catch it.
    if (!field) return refuse(why, "mesh_field error: no field given");
    // Adapts a point field to rows: y and z stay fixed while x varies, so n = 3 gives three calls,
    // with xs[0] to xs[2].
    const mt_row_field rows = [&field](const float* xs, long n, float y, float z, float* out) {
        for (long i = 0; i < n; ++i) out[i] = field(xs[i], y, z);
    };
    return mesh_field_rows(grid, rows, sink, observer, why, tuning);
}

} // namespace qorcuda::fractallevelset
