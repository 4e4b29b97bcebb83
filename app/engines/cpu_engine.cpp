// CPU engine of the meshing pipeline.
//
// The kernels evaluate the field at all 15 points of every cell, in the
// count pass and again in the fill pass; most of those points are shared by
// up to 8 cells. Here every distinct sample point is evaluated once. The grid
// is swept along z one block of layers at a time: a layer needs its two
// corner planes and two z-face planes (shared with the layers below and
// above) and its own centres, x-faces and y-faces, so memory stays
// proportional to a few layers. Each step of the sweep evaluates the points
// of block s while the cells of block s-1, whose points are complete, are
// triangulated; both kinds of work share one parallel loop, so the cores
// wait once per block.
//
// A layer wider than the tile budget is swept in tiles, one layer at a time:
// bands of whole rows, or pieces of a single row. A tile of a layer covers
// consecutive cells, and tiles come in cell order, so everything that
// depends on the order (the mesh, per-thread sums) is the same as untiled.
// The planes a tiled layer shares with the next are then evaluated twice;
// such grids are rare and the budget keeps their memory bounded.
//
// The coordinates of every point come from the same helpers as the kernels'
// cells (mt_gridline for planes, mtcube_midpoint for centres), so the
// values, and therefore the triangles, are bit-identical to the kernels'.
// Counts and areas follow the kernels' thread assignment: thread t of S
// launched threads serves cells t, t+S, t+2S, ..., and areas are summed per
// thread in visiting order, then over threads in order.
#include "engines/cpu_engine.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qorcu_cpupool.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

using qorcuda::util::cpupool_for;

// Layers evaluated per step of the sweep, 0 for the automatic choice.
int layers_per_step_setting = 0;

// Cells of one layer held at once, 0 for the default. About 12 floats of
// sample points a cell are live at B = 1 (three corner and z-face planes,
// two layers of centres and faces): 2^19 cells is about 24 MB.
long tile_cells_setting = 0;
constexpr long default_tile_cells = 1L << 19;

long tile_cells() { return tile_cells_setting > 0 ? tile_cells_setting : default_tile_cells; }

// Columns [i0, i0+nx) x [j0, j0+ny) of layers [k0, k0+nz) of the grid.
struct cell_box {
    long i0, j0, k0, nx, ny, nz;
};

// The sample points of a box of the grid, held for the layers in flight:
// each step evaluates a block of B layers while the previous block is
// triangulated. B grows for thin layers, so that the cores meet at a barrier
// rarely while the values held stay within a few megabytes, or two layers if
// larger. Rows, columns and points are local to the box; layers k are the
// grid's.
class layer_sweep {
public:
    // `field`, when given, is evaluated instead of the fractal field.
    explicit layer_sweep(const marchingtet_pars& pars, const mt_row_field* field = nullptr)
        : pars_(pars), field_(field), d_(mt_celldelta(pars)), grid_nx_(pars.Nx), grid_ny_(pars.Ny)
    {
    }

    // Places the sweep on a box, reusing the arrays of the previous one.
    void place(const cell_box& box)
    {
        i0_ = box.i0;
        j0_ = box.j0;
        k0_ = box.k0;
        nx_ = box.nx;
        ny_ = box.ny;
        nz_ = box.k0 + box.nz;  // one past the last layer
        const long points_per_layer = 5 * nx_ * ny_ + 1;
        const long automatic = (1L << 19) / points_per_layer;
        B_ = layers_per_step_setting > 0 ? layers_per_step_setting : static_cast<int>(automatic < 1 ? 1 : automatic > 16 ? 16 : automatic);
        if (B_ > box.nz) B_ = static_cast<int>(box.nz);
        xs_.resize(nx_ + 1);
        ys_.resize(ny_ + 1);
        for (long i = 0; i <= nx_; ++i) xs_[i] = mt_gridline(pars_.xyz_min.x, d_.x, i0_ + i);
        for (long j = 0; j <= ny_; ++j) ys_[j] = mt_gridline(pars_.xyz_min.y, d_.y, j0_ + j);
        mxs_.resize(nx_);
        mys_.resize(ny_);
        for (long i = 0; i < nx_; ++i) mxs_[i] = mtcube_midpoint(xs_[i], xs_[i + 1]);
        for (long j = 0; j < ny_; ++j) mys_[j] = mtcube_midpoint(ys_[j], ys_[j + 1]);
        // Planes (s-1)B .. (s+1)B are live in step s: 2B+1 of them; layers
        // (s-1)B .. (s+1)B-1: 2B.
        nplanes_ = 2 * B_ + 1;
        nlayers_ = 2 * B_;
        corner_.resize(nplanes_);
        zface_.resize(nplanes_);
        for (int p = 0; p < nplanes_; ++p) {
            corner_[p].resize((nx_ + 1) * (ny_ + 1));
            zface_[p].resize(nx_ * ny_);
        }
        centre_.resize(nlayers_);
        yface_.resize(nlayers_);
        xface_.resize(nlayers_);
        for (int p = 0; p < nlayers_; ++p) {
            centre_[p].resize(nx_ * ny_);
            yface_[p].resize(nx_ * (ny_ + 1));
            xface_[p].resize((nx_ + 1) * ny_);
        }
    }

    long nx() const { return nx_; }
    long ny() const { return ny_; }

    // Grid index of local cell (0, 0) of layer k. The box's cells of one
    // layer have consecutive indices: it is whole rows, or part of one row.
    long first_cell(long k) const { return (k * grid_ny_ + j0_) * grid_nx_ + i0_; }

    // z of grid plane k.
    float zplane(long k) const { return mt_gridline(pars_.xyz_min.z, d_.z, k); }

    // Layers triangulated together; per-layer scratch of a caller indexed by
    // k % layers_in_flight() is never shared by two layers of one step.
    int layers_in_flight() const { return B_; }

    // Sweeps the layers of the box with a visitor:
    //   v.row(k, j, *this)        row j of the cells of layer k (use load_cell),
    //                             on any pool thread;
    //   v.layer_done(k, *this)    once every row of layer k is done, in order of k;
    //   v.step_done(k_end, cells_done, block_ends, *this)
    //                             after the layers of a step up to k_end; the
    //                             last step of the box ends a block only if
    //                             `last_ends_block`; false stops the sweep.
    // The last two run on the calling thread. Returns false when stopped.
    template <typename Visitor>
    bool run(Visitor& v, bool last_ends_block)
    {
        // Point rows a layer k adds: the corner and z-face rows of plane k+1,
        // then its centre, y-face and x-face rows. Plane k0 comes first.
        const long plane_rows = (ny_ + 1) + ny_;
        const long layer_rows = plane_rows + ny_ + (ny_ + 1) + ny_;
        const long nsteps = (nz_ - k0_ + B_ - 1) / B_;
        const long grain = std::max(1L, 1024 / (nx_ + 1));
        for (long s = 0; s <= nsteps; ++s) {
            const long eval_first = k0_ + s * B_, eval_end = s < nsteps ? std::min(nz_, eval_first + B_) : eval_first;
            const long tri_first = k0_ + (s - 1) * B_, tri_end = s > 0 ? std::min(nz_, tri_first + B_) : tri_first;
            const long first_plane_rows = s == 0 ? plane_rows : 0;
            const long eval_tasks = first_plane_rows + (eval_end - eval_first) * layer_rows;
            const long cell_tasks = (tri_end - tri_first) * ny_;
            // Costly point rows first, so the tail of the loop is cheap rows.
            // Narrow rows go in bunches: a row of a few points costs less
            // than handing it out.
            cpupool_for(eval_tasks + cell_tasks, grain, [&](int64_t b, int64_t e) {
                for (long task = b; task < e; ++task) {
                    if (task < first_plane_rows) {
                        evaluate_plane_row(k0_, task);
                    } else if (task < eval_tasks) {
                        const long t = task - first_plane_rows;
                        evaluate_layer_row(eval_first + t / layer_rows, t % layer_rows);
                    } else {
                        const long t = task - eval_tasks;
                        v.row(tri_first + t / ny_, t % ny_, *this);
                    }
                }
            });
            if (s == 0) continue;
            for (long k = tri_first; k < tri_end; ++k) v.layer_done(k, *this);
            const bool block_ends = s < nsteps || last_ends_block;
            if (!v.step_done(tri_end, first_cell(tri_end - 1) + nx_ * ny_, block_ends, *this)) return false;
        }
        return true;
    }

    // Places the cube on cell (i, j) of layer k with its 15 values.
    void load_cell(long k, long i, long j, mtcube& cube) const
    {
        cube.pmin = cuvec3f(xs_[i], ys_[j], zplane(k));
        cube.pmax = cuvec3f(xs_[i + 1], ys_[j + 1], zplane(k + 1));
        const std::vector<float>& lo = corner_[k % nplanes_];
        const std::vector<float>& hi = corner_[(k + 1) % nplanes_];
        const long c0 = j * (nx_ + 1) + i, c3 = (j + 1) * (nx_ + 1) + i, f = j * nx_ + i;
        const long p = k % nlayers_;
        float* v = cube.fvals;
        v[0] = lo[c0];
        v[1] = lo[c0 + 1];
        v[2] = lo[c3 + 1];
        v[3] = lo[c3];
        v[4] = hi[c0];
        v[5] = hi[c0 + 1];
        v[6] = hi[c3 + 1];
        v[7] = hi[c3];
        v[8] = centre_[p][f];
        v[9] = yface_[p][f];
        v[10] = yface_[p][f + nx_];
        v[11] = xface_[p][j * (nx_ + 1) + i];
        v[12] = xface_[p][j * (nx_ + 1) + i + 1];
        v[13] = zface_[k % nplanes_][f];
        v[14] = zface_[(k + 1) % nplanes_][f];
    }

private:
    // out[i] = field at (xs[i], y, z), i < n: the caller's field, or the
    // fractal field with the vector row evaluator (the same bits as
    // main_function at every point).
    void field_row(const std::vector<float>& xs, long n, float y, float z, float* out) const
    {
        if (field_ != nullptr) {
            (*field_)(xs.data(), n, y, z, out);
            return;
        }
        qorcuda::fractallevelset::field_row(xs.data(), n, y, z, field_settings_of(pars_.fpars), out);
    }

    // Row r of the corner rows (0..ny) then the z-face rows (0..ny-1) of plane k.
    void evaluate_plane_row(long k, long r)
    {
        const float z = zplane(k);
        if (r <= ny_) {
            float* out = corner_[k % nplanes_].data() + r * (nx_ + 1);
            field_row(xs_, nx_ + 1, ys_[r], z, out);
        } else {
            r -= ny_ + 1;
            float* out = zface_[k % nplanes_].data() + r * nx_;
            field_row(mxs_, nx_, mys_[r], z, out);
        }
    }

    // Row r of the points layer k adds: plane k+1, then centres, y-faces, x-faces.
    void evaluate_layer_row(long k, long r)
    {
        const long plane_rows = (ny_ + 1) + ny_;
        if (r < plane_rows) {
            evaluate_plane_row(k + 1, r);
            return;
        }
        r -= plane_rows;
        const long p = k % nlayers_;
        const float mz = mtcube_midpoint(zplane(k), zplane(k + 1));
        if (r < ny_) {
            float* out = centre_[p].data() + r * nx_;
            field_row(mxs_, nx_, mys_[r], mz, out);
            return;
        }
        r -= ny_;
        if (r <= ny_) {
            float* out = yface_[p].data() + r * nx_;
            field_row(mxs_, nx_, ys_[r], mz, out);
            return;
        }
        r -= ny_ + 1;
        float* out = xface_[p].data() + r * (nx_ + 1);
        field_row(xs_, nx_ + 1, mys_[r], mz, out);
    }

    const marchingtet_pars& pars_;
    const mt_row_field* field_;
    cuvec3f d_;
    long grid_nx_, grid_ny_;
    long i0_ = 0, j0_ = 0, k0_ = 0, nx_ = 0, ny_ = 0, nz_ = 0;
    int B_ = 1, nplanes_ = 3, nlayers_ = 2;
    std::vector<float> xs_, ys_, mxs_, mys_;
    std::vector<std::vector<float>> corner_, zface_;
    std::vector<std::vector<float>> centre_, yface_, xface_;
};

// Sweeps the whole grid with a visitor (see layer_sweep::run; v.begin(sweep)
// comes first for every box, on the calling thread, to size its scratch).
// A grid of no cells allocates nothing. Layers wider than the tile budget
// go one at a time, tile by tile, and each such layer ends one block.
// Only layers [layers.first, layers.end) when given: a part of the grid
// whose blocks are those of the whole grid's run over the same layers.
template <typename Visitor>
void sweep_grid(const marchingtet_pars& pars, Visitor& v, const mt_row_field* field = nullptr,
                const mt_layers* layers = nullptr)
{
    const long nx = pars.Nx, ny = pars.Ny;
    const long kfirst = layers != nullptr ? std::max(0L, layers->first) : 0;
    const long kend = layers != nullptr ? std::min(long(pars.Nz), layers->end) : long(pars.Nz);
    if (nx <= 0 || ny <= 0 || kend <= kfirst) return;
    const long budget = tile_cells();
    layer_sweep sweep(pars, field);
    if (nx * ny <= budget) {
        sweep.place({0, 0, kfirst, nx, ny, kend - kfirst});
        v.begin(sweep);
        sweep.run(v, true);
        return;
    }
    const long width = std::min(nx, budget), band = nx <= budget ? budget / nx : 1;
    for (long k = kfirst; k < kend; ++k) {
        for (long j0 = 0; j0 < ny; j0 += band) {
            for (long i0 = 0; i0 < nx; i0 += width) {
                sweep.place({i0, j0, k, std::min(width, nx - i0), std::min(band, ny - j0), 1});
                v.begin(sweep);
                const bool layer_ends = j0 + band >= ny && i0 + width >= nx;
                if (!sweep.run(v, layer_ends)) return;
            }
        }
    }
}

// Grows a scratch vector to at least n elements; it never shrinks, so
// boxes of one sweep reuse it.
template <typename T>
void grow(std::vector<T>& v, long n)
{
    if (static_cast<long>(v.size()) < n) v.resize(static_cast<size_t>(n));
}

// The grid's cell count: 0 for a grid with a side of no cells, -1 where the
// count does not fit in 64 signed bits (the front refuses such grids; the
// entries that skip it refuse them here), else Nx*Ny*Nz.
long grid_cells(const marchingtet_pars& pars)
{
    if (pars.Nx <= 0 || pars.Ny <= 0 || pars.Nz <= 0) return 0;
    const long nxy = static_cast<long>(pars.Nx) * pars.Ny;  // both below 2^31
    return nxy > LONG_MAX / pars.Nz ? -1 : nxy * pars.Nz;
}

// Tells the observer, if any, that the cells before `cells_done` are done;
// false (with `status` cancelled) when it asks to stop.
bool observe_step(const mt_observer* observer, long cells_done, long cells_total, mt_status& status)
{
    if (observer == nullptr) return true;
    if (observer->progress) observer->progress(cells_done, cells_total);
    if (observer->cancelled && observer->cancelled()) {
        status = mt_status::cancelled;
        return false;
    }
    return true;
}

// Per-thread sums of a per-cell quantity, accumulated in each thread's
// visiting order (cell index order), as the count and area kernels do.
// cell_value(cube, n) also adds the cell's triangles to n where it knows
// them; ntri() is the total of those, added up row by row.
template <typename T, typename CellFn>
class per_thread_sums {
public:
    per_thread_sums(long S, T* sums, CellFn& cell_value, const mt_observer* observer, long cells_total)
        : S_(S), sums_(sums), cell_value_(cell_value), observer_(observer), cells_total_(cells_total)
    {
        for (long t = 0; t < S; ++t) sums[t] = T(0);
    }

    void begin(const layer_sweep& sw)
    {
        grow(values_, sw.layers_in_flight() * sw.nx() * sw.ny());
        grow(row_ntri_, sw.layers_in_flight() * sw.ny());
    }

    void row(long k, long j, const layer_sweep& sw)
    {
        const long nx = sw.nx(), ncol = nx * sw.ny();
        mtcube cube;
        T* out = values_.data() + (k % sw.layers_in_flight()) * ncol + j * nx;
        long n = 0;
        for (long i = 0; i < nx; ++i) {
            sw.load_cell(k, i, j, cube);
            out[i] = cube.is_uniform() ? T(0) : cell_value_(cube, n);
        }
        row_ntri_[(k % sw.layers_in_flight()) * sw.ny() + j] = n;
    }

    void layer_done(long k, const layer_sweep& sw)
    {
        // Thread of a cell = its index mod S, stepped without dividing.
        const long ncol = sw.nx() * sw.ny();
        const T* in = values_.data() + (k % sw.layers_in_flight()) * ncol;
        long t = sw.first_cell(k) % S_;
        for (long col = 0; col < ncol; ++col) {
            sums_[t] += in[col];
            if (++t == S_) t = 0;
        }
        const long* rows = row_ntri_.data() + (k % sw.layers_in_flight()) * sw.ny();
        for (long j = 0; j < sw.ny(); ++j) ntri_ += rows[j];
    }

    long ntri() const { return ntri_; }
    mt_status status() const { return status_; }

    bool step_done(long, long cells_done, bool, const layer_sweep&)
    {
        return observe_step(observer_, cells_done, cells_total_, status_);
    }

private:
    long S_;
    T* sums_;
    CellFn& cell_value_;
    const mt_observer* observer_;
    long cells_total_;
    mt_status status_ = mt_status::ok;
    std::vector<T> values_;
    std::vector<long> row_ntri_;  // row j of layer k at (k % B) * ny + j
    long ntri_ = 0;
};

// Returns the triangle total the cell function reported. A grid whose
// cell count does not fit leaves the sums 0 and returns -1; a run the
// observer cancelled returns -1 with `status` cancelled.
template <typename T, typename CellFn>
long sum_per_thread(const marchingtet_pars& pars, long S, T* sums, CellFn cell_value,
                    const mt_observer* observer = nullptr, mt_status* status = nullptr,
                    const mt_layers* layers = nullptr)
{
    per_thread_sums<T, CellFn> v(S, sums, cell_value, observer, grid_cells(pars));
    if (grid_cells(pars) < 0) return -1;
    sweep_grid(pars, v, nullptr, layers);
    if (status != nullptr) *status = v.status();
    return v.status() == mt_status::ok ? v.ntri() : -1;
}

// The per-cell area and its triangles, in one pass over the tetrahedra.
float cell_area(const mtcube& cube, long& ntri)
{
    int n = 0;
    const float a = cube.count_triarea(n);
    ntri += n;
    return a;
}

// Runs the sink's put() for one block on a thread of its own while the
// caller computes the next block: a block is handed over only when the
// sink is done with the one before, so two block buffers are in flight.
// Without a thread (none could be started) put() runs on the caller.
class block_handoff {
public:
    explicit block_handoff(mesh_sink& sink) : sink_(sink)
    {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }

    // Waits for the block in progress: the sink and the buffer stay alive
    // until the thread is done with them.
    ~block_handoff()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    block_handoff(const block_handoff&) = delete;
    block_handoff& operator=(const block_handoff&) = delete;

    // Hands the triangles over; `tris` gets back the buffer of an earlier
    // block, emptied. False once the sink failed; rethrows what put() threw.
    bool hand(std::vector<float>& tris, float zshared)
    {
        if (!wait_idle()) return false;
        std::swap(tris, pending_);
        tris.clear();
        zshared_ = zshared;
        if (!thread_.joinable()) {
            put();
            return wait_idle();
        }
        {
            std::lock_guard<std::mutex> lk(m_);
            busy_ = true;
        }
        cv_.notify_all();
        return true;
    }

    // Waits until the sink took every block handed over; false when it failed.
    bool wait_idle()
    {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return !busy_; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return ok_;
    }

private:
    void put()
    {
        mesh_block block;
        block.tris = pending_.data();
        block.ntri = static_cast<int64_t>(pending_.size() / 9);
        block.zshared = zshared_;
        try {
            if (!sink_.put(block)) ok_ = false;
        } catch (...) {
            ok_ = false;
            error_ = std::current_exception();
        }
    }

    void serve()
    {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return busy_ || stop_; });
            if (!busy_) return;
            lk.unlock();
            put();
            lk.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }

    mesh_sink& sink_;
    std::vector<float> pending_;
    float zshared_ = 0.0f;
    bool ok_ = true;
    std::exception_ptr error_;
    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

// The streaming mesh run: rows are triangulated on the pool, gathered in
// cell order into a block at each layer's end, and every finished block
// goes to the sink while the next is computed.
class stream_mesh {
public:
    stream_mesh(const marchingtet_pars& pars, block_handoff& out, const mt_observer* observer)
        : nz_(pars.Nz), cells_total_(grid_cells(pars)), out_(out), observer_(observer)
    {
    }

    void begin(const layer_sweep& sw) { grow(rows_, sw.layers_in_flight() * sw.ny()); }

    void row(long k, long j, const layer_sweep& sw)
    {
        std::vector<float>& tris = rows_[(k % sw.layers_in_flight()) * sw.ny() + j];
        tris.clear();
        mtcube cube;
        // A cell yields at most 48 triangles; filling straight away
        // classifies each tetrahedron once instead of counting first.
        float cell_tris[48 * 9];
        for (long i = 0; i < sw.nx(); ++i) {
            sw.load_cell(k, i, j, cube);
            if (cube.is_uniform()) continue;
            int64_t off = 0;
            cube.fill_trianglebuffer(cell_tris, off);
            tris.insert(tris.end(), cell_tris, cell_tris + off);
        }
    }

    void layer_done(long k, const layer_sweep& sw)
    {
        const long first = (k % sw.layers_in_flight()) * sw.ny();
        size_t n = block_.size();
        for (long j = 0; j < sw.ny(); ++j) n += rows_[first + j].size();
        block_.reserve(n);
        for (long j = 0; j < sw.ny(); ++j) {
            const std::vector<float>& tris = rows_[first + j];
            block_.insert(block_.end(), tris.begin(), tris.end());
        }
    }

    bool step_done(long k_end, long cells_done, bool block_ends, const layer_sweep& sw)
    {
        if (block_ends) {
            ntri_ += static_cast<int64_t>(block_.size() / 9);
            // Later blocks meet this one only on plane k_end.
            const float zshared = k_end < nz_ ? sw.zplane(k_end) : std::numeric_limits<float>::quiet_NaN();
            if (!out_.hand(block_, zshared)) {
                status_ = mt_status::sink_failed;
                return false;
            }
        }
        return observe_step(observer_, cells_done, cells_total_, status_);
    }

    mt_status status() const { return status_; }
    int64_t ntri() const { return ntri_; }

private:
    long nz_;
    int64_t cells_total_;
    block_handoff& out_;
    const mt_observer* observer_;
    std::vector<std::vector<float>> rows_;  // row j of layer k at (k % B) * ny + j
    std::vector<float> block_;
    int64_t ntri_ = 0;
    mt_status status_ = mt_status::ok;
};

// Copies the mesh into a buffer the caller sized for it.
class buffer_sink : public mesh_sink {
public:
    explicit buffer_sink(float* out) : out_(out) {}
    bool put(const mesh_block& block) override
    {
        const size_t n = 9 * static_cast<size_t>(block.ntri);
        if (n > 0) std::memcpy(out_, block.tris, sizeof(float) * n);
        out_ += n;
        return true;
    }
    bool finish() override { return true; }

private:
    float* out_;
};

} // namespace

void marchingtets_cpu_set_layers_per_step(int layers) { layers_per_step_setting = layers > 0 ? layers : 0; }

void marchingtets_cpu_set_tile_cells(long cells) { tile_cells_setting = cells > 0 ? cells : 0; }

void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts)
{
    sum_per_thread(pars, long(nblocks) * nthreads, counts, [](mtcube& cube, long&) { return cube.count_triangles(); });
}

void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas)
{
    sum_per_thread(pars, long(nblocks) * nthreads, areas, cell_area);
}

void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles)
{
    mt_launch L;
    L.nblocks = nblocks;
    L.nthreads = nthreads;
    L.total = nblocks * nthreads;
    L.ncells = grid_cells(pars);
    buffer_sink sink(triangles);
    mt_mesh_cpu(pars, L, sink);
}

int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total)
{
    if (nthreads_total < 1) return -1;
    mt_launch L;
    L.nblocks = 1;
    L.nthreads = nthreads_total;
    L.total = nthreads_total;
    L.ncells = grid_cells(pars);
    const mt_outcome count = mt_tricount_cpu(pars, L);
    if (count.status != mt_status::ok || count.ntri > INT_MAX / 9) return -1;
    cuarray<float> mesh;
    try {
        mesh.resize(static_cast<int>(9 * count.ntri));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    buffer_sink sink(mesh.data);
    if (mt_mesh_cpu(pars, L, sink).status != mt_status::ok) return -1;
    bag->adopt(mesh);
    return 1;
}

mt_outcome mt_mesh_cpu(const marchingtet_pars& pars, const mt_launch& L, mesh_sink& sink, const mt_observer* observer,
                       const mt_row_field* field)
{
    (void)L;  // the order is cell order, whatever the launch
    return mt_mesh_cpu_layers(pars, mt_layers{0, pars.Nz}, sink, observer, field);
}

mt_outcome mt_mesh_cpu_layers(const marchingtet_pars& pars, const mt_layers& layers, mesh_sink& sink,
                              const mt_observer* observer, const mt_row_field* field)
{
    mt_outcome r;
    if (grid_cells(pars) < 0) {
        r.status = mt_status::no_counting_buffers;
        return r;
    }
    r.launched = true;
    try {
        block_handoff out(sink);
        stream_mesh v(pars, out, observer);
        sweep_grid(pars, v, field, &layers);
        r.status = v.status();
        if (r.status == mt_status::ok && !out.wait_idle()) r.status = mt_status::sink_failed;
        if (r.status == mt_status::ok) r.ntri = v.ntri();
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_triangle_buffer;
    }
    return r;
}

mt_outcome mt_tricount_cpu(const marchingtet_pars& pars, const mt_launch& L, const mt_observer* observer)
{
    (void)L;  // the total does not depend on how cells are spread over threads
    return mt_tricount_cpu_layers(pars, mt_layers{0, pars.Nz}, observer);
}

mt_outcome mt_tricount_cpu_layers(const marchingtet_pars& pars, const mt_layers& layers, const mt_observer* observer)
{
    mt_outcome r;
    if (grid_cells(pars) < 0) {
        r.status = mt_status::no_counting_buffers;
        return r;
    }
    r.launched = true;
    try {
        // One sum per row of cells, added up in row order.
        struct row_counts {
            const mt_observer* observer;
            long cells_total;
            std::vector<long> counts;
            long ntri = 0;
            mt_status status = mt_status::ok;
            void begin(const layer_sweep& sw) { grow(counts, sw.layers_in_flight() * sw.ny()); }
            void row(long k, long j, const layer_sweep& sw)
            {
                mtcube cube;
                long n = 0;
                for (long i = 0; i < sw.nx(); ++i) {
                    sw.load_cell(k, i, j, cube);
                    if (!cube.is_uniform()) n += cube.count_triangles();
                }
                counts[(k % sw.layers_in_flight()) * sw.ny() + j] = n;
            }
            void layer_done(long k, const layer_sweep& sw)
            {
                const long first = (k % sw.layers_in_flight()) * sw.ny();
                for (long j = 0; j < sw.ny(); ++j) ntri += counts[first + j];
            }
            bool step_done(long, long cells_done, bool, const layer_sweep&)
            {
                return observe_step(observer, cells_done, cells_total, status);
            }
        } v{observer, grid_cells(pars), {}};
        sweep_grid(pars, v, nullptr, &layers);
        r.status = v.status;
        if (r.status == mt_status::ok) r.ntri = v.ntri;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    return r;
}

mt_outcome mt_area_cpu(const marchingtet_pars& pars, const mt_launch& L, const mt_observer* observer)
{
    return mt_area_cpu_layers(pars, L, mt_layers{0, pars.Nz}, observer);
}

mt_outcome mt_area_cpu_layers(const marchingtet_pars& pars, const mt_launch& L, const mt_layers& layers,
                              const mt_observer* observer)
{
    mt_outcome r;
    if (grid_cells(pars) < 0) {
        r.status = mt_status::no_counting_buffers;
        return r;
    }
    r.launched = true;
    try {
        std::vector<float> areas(static_cast<size_t>(L.total));
        const long ntri = sum_per_thread(pars, long(L.nblocks) * L.nthreads, areas.data(), cell_area, observer,
                                         &r.status, &layers);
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

} // namespace fractallevelset
} // namespace qorcuda
