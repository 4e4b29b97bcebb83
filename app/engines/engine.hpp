// What every engine of the meshing pipeline is given and what it offers.
//
// A run is one record (mt_run): the run record of the settings, the launch
// shape, the layers to mesh (the whole grid is one range of layers, a part
// of a distributed run another), an observer and the engines' tuning. An
// engine is a table of three entries, one per mode (mt_engine_entries):
// the CPU engine, the slab engine and the per-cell kernels each have one,
// so a caller chooses the engine once and then calls the mode's entry.
// Engines print nothing; the modes front (front/modes.hpp) reports.
#ifndef QORCUFRACLS_ENGINE_HPP
#define QORCUFRACLS_ENGINE_HPP

#include <functional>

#include "qorcufracls_marchingtets.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class range_listener;

// Evaluates a field of the caller's own along a row of sample points:
// out[i] = field at (xs[i], y, z) for i < n. Called from every pool thread
// at once, for different rows. Meshing the fractal field needs none.
using mt_row_field = std::function<void(const float* xs, long n, float y, float z, float* out)>;

// How an engine cuts its work into steps and buffers. Results never depend
// on any of these; 0 everywhere is each engine's own choice, the one the
// program runs with. Tests and benchmarks set them to make steps small.
struct mt_tuning {
    // CPU engine: layers of cells evaluated per step (0: chosen from the
    // layer size); it trades barriers for memory.
    int cpu_layers_per_step = 0;
    // CPU engine: most cells of one layer it holds sample points for (0:
    // about 24 MB of points). Wider layers are swept in tiles: bands of
    // whole rows, or pieces of one row when a row alone is wider.
    long cpu_tile_cells = 0;
    // CPU engine: most triangles it gathers into one block for a sink that
    // takes blocks of part of a layer (mesh_sink::takes_partial_layers; 0:
    // about 36 MB of triangles). Memory then stays bounded on grids of one
    // wide layer too.
    long cpu_block_triangles = 0;
    // Slab engine: most layers per slab and most bytes of the device
    // triangle buffer (at least one layer's triangles are always taken);
    // 0 sizes either from the free device memory.
    long slab_layers = 0;
    long slab_triangle_bytes = 0;
};

// One run of an engine in any mode.
struct mt_run {
    marchingtet_pars pars;
    mt_launch launch;
    // The layers meshed, clipped to the grid: the cells, triangles and
    // blocks of those layers exactly as the whole grid's run makes them, a
    // block ending below the grid's top sharing its upper plane with the
    // layers above (mesh_block::zshared). The per-cell kernels take the
    // whole grid only.
    mt_layers layers;
    const mt_observer* observer = nullptr;
    mt_tuning tuning;
    // With a field, the CPU engine meshes it instead of the fractal one
    // (pars.fpars unused); the other engines take none.
    const mt_row_field* field = nullptr;
    // A run spread over processes: who hears where this process's parts
    // begin and end (distributed/range_listener.hpp); none otherwise.
    range_listener* parts = nullptr;
};

// A run over the whole grid.
inline mt_run mt_whole_grid(const marchingtet_pars& pars, const mt_launch& launch,
                            const mt_observer* observer = nullptr, const mt_tuning& tuning = mt_tuning())
{
    mt_run run;
    run.pars = pars;
    run.launch = launch;
    run.layers = mt_layers{0, pars.Nz};
    run.observer = observer;
    run.tuning = tuning;
    return run;
}

// The three modes of one engine. The mesh entry puts every block into
// `sink` but never finishes it: the caller finishes a sink only after a run
// that succeeded. On failure the outcome's ntri is -1 unless the count is
// known.
struct mt_engine_entries {
    mt_outcome (*mesh)(const mt_run& run, mesh_sink& sink);
    mt_outcome (*count)(const mt_run& run);
    mt_outcome (*area)(const mt_run& run);
};

// The engines (engines/cpu_engine.hpp, engines/slab_engine.hpp, and the
// kernel engine of qorcufracls_marchingtets.hpp).
const mt_engine_entries& mt_cpu_engine();
const mt_engine_entries& mt_slab_engine();
const mt_engine_entries& mt_kernel_engine();

} // namespace qorcuda::fractallevelset

#endif
