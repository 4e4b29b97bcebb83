// The modes front: the one way into the three operating modes (mesh, count,
// area). It checks the settings, derives the launch shape, chooses the
// engine (the slab engine or the per-cell kernels on a GPU, the CPU engine
// when there is no usable GPU or when asked for), runs it into a mesh sink,
// prints every line the mode prints, and finishes the sink once the run
// succeeded. The engines themselves are silent.
#ifndef QORCUFRACLS_MODES_HPP
#define QORCUFRACLS_MODES_HPP

#include <climits>
#include <string>

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_marchingtets.hpp"
#include "engines/engine.hpp"
#include "front/engine_choice.hpp"
#include "mesh_io/chunked_collector.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

class inputpars;

// The run record of the settings: the box, the grid and the field settings,
// whatever the mode; nblockdiv, nthreads and verbosity go to the mode
// entries unchanged.
marchingtet_pars run_record(const inputpars& pars);

// Launch shape of a run. Checks the settings and everything the launch and
// the per-thread counters must hold; on failure prints one line naming the
// setting and its allowed range and returns false, else true.
bool mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch);

// Mesh: true on success with the mesh in the bag, false on failure (the bag
// is then unchanged). Count: the triangle count, -1 on failure. Area: true
// with the total area in `area` (itself NaN when the field is NaN at a
// sample point), false on failure. With verbosity > 0 mesh and count print the triangle count,
// with verbosity > 1 mesh also prints the launch shape; area prints nothing
// on success.
// The tuning, if given, shapes the engine's steps (tests; never the result).
bool mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity,
                  mt_engine engine = mt_engine::automatic, const mt_tuning& tuning = mt_tuning());

// Mesh into a sink: the engine puts its blocks (the CPU engine one block of
// layers at a time, in cell order, while it computes the next; the kernels
// their whole buffer as one block), and only a run that succeeded finishes
// the sink. True on success; false on failure, after one line (a sink's failure is
// its error() line), the sink then not finished. The observer, if given,
// watches the run on any engine (see mt_observer). In a run spread over
// processes `parts`, if given, hears where this process's parts begin and
// end (the writer of the one file). Lines as for the bag.
bool mt_mode_mesh(const marchingtet_pars& pars, mesh_sink& sink, int nblockdiv, int nthreads, int verbosity,
                  mt_engine engine = mt_engine::automatic, const mt_observer* observer = nullptr,
                  const mt_tuning& tuning = mt_tuning(), range_listener* parts = nullptr);

// Mode 1's output until the file sinks take over: collects the mesh and, at
// finish, writes it as ASCII STL with bagoftriangles::save_stl.
class mt_stl_bag_sink : public mesh_sink {
public:
    explicit mt_stl_bag_sink(const char* path) : path_(path) {}
    bool put(const mesh_block& block) override;
    bool finish() override;
    bool takes_partial_layers() const override { return true; }

private:
    std::string path_;
    chunked_collector collector_{INT_MAX / floats_per_triangle};
};
// Count and area watched by the observer, if given, as mesh is; a run it
// cancels fails with one line.
long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity,
                   mt_engine engine = mt_engine::automatic, const mt_observer* observer = nullptr,
                   const mt_tuning& tuning = mt_tuning());
// Area with `ntri` given: *ntri gets the triangle count the area was summed
// over where the engine counts in the same pass (the CPU engine), else -1.
bool mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area,
                  mt_engine engine = mt_engine::automatic, long* ntri = nullptr,
                  const mt_observer* observer = nullptr, const mt_tuning& tuning = mt_tuning());

// The three modes on the kernels, whatever the backend: the front above with
// the kernel engine. Results as above, except that a failed area is NaN.
int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity);
long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);
float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity);

} // namespace qorcuda::fractallevelset

#endif
