// CPU path of the meshing pipeline.
//
// The kernels evaluate the field at all 15 points of every cell, in the
// count pass and again in the fill pass; most of those points are shared by
// up to 8 cells. Here every distinct sample point is evaluated once: the grid
// is walked slab by slab along z (one layer of cells), with the two corner
// planes and the two z-face planes of the layer kept and the layer's centre,
// x-face and y-face points evaluated fresh, so memory stays proportional to
// one layer. Each cell is then triangulated by the same cell code as in the
// kernels, with its 15 values taken from the slab.
//
// The coordinates of every point are computed exactly as the kernels compute
// them (fused corner coordinates, midpoints as (lo + hi) * 0.5), so the
// values, and therefore the triangles, are bit-identical to the kernels'.
// Results are assembled in the kernels' order: thread t of S launched threads
// serves cells t, t+S, t+2S, ..., so the triangle buffer is thread-major and
// areas are summed per thread in visiting order, then over threads in order.
#include "qorcufracls_marchingtets.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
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

// Field values of one layer of cells, k, and the planes it shares with its
// neighbours below and above.
class slab_sampler {
public:
    explicit slab_sampler(const marchingtet_pars& pars)
        : pars_(pars), d_(mt_celldelta(pars)), nx_(pars.Nx), ny_(pars.Ny), ncol_(long(pars.Nx) * pars.Ny)
    {
        xs_.resize(nx_ + 1);
        ys_.resize(ny_ + 1);
        for (long i = 0; i <= nx_; ++i) xs_[i] = fmaf(d_.x, static_cast<float>(i), pars.xyz_min.x);
        for (long j = 0; j <= ny_; ++j) ys_[j] = fmaf(d_.y, static_cast<float>(j), pars.xyz_min.y);
        mxs_.resize(nx_);
        mys_.resize(ny_);
        for (long i = 0; i < nx_; ++i) mxs_[i] = (xs_[i] + xs_[i + 1]) * 0.5f;
        for (long j = 0; j < ny_; ++j) mys_[j] = (ys_[j] + ys_[j + 1]) * 0.5f;
        const long ncorner = (nx_ + 1) * (ny_ + 1);
        corner_lo_.resize(ncorner);
        corner_hi_.resize(ncorner);
        zface_lo_.resize(ncol_);
        zface_hi_.resize(ncol_);
        centre_.resize(ncol_);
        yface_.resize(nx_ * (ny_ + 1));
        xface_.resize((nx_ + 1) * ny_);
    }

    // Evaluates the points of layer k; the lower planes come from layer k-1.
    void advance_to(long k)
    {
        const float zlo = zplane(k), zhi = zplane(k + 1);
        const float mz = (zlo + zhi) * 0.5f;
        if (k == 0) {
            evaluate_corner_plane(corner_hi_, zlo);
            evaluate_zface_plane(zface_hi_, zlo);
        }
        std::swap(corner_lo_, corner_hi_);
        std::swap(zface_lo_, zface_hi_);

        // One task per row of points: rows of the new corner plane, the new
        // z-face plane, the centres, the y-faces and the x-faces.
        const long rows_corner = ny_ + 1, rows_zface = ny_, rows_centre = ny_, rows_yface = ny_ + 1, rows_xface = ny_;
        const long ntasks = rows_corner + rows_zface + rows_centre + rows_yface + rows_xface;
        const main_functionpars& fp = pars_.fpars;
        cpupool_for(ntasks, 1, [&](int64_t begin, int64_t end) {
            for (long task = begin; task < end; ++task) {
                long r = task;
                if (r < rows_corner) {
                    for (long i = 0; i <= nx_; ++i)
                        corner_hi_[r * (nx_ + 1) + i] = main_function(cuvec3f(xs_[i], ys_[r], zhi), fp);
                    continue;
                }
                r -= rows_corner;
                if (r < rows_zface) {
                    for (long i = 0; i < nx_; ++i) zface_hi_[r * nx_ + i] = main_function(cuvec3f(mxs_[i], mys_[r], zhi), fp);
                    continue;
                }
                r -= rows_zface;
                if (r < rows_centre) {
                    for (long i = 0; i < nx_; ++i) centre_[r * nx_ + i] = main_function(cuvec3f(mxs_[i], mys_[r], mz), fp);
                    continue;
                }
                r -= rows_centre;
                if (r < rows_yface) {
                    for (long i = 0; i < nx_; ++i) yface_[r * nx_ + i] = main_function(cuvec3f(mxs_[i], ys_[r], mz), fp);
                    continue;
                }
                r -= rows_yface;
                for (long i = 0; i <= nx_; ++i)
                    xface_[r * (nx_ + 1) + i] = main_function(cuvec3f(xs_[i], mys_[r], mz), fp);
            }
        });
        k_ = k;
        zlo_ = zlo;
        zhi_ = zhi;
    }

    // Places the cube on column (i, j) of the current layer with its values.
    void load_cell(long i, long j, mtcube& cube) const
    {
        cube.pmin = cuvec3f(xs_[i], ys_[j], zlo_);
        cube.pmax = cuvec3f(xs_[i + 1], ys_[j + 1], zhi_);
        const long c0 = j * (nx_ + 1) + i, c3 = (j + 1) * (nx_ + 1) + i;
        float* f = cube.fvals;
        f[0] = corner_lo_[c0];
        f[1] = corner_lo_[c0 + 1];
        f[2] = corner_lo_[c3 + 1];
        f[3] = corner_lo_[c3];
        f[4] = corner_hi_[c0];
        f[5] = corner_hi_[c0 + 1];
        f[6] = corner_hi_[c3 + 1];
        f[7] = corner_hi_[c3];
        f[8] = centre_[j * nx_ + i];
        f[9] = yface_[j * nx_ + i];
        f[10] = yface_[(j + 1) * nx_ + i];
        f[11] = xface_[j * (nx_ + 1) + i];
        f[12] = xface_[j * (nx_ + 1) + i + 1];
        f[13] = zface_lo_[j * nx_ + i];
        f[14] = zface_hi_[j * nx_ + i];
    }

    long columns() const { return ncol_; }
    long nx() const { return nx_; }

    // Bytes held for one layer, for reporting the path's footprint.
    size_t footprint_bytes() const
    {
        return sizeof(float) * (xs_.size() + ys_.size() + mxs_.size() + mys_.size() + corner_lo_.size() +
                                corner_hi_.size() + zface_lo_.size() + zface_hi_.size() + centre_.size() +
                                yface_.size() + xface_.size());
    }

private:
    float zplane(long k) const { return fmaf(d_.z, static_cast<float>(k), pars_.xyz_min.z); }

    void evaluate_corner_plane(std::vector<float>& plane, float z)
    {
        const main_functionpars& fp = pars_.fpars;
        cpupool_for(ny_ + 1, 1, [&](int64_t b, int64_t e) {
            for (long j = b; j < e; ++j)
                for (long i = 0; i <= nx_; ++i) plane[j * (nx_ + 1) + i] = main_function(cuvec3f(xs_[i], ys_[j], z), fp);
        });
    }

    void evaluate_zface_plane(std::vector<float>& plane, float z)
    {
        const main_functionpars& fp = pars_.fpars;
        cpupool_for(ny_, 1, [&](int64_t b, int64_t e) {
            for (long j = b; j < e; ++j)
                for (long i = 0; i < nx_; ++i) plane[j * nx_ + i] = main_function(cuvec3f(mxs_[i], mys_[j], z), fp);
        });
    }

    const marchingtet_pars& pars_;
    cuvec3f d_;
    long nx_, ny_, ncol_;
    long k_ = -1;
    float zlo_ = 0.0f, zhi_ = 0.0f;
    std::vector<float> xs_, ys_, mxs_, mys_;
    std::vector<float> corner_lo_, corner_hi_, zface_lo_, zface_hi_, centre_, yface_, xface_;
};

// Calls fn(column, cube) for every cell of the current layer, loaded with
// its values, in parallel over the rows of the layer.
template <typename Fn>
void for_each_cell_of_layer(const slab_sampler& slab, long ny, Fn&& fn)
{
    const long nx = slab.nx();
    cpupool_for(ny, 1, [&](int64_t b, int64_t e) {
        mtcube cube;
        for (long j = b; j < e; ++j)
            for (long i = 0; i < nx; ++i) {
                slab.load_cell(i, j, cube);
                fn(j * nx + i, cube);
            }
    });
}

// Calls fn(column, thread) for the cells of a layer in index order, with the
// number of the launched thread that serves each: cell index mod S.
template <typename Fn>
void for_each_cell_thread(long layer_first_cell, long ncol, long S, Fn&& fn)
{
    long t = layer_first_cell % S;
    for (long col = 0; col < ncol; ++col) {
        fn(col, t);
        if (++t == S) t = 0;
    }
}

// Per-thread sums of a per-cell quantity, accumulated in each thread's
// visiting order, as the count and area kernels accumulate them.
template <typename T, typename CellFn>
void per_thread_sums(const marchingtet_pars& pars, long S, T* sums, CellFn&& cell_value)
{
    for (long t = 0; t < S; ++t) sums[t] = T(0);
    if (mt_ncells(pars) == 0) return;
    slab_sampler slab(pars);
    const long ncol = slab.columns();
    std::vector<T> values(static_cast<size_t>(ncol));
    for (long k = 0; k < pars.Nz; ++k) {
        slab.advance_to(k);
        for_each_cell_of_layer(slab, pars.Ny, [&](long col, mtcube& cube) { values[col] = cell_value(cube); });
        for_each_cell_thread(k * ncol, ncol, S, [&](long col, long t) { sums[t] += values[col]; });
    }
}

} // namespace

void marchingtets_cpu_tricount(int nblocks, int nthreads, marchingtet_pars pars, int* counts)
{
    per_thread_sums(pars, long(nblocks) * nthreads, counts, [](mtcube& cube) { return cube.count_triangles(); });
}

void marchingtets_cpu_areacount(int nblocks, int nthreads, marchingtet_pars pars, float* areas)
{
    per_thread_sums(pars, long(nblocks) * nthreads, areas, [](mtcube& cube) { return cube.count_triarea(); });
}

namespace {

// The mesh in cell order: the triangles of every cell that has any, in
// index order, with each such cell's index and triangle count.
struct cell_order_mesh {
    std::vector<float> tris;
    std::vector<long> cells;
    std::vector<int> counts;
    long ntri = 0;
};

// Meshes the grid once. Past max_tri triangles it stops storing and only
// counts, so the caller can report the size; returns false then.
bool mesh_in_cell_order(const marchingtet_pars& pars, long max_tri, cell_order_mesh& m)
{
    if (mt_ncells(pars) == 0) return true;
    slab_sampler slab(pars);
    const long ncol = slab.columns();
    std::vector<int> counts(static_cast<size_t>(ncol));
    std::vector<long> offsets(static_cast<size_t>(ncol));
    bool fits = true;
    for (long k = 0; k < pars.Nz; ++k) {
        slab.advance_to(k);
        for_each_cell_of_layer(slab, pars.Ny, [&](long col, mtcube& cube) { counts[col] = cube.count_triangles(); });
        long s = m.ntri;
        for (long col = 0; col < ncol; ++col) {
            offsets[col] = 9 * s;
            s += counts[col];
        }
        m.ntri = s;
        if (!fits || s > max_tri) {
            fits = false;
            continue;
        }
        for (long col = 0; col < ncol; ++col) {
            if (counts[col] > 0) {
                m.cells.push_back(k * ncol + col);
                m.counts.push_back(counts[col]);
            }
        }
        m.tris.resize(static_cast<size_t>(9 * s));
        float* dst = m.tris.data();
        for_each_cell_of_layer(slab, pars.Ny, [&](long col, mtcube& cube) {
            if (counts[col] == 0) return;
            long off = offsets[col];
            cube.fill_trianglebuffer(dst, off);
        });
    }
    return fits;
}

// Copies a cell-order mesh into thread-major order for S launched threads:
// thread t's cells t, t+S, t+2S, ... in that order, threads in order.
void to_thread_order(const cell_order_mesh& m, long S, float* out)
{
    std::vector<long> base(static_cast<size_t>(S), 0);
    for (size_t c = 0; c < m.cells.size(); ++c) base[m.cells[c] % S] += m.counts[c];
    long s = 0;
    for (long t = 0; t < S; ++t) {
        long n = base[t];
        base[t] = 9 * s;
        s += n;
    }
    const float* src = m.tris.data();
    for (size_t c = 0; c < m.cells.size(); ++c) {
        const long n = 9L * m.counts[c];
        long& dst = base[m.cells[c] % S];
        std::memcpy(out + dst, src, sizeof(float) * static_cast<size_t>(n));
        dst += n;
        src += n;
    }
}

// Meshes into the bag in kernel order for S launched threads; the bag
// changes only on success.
int cpu_mesh_into_bag(const marchingtet_pars& pars, bagoftriangles* bag, long S, int verbosity, long& ntri)
{
    if (S < 1) {
        printf("marchingtets_cpu error: %ld threads is outside the allowed range 1 to %d\n", S, INT_MAX);
        return -1;
    }
    try {
        cell_order_mesh m;
        const bool fits = mesh_in_cell_order(pars, INT_MAX / 9, m);
        ntri = m.ntri;
        if (verbosity > 0) printf("marchingtets_gpu: triangle count = %ld\n", ntri);
        if (!fits) {
            printf("marchingtets_gpu error: %ld triangles exceed the largest mesh of %d triangles\n", ntri, INT_MAX / 9);
            return -1;
        }
        cuarray<float> mesh;
        mesh.resize(static_cast<int>(9 * m.ntri));
        if (m.ntri > 0) to_thread_order(m, S, mesh.data);
        std::swap(bag->tris.data, mesh.data);
        std::swap(bag->tris.length, mesh.length);
        return 1;
    } catch (const std::bad_alloc&) {
        printf("marchingtets_gpu error: failed to allocate the triangle buffer\n");
        return -1;
    }
}

} // namespace

void marchingtets_cpu_meshfill(int nblocks, int nthreads, marchingtet_pars pars, float* triangles)
{
    cell_order_mesh m;
    if (!mesh_in_cell_order(pars, std::numeric_limits<long>::max() / 9, m)) return;
    to_thread_order(m, long(nblocks) * nthreads, triangles);
}

int marchingtets_cpu(marchingtet_pars pars, bagoftriangles* bag, int nthreads_total)
{
    long ntri = 0;
    return cpu_mesh_into_bag(pars, bag, nthreads_total, 0, ntri);
}

int marchingtets_cpu_mesh(marchingtet_pars pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    if (verbosity > 1) printf("debug: launching marchingtets_gpu_tricount with <%d,%d>\n", L.nblocks, L.nthreads);
    long ntri = 0;
    return cpu_mesh_into_bag(pars, bag, L.total, verbosity, ntri);
}

long marchingtets_cpu_trianglecount(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    try {
        // The total does not depend on how cells are spread over threads.
        long ntri = 0;
        if (mt_ncells(pars) > 0) {
            slab_sampler slab(pars);
            const long ncol = slab.columns();
            std::vector<int> counts(static_cast<size_t>(ncol));
            for (long k = 0; k < pars.Nz; ++k) {
                slab.advance_to(k);
                for_each_cell_of_layer(slab, pars.Ny, [&](long col, mtcube& cube) { counts[col] = cube.count_triangles(); });
                for (long col = 0; col < ncol; ++col) ntri += counts[col];
            }
        }
        if (verbosity > 0) printf("marchingtets_gpu_tricount: triangle count = %ld\n", ntri);
        return ntri;
    } catch (const std::bad_alloc&) {
        printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        return -1;
    }
}

int mt_area_cpu(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area)
{
    mt_launch L;
    if (mt_launchsize(pars, nblockdiv, nthreads, L) != 1) return -1;
    try {
        std::vector<float> areas(static_cast<size_t>(L.total));
        marchingtets_cpu_areacount(L.nblocks, L.nthreads, pars, areas.data());
        float sum = 0.0f;
        for (float a : areas) sum += a;
        area = sum;
        return 1;
    } catch (const std::bad_alloc&) {
        printf("marchingtets_gpu error: failed to allocate counting buffers\n");
        return -1;
    }
}

float marchingtets_cpu_area(marchingtet_pars pars, int nblockdiv, int nthreads, int verbosity)
{
    (void)verbosity;
    float area = 0.0f;
    if (mt_area_cpu(pars, nblockdiv, nthreads, area) != 1) return std::numeric_limits<float>::quiet_NaN();
    return area;
}

} // namespace fractallevelset
} // namespace qorcuda

namespace qorcuda {
namespace fractallevelset {

// Decided once per process: the first mode that runs asks the runtime.
static bool use_cpu_path()
{
    static const bool cpu = [] {
        if (!qorcu_backend_has_gpu) return true;
        const char* why = "";
        if (qorcu_gpu_usable(&why)) return false;
        printf("qorcufracls: no usable GPU (%s); running on the CPU instead\n", why);
        return true;
    }();
    return cpu;
}

int mt_mode_mesh(const marchingtet_pars& pars, bagoftriangles* bag, int nblockdiv, int nthreads, int verbosity)
{
    if (use_cpu_path()) return marchingtets_cpu_mesh(pars, bag, nblockdiv, nthreads, verbosity);
    return marchingtets_gpu(pars, bag, nblockdiv, nthreads, verbosity);
}

long mt_mode_count(const marchingtet_pars& pars, int nblockdiv, int nthreads, int verbosity)
{
    if (use_cpu_path()) return marchingtets_cpu_trianglecount(pars, nblockdiv, nthreads, verbosity);
    return marchingtets_tricount_gpu(pars, nblockdiv, nthreads, verbosity);
}

int mt_mode_area(const marchingtet_pars& pars, int nblockdiv, int nthreads, float& area)
{
    if (use_cpu_path()) return mt_area_cpu(pars, nblockdiv, nthreads, area);
    return mt_area_gpu(pars, nblockdiv, nthreads, area);
}

} // namespace fractallevelset
} // namespace qorcuda
