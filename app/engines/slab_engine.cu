// Kernels of the slab engine and the host side that runs them slab by slab.
#include "engines/slab_engine.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engines/cell_vertex_ids.hpp"
#include "engines/run_vertex_ids.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Coordinate of sample point q of the slab; the same formulas as the cube's
// get_point on a cube placed by mt_placecube.
QORCU_HD inline cuvec3f mt_slab_point(const mt_slab& s, long q)
{
    const cuvec3f& lo = s.pars.xyz_min;
    const cuvec3f& d = s.d;
    if (q < s.zface0) {
        const long w = s.nx + 1, h = s.ny + 1;
        const long i = q % w, r = q / w;
        return cuvec3f(mt_gridline(lo.x, d.x, i), mt_gridline(lo.y, d.y, r % h), mt_gridline(lo.z, d.z, s.k0 + r / h));
    }
    long w, h;
    bool xmid, ymid, zmid;
    if (q < s.centre0) {
        q -= s.zface0;
        w = s.nx, h = s.ny, xmid = true, ymid = true, zmid = false;
    } else if (q < s.yface0) {
        q -= s.centre0;
        w = s.nx, h = s.ny, xmid = true, ymid = true, zmid = true;
    } else if (q < s.xface0) {
        q -= s.yface0;
        w = s.nx, h = s.ny + 1, xmid = true, ymid = false, zmid = true;
    } else {
        q -= s.xface0;
        w = s.nx + 1, h = s.ny, xmid = false, ymid = true, zmid = true;
    }
    const long i = q % w, r = q / w, j = r % h, k = s.k0 + r / h;
    const float x = mt_gridline(lo.x, d.x, i), y = mt_gridline(lo.y, d.y, j), z = mt_gridline(lo.z, d.z, k);
    return cuvec3f(xmid ? mtcube_midpoint(x, mt_gridline(lo.x, d.x, i + 1)) : x,
                   ymid ? mtcube_midpoint(y, mt_gridline(lo.y, d.y, j + 1)) : y,
                   zmid ? mtcube_midpoint(z, mt_gridline(lo.z, d.z, k + 1)) : z);
}

// Loads the 15 stored values of slab cell c into the cube, numbered as the
// cube numbers its points.
QORCU_HD inline void mt_slab_loadvalues(const mt_slab& s, const float* v, long c, mtcube& cube)
{
    const long nx = s.nx, ny = s.ny;
    const long i = c % nx, r = c / nx, j = r % ny, l = r / ny;
    const long cw = nx + 1, cplane = cw * (ny + 1), fplane = nx * ny;
    const float* lo = v + l * cplane;
    const float* hi = lo + cplane;
    const long c0 = j * cw + i, c3 = c0 + cw, f = j * nx + i;
    float* fv = cube.fvals;
    fv[0] = lo[c0];
    fv[1] = lo[c0 + 1];
    fv[2] = lo[c3 + 1];
    fv[3] = lo[c3];
    fv[4] = hi[c0];
    fv[5] = hi[c0 + 1];
    fv[6] = hi[c3 + 1];
    fv[7] = hi[c3];
    fv[8] = v[s.centre0 + l * fplane + f];
    const float* yf = v + s.yface0 + l * nx * (ny + 1) + f;
    fv[9] = yf[0];
    fv[10] = yf[nx];
    const float* xf = v + s.xface0 + l * cw * ny + j * cw + i;
    fv[11] = xf[0];
    fv[12] = xf[1];
    fv[13] = v[s.zface0 + l * fplane + f];
    fv[14] = v[s.zface0 + (l + 1) * fplane + f];
}

// Places the cube on slab cell c as mt_placecube places it on its cell.
QORCU_HD inline void mt_slab_placecube(const mt_slab& s, long c, mtcube& cube)
{
    const long i = c % s.nx, r = c / s.nx, j = r % s.ny, k = s.k0 + r / s.ny;
    const cuvec3f& lo = s.pars.xyz_min;
    cube.pmin = cuvec3f(mt_gridline(lo.x, s.d.x, i), mt_gridline(lo.y, s.d.y, j), mt_gridline(lo.z, s.d.z, k));
    cube.pmax = cuvec3f(mt_gridline(lo.x, s.d.x, i + 1), mt_gridline(lo.y, s.d.y, j + 1),
                        mt_gridline(lo.z, s.d.z, k + 1));
}

// The cube's count with its loop over the 24 tetrahedra written out: every
// tetrahedron's value indices are then constants, so the 15 values can stay
// in registers instead of an indexed array in local memory.
template <int... T>
QORCU_HD inline int mt_slab_count_tets(const mtcube& cube, std::integer_sequence<int, T...>)
{
    return (0 + ... + mt_count_triangles(cube.get_feinds(T)));
}

QORCU_HD inline int mt_slab_count_triangles(const mtcube& cube)
{
    return mt_slab_count_tets(cube, std::make_integer_sequence<int, 24>());
}

QORCU_DEVICE inline long mt_slab_item(long first)
{
    return first + static_cast<long>(blockIdx.x) * static_cast<long>(blockDim.x) + static_cast<long>(threadIdx.x);
}

} // namespace

QORCU_KERNEL void mt_slab_fieldpass(mt_slab s, long first, float* values)
{
    const long q = mt_slab_item(first);
    if (q >= s.npoints) return;
    const main_functionpars f = s.pars.fpars;
    values[q] = main_function(mt_slab_point(s, q), f);
}

QORCU_KERNEL void mt_slab_count(mt_slab s, const float* values, long first, long end, int* counts)
{
    const long c = mt_slab_item(first);
    if (c >= end) return;
    mtcube cube;
    mt_slab_loadvalues(s, values, c, cube);
    counts[c] = cube.is_uniform() ? 0 : mt_slab_count_triangles(cube);
}

QORCU_KERNEL void mt_slab_fill(mt_slab s, const float* values, long first, long end, const long* offsets, long base,
                               float* triangles)
{
    const long c = mt_slab_item(first);
    if (c >= end) return;
    mtcube cube;
    mt_slab_loadvalues(s, values, c, cube);
    if (cube.is_uniform()) return;
    mt_slab_placecube(s, c, cube);
    int64_t off = offsets[c] - base;
    cube.fill_trianglebuffer(triangles, off);
}

QORCU_KERNEL void mt_slab_fill_ids(mt_slab s, mt_id_lattice lattice, const float* values, long first, long end,
                                   const long* offsets, long base, float* triangles, uint64_t* ids)
{
    const long c = mt_slab_item(first);
    if (c >= end) return;
    mtcube cube;
    mt_slab_loadvalues(s, values, c, cube);
    if (cube.is_uniform()) return;
    mt_slab_placecube(s, c, cube);
    int64_t off = offsets[c] - base;
    const long i = c % s.nx, r = c / s.nx;
    mtcube_fill_with_ids(cube, lattice, i, r % s.ny, s.k0 + r / s.ny, triangles, ids, off);
}

QORCU_KERNEL void mt_slab_area(mt_slab s, const float* values, long first, long end, float* areas)
{
    const long c = mt_slab_item(first);
    if (c >= end) return;
    mtcube cube;
    mt_slab_loadvalues(s, values, c, cube);
    if (cube.is_uniform()) {
        areas[c] = 0.0f;
        return;
    }
    mt_slab_placecube(s, c, cube);
    areas[c] = cube.count_triarea();
}

namespace {

mt_slab_stats last_stats;

// Threads of one launch at most; keeps every launch's block count in range.
constexpr long max_launch_items = 1L << 30;

// Sample points of a slab of nk layers.
long slab_points(long nx, long ny, long nk)
{
    const long plane = (nx + 1) * (ny + 1) + nx * ny;
    const long layer = nx * ny + nx * (ny + 1) + (nx + 1) * ny;
    return (nk + 1) * plane + nk * layer;
}

mt_slab make_slab(const marchingtet_pars& pars, long k0, long nk)
{
    mt_slab s;
    s.pars = pars;
    s.d = mt_celldelta(pars);
    s.nx = pars.Nx;
    s.ny = pars.Ny;
    s.k0 = k0;
    s.nk = nk;
    const long nx = s.nx, ny = s.ny;
    s.zface0 = (nk + 1) * (nx + 1) * (ny + 1);
    s.centre0 = s.zface0 + (nk + 1) * nx * ny;
    s.yface0 = s.centre0 + nk * nx * ny;
    s.xface0 = s.yface0 + nk * nx * (ny + 1);
    s.npoints = s.xface0 + nk * (nx + 1) * ny;
    s.ncells = nk * nx * ny;
    return s;
}

// The device memory this run may plan with: the free memory the runtime
// reports (the host stand-in a fixed budget).
size_t device_free_memory()
{
    size_t free = 0, total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    return free;
}

// Layers per slab: the slab's values and its per-cell slots (per_cell_bytes
// each) take at most half the free memory, the triangles the other half.
long layers_per_slab(const marchingtet_pars& pars, long per_cell_bytes, size_t free, long forced_layers)
{
    const long nx = pars.Nx, ny = pars.Ny, nz = pars.Nz;
    long layers;
    if (forced_layers > 0) {
        layers = forced_layers;
    } else {
        const long budget = static_cast<long>(std::min<size_t>(free / 2, LONG_MAX / 2));
        const long fixed = 4 * slab_points(nx, ny, 0);
        const long per_layer = 4 * (slab_points(nx, ny, 1) - slab_points(nx, ny, 0)) + per_cell_bytes * nx * ny;
        layers = per_layer > 0 ? (budget - fixed) / per_layer : nz;
    }
    return std::max(1L, std::min(layers, nz));
}

template <typename T>
struct device_buffer {
    T* p = nullptr;
    long n = 0;
    ~device_buffer() { cudaFree(p); }
    // Keeps the buffer when it already holds n elements.
    bool ensure(long want)
    {
        if (want <= n && (p != nullptr || want == 0)) return true;
        cudaFree(p);
        n = 0;
        if (!mt_device_alloc(&p, want)) return false;
        n = want;
        return true;
    }
};

// Runs launch(first, n, nblocks) over items [first, end) in launches of at
// most max_launch_items threads, blocks of nthreads.
template <typename Launch>
bool launch_items(const char* name, long first, long end, int nthreads, mt_outcome& r, Launch&& launch)
{
    for (long b = first; b < end; b += max_launch_items) {
        const long n = std::min(max_launch_items, end - b);
        launch(b, static_cast<int>((n + nthreads - 1) / nthreads));
        if (!mt_kernel_succeeded(name, r)) return false;
    }
    return true;
}

bool field_pass(const mt_slab& s, int nthreads, float* values, mt_outcome& r)
{
    return launch_items("mt_slab_fieldpass", 0, s.npoints, nthreads, r, [&](long b, int nblocks) {
        qorcu_launch(mt_slab_fieldpass, nblocks, nthreads, s, b, values);
    });
}

// The loop over slabs shared by the three modes: per slab, the buffers
// (values, and per_cell slots of T), the field pass, then slab_done(s,
// values, slots), which returns false to stop the run. After each slab the
// observer, if given, hears that the cells up to the slab's end are done,
// and may cancel the run.
template <typename T, typename SlabDone>
void run_slabs(const mt_run& run, long per_cell_bytes, mt_outcome& r, SlabDone&& slab_done)
{
    const marchingtet_pars& pars = run.pars;
    const mt_launch& L = run.launch;
    const mt_layers& part = run.layers;
    const mt_observer* observer = run.observer;
    last_stats = mt_slab_stats();
    const long nx = pars.Nx, ny = pars.Ny, nz = pars.Nz;
    const long kfirst = std::max(0L, part.first), kend = std::min(nz, part.end);
    if (nx == 0 || ny == 0 || kend <= kfirst) {
        r.launched = true;
        return;
    }
    const long layers = layers_per_slab(pars, per_cell_bytes, device_free_memory(), run.tuning.slab_layers);
    last_stats.layers_per_slab = layers;
    device_buffer<float> values;
    device_buffer<T> slots;
    for (long k0 = kfirst; k0 < kend; k0 += layers) {
        const mt_slab s = make_slab(pars, k0, std::min(layers, kend - k0));
        if (!values.ensure(s.npoints) || !slots.ensure(s.ncells)) {
            r.status = mt_status::no_counting_buffers;
            return;
        }
        r.launched = true;
        if (!field_pass(s, L.nthreads, values.p, r)) return;
        ++last_stats.slabs;
        last_stats.field_points += s.npoints;
        last_stats.cells += s.ncells;
        if (!slab_done(s, static_cast<const float*>(values.p), slots.p)) return;
        if (observer != nullptr) {
            if (observer->progress) observer->progress((s.k0 + s.nk) * nx * ny, nx * ny * nz);
            if (observer->cancelled && observer->cancelled()) {
                r.status = mt_status::cancelled;
                return;
            }
        }
    }
}

} // namespace

mt_slab_stats mt_slab_last_stats() { return last_stats; }

mt_outcome mt_mesh_slabs(const mt_run& run, mesh_sink& sink)
{
    const marchingtet_pars& pars = run.pars;
    const mt_launch& L = run.launch;
    mt_outcome r;
    mt_run_ids ids;
    if (!mt_ids_of_run(pars, sink, ids)) {
        r.status = mt_status::vertex_ids_too_large;
        return r;
    }
    const size_t free = device_free_memory();
    const long tri_budget = run.tuning.slab_triangle_bytes > 0 ? run.tuning.slab_triangle_bytes
                                                      : static_cast<long>(std::min<size_t>(free / 2, LONG_MAX / 2));
    const long nxy = static_cast<long>(pars.Nx) * pars.Ny;
    device_buffer<long> offsets;
    device_buffer<float> dtris;
    device_buffer<uint64_t> dids;
    std::vector<int> counts;
    std::vector<long> hoffsets;
    std::vector<float> htris;
    std::vector<uint64_t> hids;
    long ntri = 0;
    try {
        // Bytes of a group's nfloats floats of triangles on the device:
        // with ids, 24 more a triangle.
        const auto group_bytes = [&](long nfloats) { return 4 * nfloats + (ids.wanted ? 8 * (nfloats / 3) : 0); };
        run_slabs<int>(run, 4 + 8, r, [&](const mt_slab& s, const float* values, int* dcounts) {
            if (!launch_items("mt_slab_count", 0, s.ncells, L.nthreads, r, [&](long b, int nblocks) {
                    qorcu_launch(mt_slab_count, nblocks, L.nthreads, s, values, b, s.ncells, dcounts);
                }))
                return false;
            counts.resize(static_cast<size_t>(s.ncells));
            hoffsets.resize(static_cast<size_t>(s.ncells) + 1);
            if (!offsets.ensure(s.ncells)) {
                r.status = mt_status::no_offset_buffers;
                return false;
            }
            if (cudaMemcpy(counts.data(), dcounts, sizeof(int) * counts.size(), cudaMemcpyDeviceToHost) !=
                cudaSuccess) {
                r.status = mt_status::counts_not_copied;
                return false;
            }
            long sum = 0;
            for (long c = 0; c < s.ncells; ++c) {
                hoffsets[c] = floats_per_triangle * sum;
                sum += counts[c];
            }
            hoffsets[s.ncells] = floats_per_triangle * sum;
            if (cudaMemcpy(offsets.p, hoffsets.data(), sizeof(long) * static_cast<size_t>(s.ncells),
                           cudaMemcpyHostToDevice) != cudaSuccess) {
                r.status = mt_status::counts_not_copied;
                return false;
            }
            // Groups of whole layers whose triangles fit the buffer; later
            // groups share only vertices on the group's upper plane.
            for (long l0 = 0; l0 < s.nk;) {
                long l1 = l0 + 1;
                while (l1 < s.nk &&
                       group_bytes(hoffsets[(l1 + 1) * nxy] - hoffsets[l0 * nxy]) <= tri_budget)
                    ++l1;
                const long cb = l0 * nxy, ce = l1 * nxy;
                const long nfloats = hoffsets[ce] - hoffsets[cb];
                l0 = l1;
                // With ids every group is a block, empty or not, so that
                // the blocks' cell_end reach the end of the layers meshed.
                if (nfloats == 0 && !ids.wanted) continue;
                if (!dtris.ensure(nfloats) || (ids.wanted && !dids.ensure(nfloats / 3))) {
                    r.status = mt_status::no_triangle_buffer;
                    r.ntri = ntri + nfloats / floats_per_triangle;
                    return false;
                }
                if (!launch_items("mt_slab_fill", cb, ce, L.nthreads, r, [&](long b, int nblocks) {
                        if (ids.wanted)
                            qorcu_launch(mt_slab_fill_ids, nblocks, L.nthreads, s, ids.lattice, values, b, ce,
                                         static_cast<const long*>(offsets.p), hoffsets[cb], dtris.p, dids.p);
                        else
                            qorcu_launch(mt_slab_fill, nblocks, L.nthreads, s, values, b, ce,
                                         static_cast<const long*>(offsets.p), hoffsets[cb], dtris.p);
                    }))
                    return false;
                htris.resize(static_cast<size_t>(nfloats));
                if (nfloats > 0 && cudaMemcpy(htris.data(), dtris.p, sizeof(float) * htris.size(),
                                              cudaMemcpyDeviceToHost) != cudaSuccess) {
                    r.status = mt_status::triangles_not_copied;
                    return false;
                }
                if (ids.wanted) {
                    hids.resize(static_cast<size_t>(nfloats / 3) + 1);
                    if (nfloats > 0 && cudaMemcpy(hids.data(), dids.p, sizeof(uint64_t) * size_t(nfloats / 3),
                                                  cudaMemcpyDeviceToHost) != cudaSuccess) {
                        r.status = mt_status::triangles_not_copied;
                        return false;
                    }
                }
                ntri += nfloats / floats_per_triangle;
                mesh_block block;
                block.tris = htris.data();
                block.ntri = nfloats / floats_per_triangle;
                const long top = s.k0 + l1;
                if (top < pars.Nz) block.zshared = mt_gridline(pars.xyz_min.z, s.d.z, top);
                if (ids.wanted) mt_stamp_ids(block, ids, hids.data(), top * nxy);
                if (!sink.put(block)) {
                    r.status = mt_status::sink_failed;
                    r.ntri = ntri;
                    return false;
                }
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    if (r.status != mt_status::ok) return r;
    r.ntri = ntri;
    return r;
}

mt_outcome mt_tricount_slabs(const mt_run& run)
{
    const mt_launch& L = run.launch;
    mt_outcome r;
    std::vector<int> counts;
    long ntri = 0;
    try {
        run_slabs<int>(run, 4, r, [&](const mt_slab& s, const float* values, int* dcounts) {
            if (!launch_items("mt_slab_count", 0, s.ncells, L.nthreads, r, [&](long b, int nblocks) {
                    qorcu_launch(mt_slab_count, nblocks, L.nthreads, s, values, b, s.ncells, dcounts);
                }))
                return false;
            counts.resize(static_cast<size_t>(s.ncells));
            if (cudaMemcpy(counts.data(), dcounts, sizeof(int) * counts.size(), cudaMemcpyDeviceToHost) !=
                cudaSuccess) {
                r.status = mt_status::counts_not_copied;
                return false;
            }
            for (int n : counts) ntri += n;
            return true;
        });
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    if (r.status == mt_status::ok) r.ntri = ntri;
    return r;
}

mt_outcome mt_area_slabs(const mt_run& run)
{
    const mt_launch& L = run.launch;
    const marchingtet_pars& pars = run.pars;
    mt_outcome r;
    std::vector<float> areas;
    std::vector<float> sums;
    const long S = L.total, nxy = static_cast<long>(pars.Nx) * pars.Ny;
    try {
        sums.assign(static_cast<size_t>(S), 0.0f);
        run_slabs<float>(run, 4, r, [&](const mt_slab& s, const float* values, float* dareas) {
            if (!launch_items("mt_slab_area", 0, s.ncells, L.nthreads, r, [&](long b, int nblocks) {
                    qorcu_launch(mt_slab_area, nblocks, L.nthreads, s, values, b, s.ncells, dareas);
                }))
                return false;
            areas.resize(static_cast<size_t>(s.ncells));
            if (cudaMemcpy(areas.data(), dareas, sizeof(float) * areas.size(), cudaMemcpyDeviceToHost) !=
                cudaSuccess) {
                r.status = mt_status::areas_not_copied;
                return false;
            }
            // Cell c belongs to thread c mod S of the launch; cells arrive in
            // increasing order, which is each thread's visiting order.
            long t = (s.k0 * nxy) % S;
            for (float a : areas) {
                sums[t] += a;
                if (++t == S) t = 0;
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
        r.status = mt_status::no_counting_buffers;
    }
    if (r.status != mt_status::ok) return r;
    float sum = 0.0f;
    for (float a : sums) sum += a;
    r.area = sum;
    return r;
}

const mt_engine_entries& mt_slab_engine()
{
    static const mt_engine_entries entries{mt_mesh_slabs, mt_tricount_slabs, mt_area_slabs};
    return entries;
}

} // namespace qorcuda::fractallevelset
