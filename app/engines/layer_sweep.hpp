// The CPU engine's sampling schedule: which sample points are evaluated
// when, and which cells are visited with them.
//
// The kernels evaluate the field at all 15 points of every cell, in the
// count pass and again in the fill pass; most of those points are shared by
// up to 8 cells. Here every distinct sample point is evaluated once. The grid
// is swept along z one block of layers at a time: a layer needs its two
// corner planes and two z-face planes (shared with the layers below and
// above) and its own centres, x-faces and y-faces, so memory stays
// proportional to a few layers. Each step of the sweep evaluates the points
// of block s while the cells of block s-1, whose points are complete, are
// visited; both kinds of work share one parallel loop, so the cores wait
// once per block. Rows wider than a piece are handed out in pieces, so a
// step of few wide rows still keeps every core busy.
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
#ifndef QORCUFRACLS_LAYER_SWEEP_HPP
#define QORCUFRACLS_LAYER_SWEEP_HPP

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "engines/engine.hpp"
#include "field/row_field.hpp"
#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset::cpu_engine_internal {

// Cells of one layer held at once by default. About 12 floats of sample
// points a cell are live at one layer per step (three corner and z-face
// planes, two layers of centres and faces): 2^19 cells is about 24 MB.
constexpr long default_tile_cells = 1L << 19;

// Sample points evaluated per step when the layers per step are chosen
// automatically (at most max_layers_per_step layers).
constexpr long step_points = 1L << 19;
constexpr int max_layers_per_step = 16;

// Most points of one row in one task of the parallel loop, and most cells,
// unless the visitor asks for fewer. Rows of points stay long: the row
// evaluator keeps its lanes busy best over many points.
constexpr long max_piece_cells = 2048;

// Columns [i0, i0+nx) x [j0, j0+ny) of layers [k0, k0+nz) of the grid.
struct cell_box {
    long i0, j0, k0, nx, ny, nz;
};

// Cells i0 .. i1-1 of row j of layer k of a box: one task of a step. `slot`
// is the piece's own among the layers in flight (layer_sweep::first_slot),
// `round_slot` its own among the pieces of its round.
struct cell_piece {
    long k, j, i0, i1;
    long slot, round_slot;
};

// The sample points of a box of the grid, held for the layers in flight:
// each step evaluates a block of B layers while the previous block is
// visited. B grows for thin layers, so that the cores meet at a barrier
// rarely while the values held stay within a few megabytes, or two layers if
// larger. Rows, columns and points are local to the box; layers k are the
// grid's. The cells of a row are visited in pieces of at most `piece` cells
// (the points evaluated in pieces of max_piece_cells); each piece of cells
// has a slot of its own among the layers in flight.
class layer_sweep {
public:
    // `field`, when given, is evaluated instead of the fractal field.
    layer_sweep(const marchingtet_pars& pars, int layers_per_step, long piece, const mt_row_field* field = nullptr)
        : pars_(pars), field_(field), layers_per_step_(layers_per_step), piece_(std::max(1L, piece)),
          d_(mt_celldelta(pars)),
          grid_nx_(pars.Nx), grid_ny_(pars.Ny), settings_(field_settings_of(pars.fpars))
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
        pieces_ = (nx_ + piece_ - 1) / piece_;
        point_pieces_ = nx_ / max_piece_cells + 1;  // pieces of a row of nx+1 points
        const long points_per_layer = 5 * nx_ * ny_ + 1;
        const long automatic = step_points / points_per_layer;
        B_ = layers_per_step_ > 0
                 ? layers_per_step_
                 : static_cast<int>(std::clamp(automatic, 1L, static_cast<long>(max_layers_per_step)));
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
    // Grid column and row of the box's local cell (0, 0).
    long i0() const { return i0_; }
    long j0() const { return j0_; }
    long grid_nx() const { return grid_nx_; }

    // Grid index of local cell (0, 0) of layer k. The box's cells of one
    // layer have consecutive indices: it is whole rows, or part of one row.
    long first_cell(long k) const { return (k * grid_ny_ + j0_) * grid_nx_ + i0_; }

    // z of grid plane k.
    float zplane(long k) const { return mt_gridline(pars_.xyz_min.z, d_.z, k); }

    // Layers visited together; per-layer scratch of a caller indexed by
    // k % layers_in_flight() is never shared by two layers of one step.
    int layers_in_flight() const { return B_; }

    // Slots of the pieces of the layers in flight, and of one layer: the
    // slots of layer k are first_slot(k) .. first_slot(k) + slots_per_layer()
    // - 1, in cell order.
    long slots_in_flight() const { return B_ * slots_per_layer(); }
    long slots_per_layer() const { return ny_ * pieces_; }
    long first_slot(long k) const { return (k % B_) * slots_per_layer(); }

    // Sweeps the layers of the box with a visitor:
    //   v.cells(piece, *this)     the cells of one piece of a row (use
    //                             load_cell), on any pool thread;
    //   v.round_cells()           before each round of a step, the most cells
    //                             the round may visit (0: all of the step's;
    //                             never fewer round slots than that);
    //   v.round_done(n, *this)    after a round of n pieces, whose round
    //                             slots are 0 .. n-1; false stops the sweep;
    //   v.layer_done(k, *this)    once every row of layer k is done, in order of k;
    //   v.step_done(k_end, cells_done, block_ends, *this)
    //                             after the layers of a step up to k_end; the
    //                             last step of the box ends a block only if
    //                             `last_ends_block`; false stops the sweep.
    // All but the first run on the calling thread. Returns false when stopped.
    // A step's first round also evaluates the points of the next step; its
    // further rounds only visit cells, in cell order.
    template <typename Visitor>
    bool run(Visitor& v, bool last_ends_block)
    {
        // Point rows a layer k adds: the corner and z-face rows of plane k+1,
        // then its centre, y-face and x-face rows. Plane k0 comes first.
        const long plane_rows = (ny_ + 1) + ny_;
        const long layer_rows = plane_rows + ny_ + (ny_ + 1) + ny_;
        const long nsteps = (nz_ - k0_ + B_ - 1) / B_;
        const long width = std::min(nx_, piece_);
        const long grain = std::max(1L, 1024 / (width + 1));
        const long P = point_pieces_, C = pieces_;
        for (long s = 0; s <= nsteps; ++s) {
            const long eval_first = k0_ + s * B_, eval_end = s < nsteps ? std::min(nz_, eval_first + B_) : eval_first;
            const long tri_first = k0_ + (s - 1) * B_, tri_end = s > 0 ? std::min(nz_, tri_first + B_) : tri_first;
            const long first_plane_rows = s == 0 ? plane_rows : 0;
            const long eval_rows = first_plane_rows + (eval_end - eval_first) * layer_rows;
            const long cell_tasks = (tri_end - tri_first) * ny_ * C;
            for (long done = 0, round = 0; round == 0 || done < cell_tasks; ++round) {
                const long want = v.round_cells();
                const long n = want > 0 ? std::min(cell_tasks - done, std::max(1L, want / width)) : cell_tasks - done;
                const long eval_tasks = round == 0 ? eval_rows * P : 0;
                // Costly point rows first, so the tail of the loop is cheap
                // rows. Narrow rows go in bunches: a row of a few points
                // costs less than handing it out.
                qorcuda::util::cpupool_for(eval_tasks + n, grain, [&](int64_t b, int64_t e) {
                    for (long task = b; task < e; ++task) {
                        if (task < eval_tasks) {
                            const long row = task / P, piece = task % P;
                            if (row < first_plane_rows) {
                                evaluate_plane_row(k0_, row, piece);
                            } else {
                                const long t = row - first_plane_rows;
                                evaluate_layer_row(eval_first + t / layer_rows, t % layer_rows, piece);
                            }
                            continue;
                        }
                        const long slot_in_round = task - eval_tasks, t = done + slot_in_round;
                        const long row = t / C, piece = t % C;
                        cell_piece c;
                        c.k = tri_first + row / ny_;
                        c.j = row % ny_;
                        c.i0 = piece * piece_;
                        c.i1 = std::min(nx_, c.i0 + piece_);
                        c.slot = first_slot(c.k) + c.j * C + piece;
                        c.round_slot = slot_in_round;
                        v.cells(c, *this);
                    }
                });
                if (!v.round_done(n, *this)) return false;
                done += n;
            }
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
    // out[i] = field at (xs[i], y, z) for the points of piece `piece` of a
    // row of n points: the caller's field, or the fractal field with the
    // vector row evaluator (the same bits as main_function at every point,
    // so how a row is cut into pieces changes nothing).
    void field_row(const std::vector<float>& xs, long n, long piece, float y, float z, float* out) const
    {
        const long b = piece * max_piece_cells, e = std::min(n, b + max_piece_cells);
        if (e <= b) return;
        if (field_ != nullptr) {
            (*field_)(xs.data() + b, e - b, y, z, out + b);
            return;
        }
        qorcuda::fractallevelset::field_row(xs.data() + b, e - b, y, z, settings_, out + b);
    }

    // Row r of the corner rows (0..ny) then the z-face rows (0..ny-1) of plane k.
    void evaluate_plane_row(long k, long r, long piece)
    {
        const float z = zplane(k);
        if (r <= ny_) {
            float* out = corner_[k % nplanes_].data() + r * (nx_ + 1);
            field_row(xs_, nx_ + 1, piece, ys_[r], z, out);
        } else {
            r -= ny_ + 1;
            float* out = zface_[k % nplanes_].data() + r * nx_;
            field_row(mxs_, nx_, piece, mys_[r], z, out);
        }
    }

    // Row r of the points layer k adds: plane k+1, then centres, y-faces, x-faces.
    void evaluate_layer_row(long k, long r, long piece)
    {
        const long plane_rows = (ny_ + 1) + ny_;
        if (r < plane_rows) {
            evaluate_plane_row(k + 1, r, piece);
            return;
        }
        r -= plane_rows;
        const long p = k % nlayers_;
        const float mz = mtcube_midpoint(zplane(k), zplane(k + 1));
        if (r < ny_) {
            float* out = centre_[p].data() + r * nx_;
            field_row(mxs_, nx_, piece, mys_[r], mz, out);
            return;
        }
        r -= ny_;
        if (r <= ny_) {
            float* out = yface_[p].data() + r * nx_;
            field_row(mxs_, nx_, piece, ys_[r], mz, out);
            return;
        }
        r -= ny_ + 1;
        float* out = xface_[p].data() + r * (nx_ + 1);
        field_row(xs_, nx_ + 1, piece, mys_[r], mz, out);
    }

    const marchingtet_pars& pars_;
    const mt_row_field* field_;
    int layers_per_step_;
    long piece_;
    cuvec3f d_;
    long grid_nx_, grid_ny_;
    field_settings settings_;
    long i0_ = 0, j0_ = 0, k0_ = 0, nx_ = 0, ny_ = 0, nz_ = 0;
    long pieces_ = 1, point_pieces_ = 1;
    int B_ = 1, nplanes_ = 3, nlayers_ = 2;
    std::vector<float> xs_, ys_, mxs_, mys_;
    std::vector<std::vector<float>> corner_, zface_;
    std::vector<std::vector<float>> centre_, yface_, xface_;
};

// Sweeps the run's layers with a visitor (see layer_sweep::run; v.begin(sweep)
// comes first for every box, on the calling thread, to size its scratch;
// v.piece_cells() gives the most cells of a piece).
// A grid of no cells allocates nothing. Layers wider than the tile budget
// go one at a time, tile by tile, and each such layer ends one block.
template <typename Visitor>
void sweep_grid(const mt_run& run, Visitor& v)
{
    const marchingtet_pars& pars = run.pars;
    const long nx = pars.Nx, ny = pars.Ny;
    const long kfirst = std::max(0L, run.layers.first);
    const long kend = std::min(long(pars.Nz), run.layers.end);
    if (nx <= 0 || ny <= 0 || kend <= kfirst) return;
    layer_sweep sweep(pars, run.tuning.cpu_layers_per_step, v.piece_cells(), run.field);
    const long budget = run.tuning.cpu_tile_cells > 0 ? run.tuning.cpu_tile_cells : default_tile_cells;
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
inline long grid_cells(const marchingtet_pars& pars)
{
    if (pars.Nx <= 0 || pars.Ny <= 0 || pars.Nz <= 0) return 0;
    const long nxy = static_cast<long>(pars.Nx) * pars.Ny;  // both below 2^31
    return nxy > LONG_MAX / pars.Nz ? -1 : nxy * pars.Nz;
}

// Tells the observer, if any, that the cells before `cells_done` are done;
// false (with `status` cancelled) when it asks to stop.
inline bool observe_step(const mt_observer* observer, long cells_done, long cells_total, mt_status& status)
{
    if (observer == nullptr) return true;
    if (observer->progress) observer->progress(cells_done, cells_total);
    if (observer->cancelled && observer->cancelled()) {
        status = mt_status::cancelled;
        return false;
    }
    return true;
}

} // namespace qorcuda::fractallevelset::cpu_engine_internal

#endif
