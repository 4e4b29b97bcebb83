// CPU engine of the meshing pipeline.
//
// The kernels evaluate the field at all 15 points of every cell, in the
// count pass and again in the fill pass; most of those points are shared by
// up to 8 cells. Here every distinct sample point is evaluated once. The grid
// is swept along z one layer of cells at a time: a layer needs its two corner
// planes and two z-face planes (shared with the layers below and above) and
// its own centres, x-faces and y-faces, so memory stays proportional to one
// layer. Each step of the sweep evaluates the points of layer s while the
// cells of layer s-1, whose points are complete, are triangulated; both kinds
// of work share one parallel loop, so the cores wait once per layer.
//
// The coordinates of every point come from the same helpers as the kernels'
// cells (mt_gridline for planes, mtcube_midpoint for centres), so the
// values, and therefore the triangles, are bit-identical to the kernels'.
// Results are assembled in the kernels' order: thread t of S launched threads
// serves cells t, t+S, t+2S, ..., so the triangle buffer is thread-major and
// areas are summed per thread in visiting order, then over threads in order.
#include "qorcufracls_marchingtets_cpu.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "qorcu_cpupool.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

using qorcuda::util::cpupool_for;

// Layers evaluated per step of the sweep, 0 for the automatic choice.
int layers_per_step_setting = 0;

// The sample points of the grid, held for the layers in flight: each step
// evaluates a block of B layers while the previous block is triangulated.
// B grows for thin layers, so that the cores meet at a barrier rarely while
// the values held stay within a few megabytes, or two layers if larger.
class layer_sweep {
public:
    explicit layer_sweep(const marchingtet_pars& pars)
        : pars_(pars), d_(mt_celldelta(pars)), nx_(pars.Nx), ny_(pars.Ny), nz_(pars.Nz)
    {
        const long points_per_layer = 5 * nx_ * ny_ + 1;
        const long automatic = (1L << 19) / points_per_layer;
        B_ = layers_per_step_setting > 0 ? layers_per_step_setting : static_cast<int>(automatic < 1 ? 1 : automatic > 16 ? 16 : automatic);
        xs_.resize(nx_ + 1);
        ys_.resize(ny_ + 1);
        for (long i = 0; i <= nx_; ++i) xs_[i] = mt_gridline(pars.xyz_min.x, d_.x, i);
        for (long j = 0; j <= ny_; ++j) ys_[j] = mt_gridline(pars.xyz_min.y, d_.y, j);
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

    // Layers triangulated together; per-layer scratch of a caller indexed by
    // k % layers_in_flight() is never shared by two layers of one step.
    int layers_in_flight() const { return B_; }

    // Sweeps the layers: row_fn(k, j, *this) handles row j of the cells of
    // layer k (use load_cell) and may run on any pool thread; layer_done(k)
    // runs on the calling thread once every row of layer k is done, in
    // order of k.
    template <typename RowFn, typename LayerFn>
    void run(RowFn&& row_fn, LayerFn&& layer_done)
    {
        if (nx_ == 0 || ny_ == 0 || nz_ == 0) return;
        // Point rows a layer k adds: the corner and z-face rows of plane k+1,
        // then its centre, y-face and x-face rows. Plane 0 comes first.
        const long plane_rows = (ny_ + 1) + ny_;
        const long layer_rows = plane_rows + ny_ + (ny_ + 1) + ny_;
        const long nsteps = (nz_ + B_ - 1) / B_;
        for (long s = 0; s <= nsteps; ++s) {
            const long eval_first = s * B_, eval_end = s < nsteps ? std::min(nz_, eval_first + B_) : eval_first;
            const long tri_first = (s - 1) * B_, tri_end = s > 0 ? std::min(nz_, tri_first + B_) : tri_first;
            const long first_plane_rows = s == 0 ? plane_rows : 0;
            const long eval_tasks = first_plane_rows + (eval_end - eval_first) * layer_rows;
            const long cell_tasks = (tri_end - tri_first) * ny_;
            // Costly point rows first, so the tail of the loop is cheap rows.
            cpupool_for(eval_tasks + cell_tasks, 1, [&](int64_t b, int64_t e) {
                for (long task = b; task < e; ++task) {
                    if (task < first_plane_rows) {
                        evaluate_plane_row(0, task);
                    } else if (task < eval_tasks) {
                        const long t = task - first_plane_rows;
                        evaluate_layer_row(eval_first + t / layer_rows, t % layer_rows);
                    } else {
                        const long t = task - eval_tasks;
                        row_fn(tri_first + t / ny_, t % ny_, *this);
                    }
                }
            });
            for (long k = tri_first; k < tri_end; ++k) layer_done(k);
        }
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
    float zplane(long k) const { return mt_gridline(pars_.xyz_min.z, d_.z, k); }

    // out[i] = field at (xs[i], y, z), i < n, with the vector row evaluator:
    // the same bits as main_function at every point.
    void field_row(const std::vector<float>& xs, long n, float y, float z, float* out) const
    {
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
    cuvec3f d_;
    long nx_, ny_, nz_;
    int B_ = 1, nplanes_ = 3, nlayers_ = 2;
    std::vector<float> xs_, ys_, mxs_, mys_;
    std::vector<std::vector<float>> corner_, zface_;
    std::vector<std::vector<float>> centre_, yface_, xface_;
};

// A cell whose 15 values all have the same strict sign has no strict sign
// change and no zero on any tetrahedron: it yields no triangle and area 0,
// exactly what the cell code would compute for it. Most cells of a grid are
// such cells, so the CPU engine asks this first. NaN values fail both tests.
inline bool cell_is_uniform(const mtcube& cube)
{
    bool all_pos = true, all_neg = true;
    for (int p = 0; p < 15; ++p) {
        all_pos = all_pos && cube.fvals[p] > 0.0f;
        all_neg = all_neg && cube.fvals[p] < 0.0f;
    }
    return all_pos || all_neg;
}

// Per-thread sums of a per-cell quantity, accumulated in each thread's
// visiting order (cell index order), as the count and area kernels do.
template <typename T, typename CellFn>
void per_thread_sums(const marchingtet_pars& pars, long S, T* sums, CellFn&& cell_value)
{
    for (long t = 0; t < S; ++t) sums[t] = T(0);
    layer_sweep sweep(pars);
    const long nx = sweep.nx(), ncol = nx * sweep.ny(), B = sweep.layers_in_flight();
    std::vector<T> values(static_cast<size_t>(B * ncol));
    sweep.run(
        [&](long k, long j, const layer_sweep& sw) {
            mtcube cube;
            T* out = values.data() + (k % B) * ncol + j * nx;
            for (long i = 0; i < nx; ++i) {
                sw.load_cell(k, i, j, cube);
                out[i] = cell_is_uniform(cube) ? T(0) : cell_value(cube);
            }
        },
        [&](long k) {
            // Thread of a cell = its index mod S, stepped without dividing.
            const T* in = values.data() + (k % B) * ncol;
            long t = (k * ncol) % S;
            for (long col = 0; col < ncol; ++col) {
                sums[t] += in[col];
                if (++t == S) t = 0;
            }
        });
}

// The mesh as the sweep produces it: per row of cells (layer-major), the
// triangles of the row's cells in cell order and the cells that have any.
struct row_mesh {
    std::vector<float> tris;
    std::vector<int> cells;   // column i of each cell with triangles
    std::vector<int> counts;  // its triangle count
};

struct swept_mesh {
    long nx = 0, ny = 0;
    std::vector<row_mesh> rows;  // row j of layer k at k * ny + j
    long ntri = 0;
};

// Meshes the whole grid once. Rows past max_tri triangles are counted but
// not kept, so the caller can report the size; returns false then.
bool sweep_mesh(const marchingtet_pars& pars, long max_tri, swept_mesh& m)
{
    layer_sweep sweep(pars);
    m.nx = sweep.nx();
    m.ny = sweep.ny();
    m.rows.assign(static_cast<size_t>(m.ny * (pars.Nz > 0 ? pars.Nz : 0)), row_mesh());
    bool fits = true;
    sweep.run(
        [&](long k, long j, const layer_sweep& sw) {
            row_mesh& row = m.rows[k * m.ny + j];
            mtcube cube;
            // A cell yields at most 48 triangles; filling straight away
            // classifies each tetrahedron once instead of counting first.
            float cell_tris[48 * 9];
            for (long i = 0; i < m.nx; ++i) {
                sw.load_cell(k, i, j, cube);
                if (cell_is_uniform(cube)) continue;
                int64_t off = 0;
                cube.fill_trianglebuffer(cell_tris, off);
                if (off == 0) continue;
                row.tris.insert(row.tris.end(), cell_tris, cell_tris + off);
                row.cells.push_back(static_cast<int>(i));
                row.counts.push_back(static_cast<int>(off / 9));
            }
        },
        [&](long k) {
            for (long j = 0; j < m.ny; ++j) {
                row_mesh& row = m.rows[k * m.ny + j];
                m.ntri += static_cast<long>(row.tris.size() / 9);
                if (m.ntri > max_tri) fits = false;
                if (!fits) {
                    std::vector<float>().swap(row.tris);
                    std::vector<int>().swap(row.cells);
                    std::vector<int>().swap(row.counts);
                }
            }
        });
    return fits;
}

// Copies a swept mesh into thread-major order for S launched threads: thread
// t's cells t, t+S, t+2S, ... in that order, threads in order. Destinations
// are assigned in one pass over the cells; the copies then run in parallel.
void to_thread_order(const swept_mesh& m, long S, float* out)
{
    std::vector<long> base(static_cast<size_t>(S), 0);
    const long ncol = m.nx * m.ny;
    for (size_t r = 0; r < m.rows.size(); ++r) {
        const long row_first = static_cast<long>(r / m.ny) * ncol + static_cast<long>(r % m.ny) * m.nx;
        const row_mesh& row = m.rows[r];
        for (size_t c = 0; c < row.cells.size(); ++c) base[(row_first + row.cells[c]) % S] += row.counts[c];
    }
    long s = 0;
    for (long t = 0; t < S; ++t) {
        const long n = base[t];
        base[t] = 9 * s;
        s += n;
    }
    std::vector<long> dst;  // destination of each kept cell, rows in order
    std::vector<size_t> row_start(m.rows.size() + 1, 0);
    for (size_t r = 0; r < m.rows.size(); ++r) row_start[r + 1] = row_start[r] + m.rows[r].cells.size();
    dst.resize(row_start.back());
    for (size_t r = 0; r < m.rows.size(); ++r) {
        const long row_first = static_cast<long>(r / m.ny) * ncol + static_cast<long>(r % m.ny) * m.nx;
        const row_mesh& row = m.rows[r];
        for (size_t c = 0; c < row.cells.size(); ++c) {
            long& next = base[(row_first + row.cells[c]) % S];
            dst[row_start[r] + c] = next;
            next += 9L * row.counts[c];
        }
    }
    cpupool_for(static_cast<int64_t>(m.rows.size()), 16, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
            const row_mesh& row = m.rows[r];
            const float* src = row.tris.data();
            for (size_t c = 0; c < row.cells.size(); ++c) {
                const size_t n = 9 * static_cast<size_t>(row.counts[c]);
                std::memcpy(out + dst[row_start[r] + c], src, sizeof(float) * n);
                src += n;
            }
        }
    });
}

// Meshes in kernel order for S launched threads into `mesh`.
mt_outcome cpu_mesh(const marchingtet_pars& pars, long S, cuarray<float>& mesh)
{
    mt_outcome r;
    r.launched = true;
    try {
        swept_mesh m;
        const bool fits = sweep_mesh(pars, INT_MAX / 9, m);
        r.ntri = m.ntri;
        if (!fits) {
            r.status = mt_status::too_many_triangles;
            return r;
        }
        mesh.resize(static_cast<int>(9 * m.ntri));
        if (m.ntri > 0) to_thread_order(m, S, mesh.data);
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_triangle_buffer;
    }
    return r;
}

} // namespace

void marchingtets_cpu_set_layers_per_step(int layers) { layers_per_step_setting = layers > 0 ? layers : 0; }

void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts)
{
    per_thread_sums(pars, long(nblocks) * nthreads, counts, [](mtcube& cube) { return cube.count_triangles(); });
}

void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas)
{
    per_thread_sums(pars, long(nblocks) * nthreads, areas, [](mtcube& cube) { return cube.count_triarea(); });
}

void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles)
{
    swept_mesh m;
    if (!sweep_mesh(pars, std::numeric_limits<long>::max() / 9, m)) return;
    to_thread_order(m, long(nblocks) * nthreads, triangles);
}

int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total)
{
    if (nthreads_total < 1) return -1;
    cuarray<float> mesh;
    if (cpu_mesh(pars, nthreads_total, mesh).status != mt_status::ok) return -1;
    bag->adopt(mesh);
    return 1;
}

mt_outcome mt_mesh_cpu(const marchingtet_pars& pars, const mt_launch& L, cuarray<float>& mesh)
{
    return cpu_mesh(pars, L.total, mesh);
}

mt_outcome mt_tricount_cpu(const marchingtet_pars& pars, const mt_launch& L)
{
    (void)L;  // the total does not depend on how cells are spread over threads
    mt_outcome r;
    r.launched = true;
    try {
        // One sum per row of cells, added up in row order.
        layer_sweep sweep(pars);
        const long nx = sweep.nx(), ny = sweep.ny(), B = sweep.layers_in_flight();
        std::vector<long> row_counts(static_cast<size_t>(B * ny));
        long ntri = 0;
        sweep.run(
            [&](long k, long j, const layer_sweep& sw) {
                mtcube cube;
                long n = 0;
                for (long i = 0; i < nx; ++i) {
                    sw.load_cell(k, i, j, cube);
                    if (!cell_is_uniform(cube)) n += cube.count_triangles();
                }
                row_counts[(k % B) * ny + j] = n;
            },
            [&](long k) {
                for (long j = 0; j < ny; ++j) ntri += row_counts[(k % B) * ny + j];
            });
        r.ntri = ntri;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    return r;
}

mt_outcome mt_area_cpu(const marchingtet_pars& pars, const mt_launch& L)
{
    mt_outcome r;
    r.launched = true;
    try {
        std::vector<float> areas(static_cast<size_t>(L.total));
        marchingtets_cpu_areacount(L.nblocks, L.nthreads, pars, areas.data());
        float sum = 0.0f;
        for (float a : areas) sum += a;
        r.area = sum;
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    return r;
}

} // namespace fractallevelset
} // namespace qorcuda
