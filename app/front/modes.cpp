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

#include "cluster/cluster.hpp"
#include "engines/cpu_engine.hpp"
#include "distributed/engine.hpp"
#include "engines/slab_engine.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda {
namespace fractallevelset {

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

int mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch)
{
    if (nthreads < 1 || nthreads > 1024) {
        fprintf(stderr, "marchingtets_gpu error: nthreads = %d is outside the allowed range 1 to 1024\n", nthreads);
        return -1;
    }
    if (nblockdiv < 1) {
        fprintf(stderr, "marchingtets_gpu error: nblockdiv = %d is outside the allowed range 1 to %d\n", nblockdiv, INT_MAX);
        return -1;
    }
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", pars.Nx}, {"Ny", pars.Ny}, {"Nz", pars.Nz}};
    for (const auto& c : counts) {
        if (c.value < 0) {
            fprintf(stderr, "marchingtets_gpu error: %s = %d is outside the allowed range 0 to %d\n", c.name, c.value, INT_MAX);
            return -1;
        }
    }
    // Nx*Ny fits in 64 bits (each factor is below 2^31), the product with Nz
    // need not: it is bounded by division first.
    const long nxy = static_cast<long>(pars.Nx) * pars.Ny;
    if (pars.Nz > 0 && nxy > LONG_MAX / pars.Nz) {
        std::fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %d*%d*%d cells exceed the allowed maximum of %ld\n", pars.Nx,
               pars.Ny, pars.Nz, LONG_MAX);
        return -1;
    }
    const long ncells = mt_ncells(pars);
    const long nblocks = (ncells / nthreads + 1) / nblockdiv + 1;
    // Near 2^63 cells the thread count itself passes 64 signed bits.
    if (nblocks > INT_MAX / nthreads) {
        std::fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %ld cells need %lu threads at nblockdiv = %d; "
               "the allowed maximum is %d (raise nblockdiv)\n",
               ncells, static_cast<unsigned long>(nblocks) * static_cast<unsigned long>(nthreads), nblockdiv,
               INT_MAX);
        return -1;
    }
    const long total = nblocks * nthreads;
    // A thread's triangle count is a 32-bit int: at most 48 triangles a cell.
    const long cells_per_thread = (ncells + total - 1) / total;
    if (cells_per_thread > INT_MAX / 48) {
        fprintf(stderr, "marchingtets_gpu error: Nx*Ny*Nz = %ld cells give %ld cells per thread; "
               "the allowed maximum is %d (lower nblockdiv)\n",
               ncells, cells_per_thread, INT_MAX / 48);
        return -1;
    }
    launch.nblocks = static_cast<int>(nblocks);
    launch.nthreads = nthreads;
    launch.total = static_cast<int>(total);
    launch.ncells = ncells;
    return 1;
}

namespace {

// Decided once per process: the first mode that runs asks the runtime.
bool no_usable_gpu()
{
    static const bool cpu = [] {
        if (!qorcu_backend_has_gpu) return true;
        const char* why = "";
        if (qorcu_gpu_usable(&why)) return false;
        fprintf(stderr, "qorcufracls: no usable GPU (%s); running on the CPU instead\n", why);
        return true;
    }();
    return cpu;
}

bool runs_on_cpu(mt_engine engine)
{
    return engine == mt_engine::cpu || (engine == mt_engine::automatic && no_usable_gpu());
}

// A run spread over processes meshes its parts with the CPU engine or the
// slab engine: parts need cell order, which the per-cell kernels lack.
mt_part_engine part_engine(bool cpu) { return cpu ? mt_part_engine::cpu : mt_part_engine::slabs; }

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
                 r.ntri, INT_MAX / 9);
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

// Collects a mesh into one array of exactly its size. It keeps counting
// past what the array holds, or once memory ran out, so that the failure
// line can give the count.
class bag_collector {
public:
    void add(const mesh_block& block)
    {
        ntri_ += block.ntri;
        if (status_ != mt_status::ok) return;
        if (ntri_ > INT_MAX / 9) {
            status_ = mt_status::too_many_triangles;
        } else {
            try {
                tris_.insert(tris_.end(), block.tris, block.tris + 9 * block.ntri);
                return;
            } catch (const std::bad_alloc&) {
                status_ = mt_status::no_triangle_buffer;
            }
        }
        std::vector<float>().swap(tris_);
    }

    // Moves the mesh into `mesh`; on failure the outcome's line says why.
    mt_outcome take(cuarray<float>& mesh)
    {
        mt_outcome r;
        r.ntri = ntri_;
        r.status = status_;
        if (r.status != mt_status::ok) return r;
        try {
            mesh.resize(static_cast<int>(tris_.size()));
        } catch (const std::bad_alloc&) {
            r.status = mt_status::no_triangle_buffer;
            return r;
        }
        if (!tris_.empty()) std::memcpy(mesh.data, tris_.data(), sizeof(float) * tris_.size());
        std::vector<float>().swap(tris_);
        return r;
    }

private:
    std::vector<float> tris_;
    long ntri_ = 0;
    mt_status status_ = mt_status::ok;
};

// The bag entry's sink: the bag changes only once the whole mesh is there.
class bag_sink : public mesh_sink {
public:
    explicit bag_sink(bagoftriangles* bag) : bag_(bag) {}
    bool put(const mesh_block& block) override
    {
        collector_.add(block);
        return true;
    }
    bool finish() override
    {
        cuarray<float> mesh;
        const mt_outcome r = collector_.take(mesh);
        if (r.status != mt_status::ok) return fail(failure_line(r));
        bag_->adopt(mesh);
        return true;
    }

private:
    bagoftriangles* bag_;
    bag_collector collector_;
};

} // namespace

int mt_mode_mesh(const marchingtet_pars& pars, mesh_sink& sink, int nblockdiv, int nthreads, int verbosity,
                 mt_engine engine, const mt_observer* observer, part_listener* parts)
{
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    const bool spread = cluster_distributed();
    const mt_outcome r = spread                         ? mt_mesh_dist(pars, L, sink, parts, observer, part_engine(cpu))
                         : cpu                          ? mt_mesh_cpu(pars, L, sink, observer)
                         : engine == mt_engine::kernels ? mt_mesh_gpu(pars, L, sink, observer)
                                                        : mt_mesh_slabs(pars, L, sink, observer);
    // The lines come in the order of the run: launch, count, then a failure.
    if (verbosity > 1 && r.launched)
        printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", L.nblocks, L.nthreads);
    if (verbosity > 1 && spread && r.status == mt_status::ok) report_spread();
    if (verbosity > 0 && r.ntri >= 0) printf("marchingtets_gpu: triangle count = %ld\n", r.ntri);
    if (r.status == mt_status::sink_failed && r.peer_rank < 0 && !sink.error().empty()) {
        fprintf(stderr, "%s\n", sink.error().c_str());
        return -1;
    }
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    if (!sink.finish()) {
        fprintf(stderr, "%s\n", sink.error().empty() ? failure_line(with_sink_failed()).c_str() : sink.error().c_str());
        return -1;
    }
    return 1;
}

int mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity,
                 mt_engine engine)
{
    bag_sink sink(bag);
    return mt_mode_mesh(pars, sink, nblockdiv, nthreads, verbosity, engine);
}

bool mt_stl_bag_sink::put(const mesh_block& block)
{
    try {
        tris_.insert(tris_.end(), block.tris, block.tris + 9 * block.ntri);
    } catch (const std::bad_alloc&) {
        std::vector<float>().swap(tris_);
        return fail("marchingtets_gpu error: failed to allocate the triangle buffer");
    }
    return true;
}

bool mt_stl_bag_sink::finish()
{
    if (tris_.size() > static_cast<size_t>(INT_MAX / 9) * 9) {
        mt_outcome r;
        r.status = mt_status::too_many_triangles;
        r.ntri = static_cast<long>(tris_.size() / 9);
        return fail(failure_line(r));
    }
    bagoftriangles bag;
    try {
        bag.tris.resize(static_cast<int>(tris_.size()));
    } catch (const std::bad_alloc&) {
        return fail("marchingtets_gpu error: failed to allocate the triangle buffer");
    }
    if (!tris_.empty()) std::memcpy(bag.tris.data, tris_.data(), sizeof(float) * tris_.size());
    std::vector<float>().swap(tris_);
    if (bag.save_stl(path_.c_str()) != 1) return fail("inputmain error: could not write " + path_);
    return true;
}

long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity, mt_engine engine,
                   const mt_observer* observer)
{
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    const bool spread = cluster_distributed();
    const mt_outcome r = spread                         ? mt_tricount_dist(pars, L, observer, part_engine(cpu))
                         : cpu                          ? mt_tricount_cpu(pars, L, observer)
                         : engine == mt_engine::kernels ? mt_tricount_gpu(pars, L, observer)
                                                        : mt_tricount_slabs(pars, L, observer);
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    if (verbosity > 0) printf("marchingtets_gpu_tricount: triangle count = %ld\n", r.ntri);
    return r.ntri;
}

int mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area, mt_engine engine,
                 long* ntri, const mt_observer* observer)
{
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    const bool spread = cluster_distributed();
    const mt_outcome r = spread                         ? mt_area_dist(pars, L, observer, part_engine(cpu))
                         : cpu                          ? mt_area_cpu(pars, L, observer)
                         : engine == mt_engine::kernels ? mt_area_gpu(pars, L, observer)
                                                        : mt_area_slabs(pars, L, observer);
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    area = r.area;
    if (ntri != nullptr) *ntri = r.ntri;
    return 1;
}

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    return mt_mode_mesh(pars, bag, nblockdiv, nthreads, verbosity, mt_engine::kernels);
}

long marchingtets_tricount_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    return mt_mode_count(pars, nblockdiv, nthreads, verbosity, mt_engine::kernels);
}

float marchingtets_area_gpu(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    (void)verbosity;  // the area mode prints nothing on success
    float area = 0.0f;
    if (mt_mode_area(pars, nblockdiv, nthreads, area, mt_engine::kernels) != 1)
        return std::numeric_limits<float>::quiet_NaN();
    return area;
}

} // namespace fractallevelset
} // namespace qorcuda
