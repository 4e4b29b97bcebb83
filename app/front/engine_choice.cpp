// The modes front's choice of engine.
#include "front/engine_choice.hpp"

#include <cstdio>

#include "cluster/cluster.hpp"
#include "distributed/engine.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Decided once per process: the first mode that runs asks the runtime.
bool no_usable_gpu()
{
    // The static's initializer runs once even with concurrent first calls, so the message below
    // prints at most once and later calls reuse the answer.
    static const bool cpu = [] {
        if (!qorcu_backend_has_gpu) return true;
        const char* why = "";
        if (qorcu_gpu_usable(&why)) return false;
        fprintf(stderr, "qorcufracls: no usable GPU (%s); running on the CPU instead\n", why);
        return true;
    }();
    return cpu;
}

// The distributed engine's entries over the parts engine P.
template <mt_part_engine P>
struct spread_entries {
    // P is a template argument, not a captured value, so these stay plain functions whose
    // addresses fit the entries table.
    static mt_outcome mesh(const mt_run& run, mesh_sink& sink)
    {
        return mt_mesh_dist(run.pars, run.launch, sink, run.parts, run.observer, P);
    }
    static mt_outcome count(const mt_run& run) { return mt_tricount_dist(run.pars, run.launch, run.observer, P); }
    static mt_outcome area(const mt_run& run) { return mt_area_dist(run.pars, run.launch, run.observer, P); }
    static const mt_engine_entries& table()
    {
        // Static, because mt_choose_engine hands out its address and the caller uses it after the
        // return.
        static const mt_engine_entries entries{mesh, count, area};
        return entries;
    }
};

} // namespace

mt_engine_choice mt_choose_engine(mt_engine engine)
{
    // The runtime is asked for automatic alone; the short circuit keeps an explicit choice from
    // printing the fallback line.
    const bool cpu = engine == mt_engine::cpu || (engine == mt_engine::automatic && no_usable_gpu());
    if (cluster_distributed()) {
        return {cpu ? &spread_entries<mt_part_engine::cpu>::table() : &spread_entries<mt_part_engine::slabs>::table(),
                true};
    }
    if (cpu) return {&mt_cpu_engine(), false};
    // Automatic with a usable GPU ends here too and takes the slab engine.
    return {engine == mt_engine::kernels ? &mt_kernel_engine() : &mt_slab_engine(), false};
}

} // namespace qorcuda::fractallevelset
