// The CPU counterparts of the kernels, and the bag entry without the
// settings check, on the CPU engine.
#include <climits>
#include <cstring>
#include <new>

#include "engines/cpu_engine.hpp"
#include "engines/per_thread_sums.hpp"

namespace qorcuda::fractallevelset {

namespace {

using namespace cpu_engine_internal;

// Copies the mesh into a buffer the caller sized for it.
class buffer_sink : public mesh_sink {
public:
    explicit buffer_sink(float* out) : out_(out) {}
    bool put(const mesh_block& block) override
    {
        const size_t n = floats_per_triangle * static_cast<size_t>(block.ntri);
        // A block can hold no triangles, and its pointer may then be null, which memcpy does not
        // allow even for zero bytes.
        if (n > 0) std::memcpy(out_, block.tris, sizeof(float) * n);
        // Blocks arrive in cell order, so advancing by n lays them end to end: after blocks of 2
        // and 3 triangles, out_ stands 5 * floats_per_triangle floats past the start.
        out_ += n;
        return true;
    }
    bool finish() override { return true; }
    // Only the order of the triangles matters here, so blocks may end inside a layer, which bounds
    // the engine's own buffers.
    bool takes_partial_layers() const override { return true; }

private:
    float* out_;
};

// A launch of one block of `threads` threads over the whole grid.
mt_run launch_of(const marchingtet_pars& pars, int nblocks, int nthreads)
{
    mt_launch L;
    L.nblocks = nblocks;
    L.nthreads = nthreads;
    L.total = nblocks * nthreads;
    L.ncells = grid_cells(pars);
    return mt_whole_grid(pars, L);
}

} // namespace

// With 2 blocks of 3 threads there are 6 slots, and counts[1] sums cells 1, 7, 13 and so on.
void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts)
{
    sum_per_thread(launch_of(pars, nblocks, nthreads), long(nblocks) * nthreads, counts,
                   [](mtcube& cube, long&) { return cube.count_triangles(); });
}

void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas)
{
    sum_per_thread(launch_of(pars, nblocks, nthreads), long(nblocks) * nthreads, areas, cell_area);
}

void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles)
{
    buffer_sink sink(triangles);
    mt_mesh_cpu(launch_of(pars, nblocks, nthreads), sink);
}

int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total)
{
    if (nthreads_total < 1) return -1;
    const mt_run run = launch_of(pars, 1, nthreads_total);
    const mt_outcome count = mt_tricount_cpu(run);
    // Dividing the limit instead of multiplying the count keeps the int size passed to resize()
    // from overflowing.
    if (count.status != mt_status::ok || count.ntri > INT_MAX / floats_per_triangle) return -1;
    cuarray<float> mesh;
    try {
        mesh.resize(static_cast<int>(floats_per_triangle * count.ntri));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The second sweep fills a local array sized by the first; the bag is touched only once that
    // sweep succeeded.
    buffer_sink sink(mesh.data);
    if (mt_mesh_cpu(run, sink).status != mt_status::ok) return -1;
    bag->adopt(mesh);
    return 1;
}

} // namespace qorcuda::fractallevelset
