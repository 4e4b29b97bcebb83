// Whether a mesh run gives vertex ids, and the lattice that numbers them.
#ifndef QORCUFRACLS_ENGINES_RUN_VERTEX_IDS_HPP
#define QORCUFRACLS_ENGINES_RUN_VERTEX_IDS_HPP

#include "engines/vertex_ids.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "qorcufracls_marchingtets.hpp"

namespace qorcuda::fractallevelset {

struct mt_run_ids {
    bool wanted = false;  // the sink wants them (mesh_sink::wants_vertex_ids)
    mt_id_lattice lattice;
    int64_t grid[3] = {0, 0, 0};  // the grid's cells along x, y, z
};

// Gives a block its ids, the cell it ends before, and the grid that
// numbers its ids (mesh_block::id_grid), so a welder can tell what later
// blocks may share. `ids` is never null, even for a block of no triangles.
inline void mt_stamp_ids(mesh_block& block, const mt_run_ids& run, const uint64_t* ids, int64_t cell_end)
{
    static const uint64_t no_ids = 0;
    block.ids = ids != nullptr ? ids : &no_ids;
    block.cell_end = cell_end;
    for (int a = 0; a < 3; ++a) block.id_grid[a] = run.grid[a];
}

// The ids of a run of `pars` into `sink`. False when the sink wants ids and
// the grid's do not fit 64 bits: the engine then refuses the run before any
// work (mt_status::vertex_ids_too_large). A grid of no cells has no vertex
// and passes.
inline bool mt_ids_of_run(const marchingtet_pars& pars, const mesh_sink& sink, mt_run_ids& ids)
{
    ids.wanted = sink.wants_vertex_ids();
    if (!ids.wanted || pars.Nx <= 0 || pars.Ny <= 0 || pars.Nz <= 0) return true;
    if (!mt_id_lattice_fits(pars.Nx, pars.Ny, pars.Nz)) return false;
    ids.lattice = mt_id_lattice_of(pars.Nx, pars.Ny);
    ids.grid[0] = pars.Nx;
    ids.grid[1] = pars.Ny;
    ids.grid[2] = pars.Nz;
    return true;
}

} // namespace qorcuda::fractallevelset

#endif
