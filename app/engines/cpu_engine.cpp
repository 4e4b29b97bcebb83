// The CPU engine's entries: the mesh streamed block by block to a sink, the
// count, and the area, each a visitor of the sampling schedule
// (engines/layer_sweep.hpp).
//
// Counts and areas follow the kernels' thread assignment: thread t of S
// launched threads serves cells t, t+S, t+2S, ..., and areas are summed per
// thread in visiting order, then over threads in order.
#include "engines/cpu_engine.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "engines/block_handoff.hpp"
#include "engines/cell_vertex_ids.hpp"
#include "engines/layer_sweep.hpp"
#include "engines/per_thread_sums.hpp"
#include "engines/run_vertex_ids.hpp"

namespace qorcuda::fractallevelset {

namespace {

using namespace cpu_engine_internal;

// Most triangles one cell emits, as a long for the block arithmetic.
constexpr long max_cell_triangles = max_triangles_per_cell;

// Triangles one block gathers by default for a sink that takes blocks of
// part of a layer: about 18 MB.
constexpr long default_block_triangles = 1L << 19;

// Pieces of a row in one round of the densest cells, at the least.
constexpr long min_round_pieces = 64;

// Pieces one task of a round's gathering copies, and the fewest floats a
// round gathers on the pool rather than on the calling thread (below it,
// starting the pool costs more than the copy).
constexpr int64_t copy_grain_pieces = 4;
constexpr size_t min_parallel_gather_floats = size_t(1) << 16;

// The streaming mesh run: pieces of rows are triangulated on the pool,
// gathered in cell order into the block after each round, and every
// finished block goes to the sink while the next is computed.
//
// Memory: a round's pieces hold their triangles until the round is
// gathered. Rounds are sized from the density of the round before (the
// first from the most a cell can emit), so that a round's triangles stay
// near half the block budget. A sink that takes blocks of part of a layer gets a block
// whenever that much is gathered, so neither the block nor the rounds grow
// with the mesh, however wide a layer is; any other sink gets whole blocks
// of layers.
//
// With ids (a sink that wants them), every corner also gets its vertex id,
// gathered alongside the triangles, and every block says where in cell
// order it ends.
class stream_mesh {
public:
    stream_mesh(const mt_run& run, block_handoff& out, bool partial_blocks, const mt_run_ids& ids = mt_run_ids())
        : nz_(run.pars.Nz), cells_total_(grid_cells(run.pars)), out_(out), observer_(run.observer),
          partial_(partial_blocks), ids_(ids),
          budget_(run.tuning.cpu_block_triangles > 0 ? run.tuning.cpu_block_triangles : default_block_triangles)
    {
    }

    void begin(const layer_sweep&) {}

    // Pieces small enough that a round of the densest cells still has
    // min_round_pieces of them, so that every core gets several.
    long piece_cells() const
    {
        return std::clamp(budget_ / (2 * max_cell_triangles * min_round_pieces), 1L, max_piece_cells);
    }

    long round_cells()
    {
        const long cells = std::max(1L, budget_ / (2 * density_));
        if (static_cast<long>(pieces_.size()) < cells) {
            pieces_.resize(static_cast<size_t>(cells));
            slot_cells_.resize(static_cast<size_t>(cells));
            slot_layer_.resize(static_cast<size_t>(cells));
            if (ids_.wanted) {
                piece_ids_.resize(static_cast<size_t>(cells));
                slot_end_.resize(static_cast<size_t>(cells));
            }
        }
        return cells;
    }

    void cells(const cell_piece& c, const layer_sweep& sw)
    {
        if (ids_.wanted) {
            cells_with_ids(c, sw);
            return;
        }
        std::vector<float>& tris = pieces_[c.round_slot];
        tris.clear();
        mtcube cube;
        // Filling straight away classifies each tetrahedron once instead of
        // counting first.
        float cell_tris[max_triangles_per_cell * floats_per_triangle];
        for (long i = c.i0; i < c.i1; ++i) {
            sw.load_cell(c.k, i, c.j, cube);
            if (cube.is_uniform()) continue;
            int64_t off = 0;
            cube.fill_trianglebuffer(cell_tris, off);
            tris.insert(tris.end(), cell_tris, cell_tris + off);
        }
        slot_cells_[c.round_slot] = c.i1 - c.i0;
        slot_layer_[c.round_slot] = c.k;
    }

    bool round_done(long n, const layer_sweep& sw)
    {
        // The pieces are copied into the block side by side on the pool:
        // on the calling thread alone the copy would hold every core.
        const size_t before = block_.size();
        piece_at_.resize(static_cast<size_t>(n) + 1);
        piece_at_[0] = before;
        long cells = 0;
        for (long p = 0; p < n; ++p) {
            piece_at_[p + 1] = piece_at_[p] + pieces_[p].size();
            cells += slot_cells_[p];
        }
        const size_t size = piece_at_[n];
        if (size > block_.capacity()) block_.reserve(std::max(size, 2 * block_.capacity()));
        block_.resize(size);
        float* const to = block_.data();
        // With ids, a piece's ids go beside its triangles (3 a triangle, so
        // at a third of its float position), copied by the same task.
        uint64_t* to_ids = nullptr;
        if (ids_.wanted) {
            const size_t nids = size / 3;
            if (nids > block_ids_.capacity()) block_ids_.reserve(std::max(nids, 2 * block_ids_.capacity()));
            block_ids_.resize(nids);
            to_ids = block_ids_.data();
        }
        const auto copy = [&](int64_t b, int64_t e) {
            for (int64_t p = b; p < e; ++p) {
                std::copy(pieces_[p].begin(), pieces_[p].end(), to + piece_at_[p]);
                if (to_ids != nullptr)
                    std::copy(piece_ids_[p].begin(), piece_ids_[p].end(), to_ids + piece_at_[p] / 3);
            }
        };
        if (size - before < min_parallel_gather_floats) copy(0, n);
        else qorcuda::util::cpupool_for(n, copy_grain_pieces, copy);
        const long tris = static_cast<long>((size - before) / floats_per_triangle);
        if (ids_.wanted && n > 0) cell_end_ = slot_end_[n - 1];
        // The next round's size follows this one's density, rounded up.
        if (cells > 0) density_ = std::clamp((tris + cells - 1) / cells, 1L, max_cell_triangles);
        if (partial_ && n > 0 && static_cast<long>(block_.size() / floats_per_triangle) >= budget_ / 2)
            return hand(slot_layer_[n - 1] + 1, sw);
        return true;
    }

    void layer_done(long, const layer_sweep&) {}

    bool step_done(long k_end, long cells_done, bool block_ends, const layer_sweep& sw)
    {
        cell_end_ = cells_done;
        if (block_ends && !hand(k_end, sw)) return false;
        return observe_step(observer_, cells_done, cells_total_, status_);
    }

    mt_status status() const { return status_; }
    int64_t ntri() const { return ntri_; }

private:
    // Hands the block gathered so far. Later blocks meet a block of whole
    // layers only on plane k_end (a sink that takes blocks of part of a
    // layer does not look at the plane).
    bool hand(long k_end, const layer_sweep& sw)
    {
        ntri_ += static_cast<int64_t>(block_.size() / floats_per_triangle);
        const float zshared = k_end < nz_ ? sw.zplane(k_end) : std::numeric_limits<float>::quiet_NaN();
        if (!(ids_.wanted ? out_.hand(block_, block_ids_, zshared, cell_end_) : out_.hand(block_, zshared))) {
            status_ = mt_status::sink_failed;
            return false;
        }
        return true;
    }

    // The cells of a piece with their corners' ids; the piece ends at the
    // grid cell after its last.
    void cells_with_ids(const cell_piece& c, const layer_sweep& sw)
    {
        std::vector<float>& tris = pieces_[c.round_slot];
        std::vector<uint64_t>& ids = piece_ids_[c.round_slot];
        tris.clear();
        ids.clear();
        mtcube cube;
        float cell_tris[max_triangles_per_cell * floats_per_triangle];
        uint64_t cell_ids[max_triangles_per_cell * 3];
        const long gi = sw.i0(), gj = sw.j0() + c.j;
        for (long i = c.i0; i < c.i1; ++i) {
            sw.load_cell(c.k, i, c.j, cube);
            if (cube.is_uniform()) continue;
            int64_t off = 0;
            mtcube_fill_with_ids(cube, ids_.lattice, gi + i, gj, c.k, cell_tris, cell_ids, off);
            tris.insert(tris.end(), cell_tris, cell_tris + off);
            ids.insert(ids.end(), cell_ids, cell_ids + off / 3);
        }
        slot_cells_[c.round_slot] = c.i1 - c.i0;
        slot_layer_[c.round_slot] = c.k;
        slot_end_[c.round_slot] = sw.first_cell(c.k) + c.j * sw.grid_nx() + c.i1;
    }

    long nz_;
    int64_t cells_total_;
    block_handoff& out_;
    const mt_observer* observer_;
    bool partial_;
    mt_run_ids ids_;
    long budget_;
    long density_ = max_cell_triangles;
    std::vector<std::vector<float>> pieces_;  // by round slot
    std::vector<long> slot_cells_, slot_layer_;
    std::vector<size_t> piece_at_;  // where each piece of a round goes in the block
    block_floats block_;
    std::vector<std::vector<uint64_t>> piece_ids_;  // by round slot, with ids
    std::vector<int64_t> slot_end_;                 // by round slot, with ids
    block_ids block_ids_;
    int64_t cell_end_ = -1;
    int64_t ntri_ = 0;
    mt_status status_ = mt_status::ok;
};

// The count's visitor: one sum per piece of a row, added up in cell order.
struct piece_counts {
    const mt_observer* observer;
    long cells_total;
    std::vector<long> counts;
    long ntri = 0;
    mt_status status = mt_status::ok;
    void begin(const layer_sweep& sw) { grow(counts, sw.slots_in_flight()); }
    void cells(const cell_piece& c, const layer_sweep& sw)
    {
        mtcube cube;
        long n = 0;
        for (long i = c.i0; i < c.i1; ++i) {
            sw.load_cell(c.k, i, c.j, cube);
            if (!cube.is_uniform()) n += cube.count_triangles();
        }
        counts[c.slot] = n;
    }
    long piece_cells() const { return max_piece_cells; }
    long round_cells() const { return 0; }
    bool round_done(long, const layer_sweep&) { return true; }
    void layer_done(long k, const layer_sweep& sw)
    {
        const long* first = counts.data() + sw.first_slot(k);
        for (long p = 0; p < sw.slots_per_layer(); ++p) ntri += first[p];
    }
    bool step_done(long, long cells_done, bool, const layer_sweep&)
    {
        return observe_step(observer, cells_done, cells_total, status);
    }
};

// The outcome of a grid the engine refuses: its cell count does not fit.
bool refused(const mt_run& run, mt_outcome& r)
{
    if (grid_cells(run.pars) >= 0) return false;
    r.status = mt_status::no_counting_buffers;
    return true;
}

} // namespace

mt_outcome mt_mesh_cpu(const mt_run& run, mesh_sink& sink)
{
    mt_outcome r;
    if (refused(run, r)) return r;
    mt_run_ids ids;
    if (!mt_ids_of_run(run.pars, sink, ids)) {
        r.status = mt_status::vertex_ids_too_large;
        return r;
    }
    r.launched = true;
    try {
        block_handoff out(sink, ids);
        stream_mesh v(run, out, sink.takes_partial_layers(), ids);
        sweep_grid(run, v);
        r.status = v.status();
        if (r.status == mt_status::ok && !out.wait_idle()) r.status = mt_status::sink_failed;
        if (r.status == mt_status::ok) r.ntri = v.ntri();
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_triangle_buffer;
    }
    return r;
}

mt_outcome mt_tricount_cpu(const mt_run& run)
{
    mt_outcome r;
    if (refused(run, r)) return r;
    r.launched = true;
    try {
        piece_counts v{run.observer, grid_cells(run.pars), {}};
        mt_run fractal = run;
        fractal.field = nullptr;
        sweep_grid(fractal, v);
        r.status = v.status;
        if (r.status == mt_status::ok) r.ntri = v.ntri;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    return r;
}

mt_outcome mt_area_cpu(const mt_run& run)
{
    mt_outcome r;
    if (refused(run, r)) return r;
    r.launched = true;
    try {
        std::vector<float> areas(static_cast<size_t>(run.launch.total));
        const long ntri = sum_per_thread(run, long(run.launch.nblocks) * run.launch.nthreads, areas.data(), cell_area,
                                         &r.status);
        if (r.status != mt_status::ok) return r;
        float sum = 0.0f;
        for (float a : areas) sum += a;
        r.area = sum;
        r.ntri = ntri;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    return r;
}

const mt_engine_entries& mt_cpu_engine()
{
    static const mt_engine_entries entries{mt_mesh_cpu, mt_tricount_cpu, mt_area_cpu};
    return entries;
}

} // namespace qorcuda::fractallevelset
