// The modes front: settings check, choice of engine, and every line the
// three modes print.
#include "qorcufracls_modes.hpp"

#include <climits>
#include <cstdio>
#include <limits>

#include "qorcufracls_marchingtets_cpu.hpp"
#include "qorcufracls_marchingtets_slab.hpp"

namespace qorcuda {
namespace fractallevelset {

// Turns the grid size and the two tuning values into a launch of nblocks blocks of nthreads
// threads. Returns 1 on success. Otherwise it prints one line, returns -1 and leaves launch
// untouched, since its fields are written only after the last check.
int mt_launchsize(const marchingtet_pars& pars, int nblockdiv, int nthreads, mt_launch& launch)
{
    if (nthreads < 1 || nthreads > 1024) {
        printf("marchingtets_gpu error: nthreads = %d is outside the allowed range 1 to 1024\n", nthreads);
        return -1;
    }
    // Like nthreads above, nblockdiv is a divisor below, so zero has to be turned away before the
    // block count is computed.
    if (nblockdiv < 1) {
        printf("marchingtets_gpu error: nblockdiv = %d is outside the allowed range 1 to %d\n", nblockdiv, INT_MAX);
        return -1;
    }
    const struct {
        const char* name;
        int value;
    } counts[] = {{"Nx", pars.Nx}, {"Ny", pars.Ny}, {"Nz", pars.Nz}};
    // Zero is accepted and gives an empty grid; only the first negative count is reported.
    for (const auto& c : counts) {
        if (c.value < 0) {
            printf("marchingtets_gpu error: %s = %d is outside the allowed range 0 to %d\n", c.name, c.value, INT_MAX);
            return -1;
        }
    }
    // Every product below fits in 64 bits: each factor is below 2^31.
    const long ncells = mt_ncells(pars);
    // The two +1 terms keep at least one block, even for an empty grid, so total is never zero
    // when it divides below. Example: 1000 cells with nthreads 256 and nblockdiv 2 give 1000/256 =
    // 3, (3+1)/2 = 2, plus 1 = 3 blocks, so 768 threads and at most 2 cells per thread.
    const long nblocks = (ncells / nthreads + 1) / nblockdiv + 1;
    const long total = nblocks * nthreads;
    if (total > INT_MAX) {
        printf("marchingtets_gpu error: Nx*Ny*Nz = %ld cells need %ld threads at nblockdiv = %d; "
               "the allowed maximum is %d (raise nblockdiv)\n",
               ncells, total, nblockdiv, INT_MAX);
        return -1;
    }
    // A thread's triangle count is a 32-bit int: at most 48 triangles a cell.
    const long cells_per_thread = (ncells + total - 1) / total;
    // INT_MAX / 48 is 44739242 cells; at 48 triangles each that is 2147483616, which still fits an
    // int. A larger nblockdiv means fewer threads and more cells for each, so this limit pulls
    // against the one on total.
    if (cells_per_thread > INT_MAX / 48) {
        printf("marchingtets_gpu error: Nx*Ny*Nz = %ld cells give %ld cells per thread; "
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
    // The static initializer runs once even with concurrent callers, so the fallback line is
    // printed at most once per process. A backend without GPU support takes the CPU silently.
    static const bool cpu = [] {
        if (!qorcu_backend_has_gpu) return true;
        const char* why = "";
        if (qorcu_gpu_usable(&why)) return false;
        printf("qorcufracls: no usable GPU (%s); running on the CPU instead\n", why);
        return true;
    }();
    return cpu;
}

bool runs_on_cpu(mt_engine engine)
{
    // The short circuit matters: the runtime is asked only for the automatic engine. An explicit
    // kernels request is never redirected to the CPU.
    return engine == mt_engine::cpu || (engine == mt_engine::automatic && no_usable_gpu());
}

// The one line of a failed run.
void report_failure(const mt_outcome& r)
{
    switch (r.status) {
    case mt_status::ok:
        break;
    case mt_status::no_counting_buffers:
        printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        break;
    case mt_status::no_offset_buffers:
        printf("marchingtets_gpu error: failed to allocate offset buffers\n");
        break;
    case mt_status::no_triangle_buffer:
        // A negative ntri means the run failed before the count was known, so the size is left
        // out.
        if (r.ntri >= 0)
            printf("marchingtets_gpu error: failed to allocate the triangle buffer for %ld triangles\n", r.ntri);
        else
            printf("marchingtets_gpu error: failed to allocate the triangle buffer\n");
        break;
    case mt_status::too_many_triangles:
        // INT_MAX / 9 is 238609294 triangles, the most whose 9 floats each can still be counted in
        // an int.
        printf("marchingtets_gpu error: %ld triangles exceed the largest mesh of %d triangles\n", r.ntri, INT_MAX / 9);
        break;
    case mt_status::kernel_failed:
        printf("%s error: %s\n", r.kernel, r.error);
        break;
    case mt_status::counts_not_copied:
        printf("marchingtets_gpu error: failed to copy the triangle counts\n");
        break;
    case mt_status::triangles_not_copied:
        printf("marchingtets_gpu error: failed to copy the triangles from the device\n");
        break;
    case mt_status::areas_not_copied:
        printf("marchingtets_gpu error: failed to copy the areas from the device\n");
        break;
    case mt_status::sink_failed:
        printf("marchingtets_gpu error: the mesh output failed\n");
        break;
    }
}

} // namespace

// Returns 1 with the mesh handed to the bag, or -1 with the bag untouched, because adopt is
// reached only after an ok status.
int mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity,
                 mt_engine engine)
{
    // Chosen before the settings check, so a fallback line comes ahead of any settings error.
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    cuarray<float> mesh;
    // The automatic engine with a usable GPU ends up in the slab path, not in the kernel engine.
    const mt_outcome r = cpu                               ? mt_mesh_cpu(pars, L, mesh)
                         : engine == mt_engine::kernels ? mt_mesh_gpu(pars, L, mesh)
                                                        : mt_mesh_slabs(pars, L, mesh);
    // The lines come in the order of the run: launch, count, then a failure.
    if (verbosity > 1 && r.launched)
        printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", L.nblocks, L.nthreads);
    // A failed run can still print its count: a mesh over the limit shows its full size here, then
    // the error.
    if (verbosity > 0 && r.ntri >= 0) printf("marchingtets_gpu: triangle count = %ld\n", r.ntri);
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    bag->adopt(mesh);
    return 1;
}

// Returns the triangle count, where 0 is a valid result for an empty surface and -1 means failure.
// Unlike the mesh mode, the count is printed only on success.
long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity, mt_engine engine)
{
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    const mt_outcome r = cpu                               ? mt_tricount_cpu(pars, L)
                         : engine == mt_engine::kernels ? mt_tricount_gpu(pars, L)
                                                        : mt_tricount_slabs(pars, L);
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    if (verbosity > 0) printf("marchingtets_gpu_tricount: triangle count = %ld\n", r.ntri);
    return r.ntri;
}

// Writes area only on success. The launch shape can change the last bits of the result: the CPU
// engine, for one, sums floats per thread and then over threads, so different settings round
// differently.
int mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area, mt_engine engine)
{
    const bool cpu = runs_on_cpu(engine);
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    const mt_outcome r = cpu                               ? mt_area_cpu(pars, L)
                         : engine == mt_engine::kernels ? mt_area_gpu(pars, L)
                                                        : mt_area_slabs(pars, L);
    if (r.status != mt_status::ok) {
        report_failure(r);
        return -1;
    }
    area = r.area;
    return 1;
}

int marchingtets_gpu(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    // Forcing the kernels engine here, as in the two wrappers below, skips the GPU query and its
    // CPU fallback.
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
    // Zero is a legitimate area, so failure is signalled by NaN; callers must test with isnan, as
    // NaN compares unequal even to itself.
    if (mt_mode_area(pars, nblockdiv, nthreads, area, mt_engine::kernels) != 1)
        return std::numeric_limits<float>::quiet_NaN();
    return area;
}

} // namespace fractallevelset
} // namespace qorcuda
