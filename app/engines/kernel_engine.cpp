// The per-cell kernels' entry table: the kernel engine
// (qorcufracls_marchingtets.hpp) behind the same three entries as the other
// engines. The kernels visit every cell of the grid in thread-major order,
// so they run the whole grid whatever the run's layers.
#include "engines/engine.hpp"

namespace qorcuda::fractallevelset {

namespace {

mt_outcome kernel_mesh(const mt_run& run, mesh_sink& sink)
{
    return mt_mesh_gpu(run.pars, run.launch, sink, run.observer);
}

mt_outcome kernel_count(const mt_run& run) { return mt_tricount_gpu(run.pars, run.launch, run.observer); }

mt_outcome kernel_area(const mt_run& run) { return mt_area_gpu(run.pars, run.launch, run.observer); }

} // namespace

const mt_engine_entries& mt_kernel_engine()
{
    static const mt_engine_entries entries{kernel_mesh, kernel_count, kernel_area};
    return entries;
}

} // namespace qorcuda::fractallevelset
