// Which engine runs a mode, chosen once per run by the modes front.
#ifndef QORCUFRACLS_ENGINE_CHOICE_HPP
#define QORCUFRACLS_ENGINE_CHOICE_HPP

#include "engines/engine.hpp"

namespace qorcuda::fractallevelset {

// Which engine runs a mode: `kernels` the per-cell kernels (thread-major
// order), `slabs` the slab engine (engines/slab_engine.hpp: each
// sample point evaluated once, cell order), `cpu` the CPU engine.
// `automatic` is the CPU engine when the backend has no GPU (the host
// backend) or no usable GPU is present at run time (then one line says so,
// once per process), the slab engine otherwise.
enum class mt_engine { automatic, kernels, cpu, slabs };

// The engine's entries. A run spread over the job's processes meshes its
// parts with the CPU engine or the slab engine (parts need cell order,
// which the per-cell kernels lack) through the distributed engine's
// entries.
struct mt_engine_choice {
    const mt_engine_entries* entries;
    bool spread;
};
mt_engine_choice mt_choose_engine(mt_engine engine);

} // namespace qorcuda::fractallevelset

#endif
