// The modes front: settings check, choice of engine, and every line the
// three modes print.
#include "front/modes.hpp"

#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "distributed/engine.hpp"
#include "front/engine_choice.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

marchingtet_pars run_record(const inputpars& pars)
{
    marchingtet_pars mtpars;
    mtpars.xyz_min = pars.xyz_min;
    mtpars.xyz_max = pars.xyz_max;
    mtpars.Nx = pars.Nx;
    mtpars.Ny = pars.Ny;
    mtpars.Nz = pars.Nz;
    mtpars.fpars.fractaliter = pars.fractaliter;
    mtpars.fpars.threshold = pars.threshold;
    mtpars.fpars.freezethresh = pars.freezethresh;
    mtpars.fpars.exponent = pars.exponent;
    mtpars.fpars.isjulia = pars.isjulia;
    mtpars.fpars.juliac = pars.juliac;
    mtpars.fpars.math = pars.fieldmath;
    return mtpars;
}

bool mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch)
{
    if (nthreads < 1 || nthreads > 1024) {
        fprintf(stderr, "marchingtets_gpu error: nthreads = %d is outside the allowed range 1 to 1024\n", nthreads);
        return false;
    }
    if (nblockdiv < 1) {
        fprintf(stderr, "marchingtets_gpu error: nblockdiv = %d is outside the allowed range 1 to %d\n", nblockdiv, INT_MAX);
        return false;
    }
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", pars.Nx}, {"Ny", pars.Ny}, {"Nz", pars.Nz}};
    for (const auto& c : counts) {
        if (c.value < 0) {
            fprintf(stderr, "marchingtets_gpu error: %s = %d is outside the allowed range 0 to %d\n", c.name, c.value, INT_MAX);
            return false;
        }
    }
    // Nx*Ny fits in 64 bits (each factor is below 2^31), the product with Nz
    // need not: it is bounded by division first.
    const long nxy = static_cast<long>(pars.Nx) * pars.Ny;
    if (pars.Nz > 0 && nxy > LONG_MAX / pars.Nz) {
        std::fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %d*%d*%d cells exceed the allowed maximum of %ld\n", pars.Nx,
               pars.Ny, pars.Nz, LONG_MAX);
        return false;
    }
    const long ncells = mt_ncells(pars);
    const long nblocks = (ncells / nthreads + 1) / nblockdiv + 1;
    // Near 2^63 cells the thread count itself passes 64 signed bits.
    if (nblocks > INT_MAX / nthreads) {
        std::fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %ld cells need %lu threads at nblockdiv = %d; "
               "the allowed maximum is %d (raise nblockdiv)\n",
               ncells, static_cast<unsigned long>(nblocks) * static_cast<unsigned long>(nthreads), nblockdiv,
               INT_MAX);
        return false;
    }
    const long total = nblocks * nthreads;
    // A thread's triangle count is a 32-bit int: at most 48 triangles a cell.
    const long cells_per_thread = (ncells + total - 1) / total;
    if (cells_per_thread > INT_MAX / max_triangles_per_cell) {
        fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %ld cells give %ld cells per thread; "
               "the allowed maximum is %d (lower nblockdiv)\n",
               ncells, cells_per_thread, INT_MAX / max_triangles_per_cell);
        return false;
    }
    launch.nblocks = static_cast<int>(nblocks);
    launch.nthreads = nthreads;
    launch.total = static_cast<int>(total);
    launch.ncells = ncells;
    return true;
}

namespace {

// The one line of a failed run, without its newline.
std::string failure_line(const mt_outcome& r)
{
    char line[160] = "";
    switch (r.status) {
    case mt_status::ok:
        break;
    case mt_status::no_counting_buffers:
        return "marchingtets_gpu error: failed to allocate counting buffers";
    case mt_status::no_offset_buffers:
        return "marchingtets_gpu error: failed to allocate offset buffers";
    case mt_status::no_triangle_buffer:
        if (r.ntri < 0) return "marchingtets_gpu error: failed to allocate the triangle buffer";
        snprintf(line, sizeof(line), "marchingtets_gpu error: failed to allocate the triangle buffer for %ld triangles",
                 r.ntri);
        break;
    case mt_status::too_many_triangles:
        snprintf(line, sizeof(line), "marchingtets_gpu error: %ld triangles exceed the largest mesh of %d triangles",
                 r.ntri, INT_MAX / floats_per_triangle);
        break;
    case mt_status::kernel_failed:
        return std::string(r.kernel) + " error: " + r.error;
    case mt_status::counts_not_copied:
        return "marchingtets_gpu error: failed to copy the triangle counts";
    case mt_status::triangles_not_copied:
        return "marchingtets_gpu error: failed to copy the triangles from the device";
    case mt_status::areas_not_copied:
        return "marchingtets_gpu error: failed to copy the areas from the device";
    case mt_status::sink_failed:
        if (!r.peer_line.empty()) return r.peer_line;
        return "marchingtets_gpu error: the mesh could not be taken";
    case mt_status::cancelled:
        return "marchingtets_gpu error: the run was cancelled";
    case mt_status::vertex_ids_too_large:
        return "marchingtets_gpu error: the grid is too large to number its vertices for a welded mesh "
               "(PLY, OBJ, 3MF output)";
    }
    return line;
}

// A failure on another process of a distributed run names that process.
std::string with_rank(const mt_outcome& r, const std::string& line)
{
    return r.peer_rank < 0 ? line : line + " (rank " + std::to_string(r.peer_rank) + ")";
}

void report_failure(const mt_outcome& r) { fprintf(stderr, "%s\n", with_rank(r, failure_line(r)).c_str()); }

// How a distributed run shared its work.
void report_spread()
{
    const mt_dist_stats st = mt_dist_last_stats();
    printf("debug: %d processes meshed %ld parts of layers; seconds per process: busiest %.3f, mean %.3f "
           "(a static split of the layers: busiest %.3f)\n",
           st.ranks, st.parts, st.busiest_seconds, st.mean_seconds, st.static_busiest_seconds);
}

mt_outcome with_sink_failed()
{
    mt_outcome r;
    r.status = mt_status::sink_failed;
    return r;
}

// Moves the collected mesh into `mesh`, an array of exactly its size; the
// outcome says why it could not (its ntri the whole mesh's count).
mt_outcome take_collected(chunked_collector& collector, cuarray<float>& mesh)
{
    mt_outcome r;
    r.ntri = collector.given();
    switch (collector.short_of()) {
    case chunked_collector::shortfall::none:
        break;
    case chunked_collector::shortfall::too_many:
        r.status = mt_status::too_many_triangles;
        return r;
    case chunked_collector::shortfall::no_memory:
        r.status = mt_status::no_triangle_buffer;
        return r;
    }
    const int floats = static_cast<int>(collector.kept() * floats_per_triangle);  // the limit keeps it an int
    cuarray<float> whole;  // an empty mesh: no buffer
    try {
        // Not value-initialised: the copy writes every float.
        if (floats > 0) whole.data = new float[floats];
        whole.length = floats;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_triangle_buffer;
        return r;
    }
    if (floats > 0) collector.move_into(whole.data);
    mesh = std::move(whole);
    return r;
}

// The bag entry's sink: the bag changes only once the whole mesh is there.
// It takes every block, so that a failure line can give the whole count.
class bag_sink : public mesh_sink {
public:
    explicit bag_sink(bagoftriangles* bag) : bag_(bag) {}
    bool put(const mesh_block& block) override
    {
        collector_.put(block);
        return true;
    }
    bool finish() override
    {
        cuarray<float> mesh;
        const mt_outcome r = take_collected(collector_, mesh);
        if (r.status != mt_status::ok) return fail(failure_line(r));
        bag_->adopt(mesh);
        return true;
    }
    bool takes_partial_layers() const override { return true; }

private:
    bagoftriangles* bag_;
    chunked_collector collector_{INT_MAX / floats_per_triangle};
};

// The front's part of a run: the engine, chosen first (it may say that no
// GPU is usable), then the settings check and the launch shape. False
// after the settings check's line.
bool prepare(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_engine engine,
             const mt_observer* observer, const mt_tuning& tuning, mt_engine_choice& choice, mt_run& run)
{
    choice = mt_choose_engine(engine);
    mt_launch L;
    if (!mt_launchsize(pars, nblockdiv, nthreads, L)) return false;
    run = mt_whole_grid(pars, L, observer, tuning);
    return true;
}

// Count and area: the mode's entry of the chosen engine; false after the
// run's one line.
bool run_entry(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_engine engine,
               const mt_observer* observer, const mt_tuning& tuning,
               mt_outcome (*const mt_engine_entries::*entry)(const mt_run&), mt_outcome& r)
{
    mt_engine_choice chosen;
    mt_run run;
    if (!prepare(pars, nblockdiv, nthreads, engine, observer, tuning, chosen, run)) return false;
    r = (chosen.entries->*entry)(run);
    if (r.status == mt_status::ok) return true;
    report_failure(r);
    return false;
}

} // namespace

bool mt_mode_mesh(const marchingtet_pars& pars, mesh_sink& sink, int nblockdiv, int nthreads, int verbosity,
                  mt_engine engine, const mt_observer* observer, const mt_tuning& tuning, range_listener* parts)
{
    mt_engine_choice chosen;
    mt_run run;
    if (!prepare(pars, nblockdiv, nthreads, engine, observer, tuning, chosen, run)) return false;
    run.parts = parts;
    const mt_outcome r = chosen.entries->mesh(run, sink);
    // The lines come in the order of the run: launch, count, then a failure.
    if (verbosity > 1 && r.launched)
        printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", run.launch.nblocks, run.launch.nthreads);
    if (verbosity > 1 && chosen.spread && r.status == mt_status::ok) report_spread();
    if (verbosity > 0 && r.ntri >= 0) printf("marchingtets_gpu: triangle count = %ld\n", r.ntri);
    if (r.status == mt_status::sink_failed && r.peer_rank < 0 && !sink.error().empty()) {
        fprintf(stderr, "%s\n", sink.error().c_str());
        return false;
    }
    if (r.status != mt_status::ok) {
        report_failure(r);
        return false;
    }
    if (!sink.finish()) {
        fprintf(stderr, "%s\n", sink.error().empty() ? failure_line(with_sink_failed()).c_str() : sink.error().c_str());
        return false;
    }
    return true;
}

bool mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity,
                  mt_engine engine, const mt_tuning& tuning)
{
    bag_sink sink(bag);
    return mt_mode_mesh(pars, sink, nblockdiv, nthreads, verbosity, engine, nullptr, tuning);
}

bool mt_stl_bag_sink::put(const mesh_block& block)
{
    // Past the most a bag holds it only counts: finish() names the count.
    if (collector_.put(block) || collector_.short_of() == chunked_collector::shortfall::too_many) return true;
    return fail("marchingtets_gpu error: failed to allocate the triangle buffer");
}

bool mt_stl_bag_sink::finish()
{
    bagoftriangles bag;
    mt_outcome r = take_collected(collector_, bag.tris);
    if (r.status == mt_status::no_triangle_buffer) r.ntri = -1;  // the line without the count
    if (r.status != mt_status::ok) return fail(failure_line(r));
    if (bag.save_stl(path_.c_str()) != 1) return fail("inputmain error: could not write " + path_);
    return true;
}

long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity, mt_engine engine,
                   const mt_observer* observer, const mt_tuning& tuning)
{
    mt_outcome r;
    if (!run_entry(pars, nblockdiv, nthreads, engine, observer, tuning, &mt_engine_entries::count, r)) return -1;
    if (verbosity > 0) printf("marchingtets_gpu_tricount: triangle count = %ld\n", r.ntri);
    return r.ntri;
}

bool mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area, mt_engine engine,
                  long* ntri, const mt_observer* observer, const mt_tuning& tuning)
{
    mt_outcome r;
    if (!run_entry(pars, nblockdiv, nthreads, engine, observer, tuning, &mt_engine_entries::area, r)) return false;
    area = r.area;
    if (ntri != nullptr) *ntri = r.ntri;
    return true;
}

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    return mt_mode_mesh(pars, bag, nblockdiv, nthreads, verbosity, mt_engine::kernels) ? 1 : -1;
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    return mt_mode_count(pars, nblockdiv, nthreads, verbosity, mt_engine::kernels);
}

float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    (void)verbosity;  // the area mode prints nothing on success
    float area = 0.0f;
    if (!mt_mode_area(pars, nblockdiv, nthreads, area, mt_engine::kernels))
        return std::numeric_limits<float>::quiet_NaN();
    return area;
}

} // namespace qorcuda::fractallevelset
