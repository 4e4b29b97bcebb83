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
};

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
    return true;
}

} // namespace qorcuda::fractallevelset

#endif
