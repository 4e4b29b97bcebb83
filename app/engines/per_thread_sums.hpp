// Per-thread sums of a per-cell quantity over the CPU engine's sweep, as the
// count and area kernels form them: thread t of S launched threads serves
// cells t, t+S, t+2S, ..., and sums in its visiting order (cell index
// order); the caller adds the threads' sums in thread order.
#ifndef QORCUFRACLS_PER_THREAD_SUMS_HPP
#define QORCUFRACLS_PER_THREAD_SUMS_HPP

#include <vector>

#include "engines/layer_sweep.hpp"

namespace qorcuda::fractallevelset::cpu_engine_internal {

// The sweep's visitor. cell_value(cube, n) also adds the cell's triangles
// to n where it knows them; ntri() is the total of those, added up piece by
// piece in cell order.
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
        grow(piece_ntri_, sw.slots_in_flight());
    }

    void cells(const cell_piece& c, const layer_sweep& sw)
    {
        const long nx = sw.nx(), ncol = nx * sw.ny();
        mtcube cube;
        T* out = values_.data() + (c.k % sw.layers_in_flight()) * ncol + c.j * nx;
        long n = 0;
        for (long i = c.i0; i < c.i1; ++i) {
            sw.load_cell(c.k, i, c.j, cube);
            out[i] = cube.is_uniform() ? T(0) : cell_value_(cube, n);
        }
        piece_ntri_[c.slot] = n;
    }

    long piece_cells() const { return max_piece_cells; }
    long round_cells() const { return 0; }
    bool round_done(long, const layer_sweep&) { return true; }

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
        const long* pieces = piece_ntri_.data() + sw.first_slot(k);
        for (long p = 0; p < sw.slots_per_layer(); ++p) ntri_ += pieces[p];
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
    std::vector<long> piece_ntri_;  // by slot
    long ntri_ = 0;
};

// Sums over the run's layers into sums[0 .. S-1]. Returns the triangle
// total the cell function reported. A grid whose cell count does not fit
// leaves the sums 0 and returns -1; a run the observer cancelled returns
// -1 with `status` cancelled.
template <typename T, typename CellFn>
long sum_per_thread(const mt_run& run, long S, T* sums, CellFn cell_value, mt_status* status = nullptr)
{
    per_thread_sums<T, CellFn> v(S, sums, cell_value, run.observer, grid_cells(run.pars));
    if (grid_cells(run.pars) < 0) return -1;
    mt_run fractal = run;
    fractal.field = nullptr;
    sweep_grid(fractal, v);
    if (status != nullptr) *status = v.status();
    return v.status() == mt_status::ok ? v.ntri() : -1;
}

// The per-cell area and its triangles, in one pass over the tetrahedra.
inline float cell_area(const mtcube& cube, long& ntri)
{
    int n = 0;
    const float a = cube.count_triarea(n);
    ntri += n;
    return a;
}

} // namespace qorcuda::fractallevelset::cpu_engine_internal

#endif
