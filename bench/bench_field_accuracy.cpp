// How often each form of the power step gives a sample the wrong sign: the
// share of the grid's sample points (corners and cell centres of the
// standard box at 125 cells a side) whose field sign differs from the same
// iteration in double precision, for the angle-free step and for the angle
// form at the processor's vector level, at exponents 2, 3 and 8. The sign
// is what the mesher reads (NaN counts as 0). Then the mesh itself: the
// triangle count and area of the bulb meshed from each field and from the
// double-precision one (rounded to float at the samples), so the change of
// counts and areas between the two forms can be set against the exact
// field. One pass each; the counters are the result, the time is only the
// cost of the double evaluation.
//
//   ./build/bench/bench_field_accuracy
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "qorcu_cpupool.hpp"
#include "qorcufracls_function.hpp"
#include "library/mesher.hpp"
#include "field/row_field.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

// The field in double precision: the same iteration, angles from the C
// library's double functions, the origin's limit as in the float forms.
double field_double(double px, double py, double pz, const main_functionpars& f)
{
    double x = px, y = py, z = pz;
    const double n = f.exponent;
    for (int i = 0; i < f.fractaliter; ++i) {
        const double r = std::sqrt(x * x + y * y + z * z);
        if (r > f.freezethresh) break;
        if (r == 0.0) {
            x = px, y = py, z = pz;
            continue;
        }
        const double t = std::acos(y / r), ph = std::atan2(x, z), rn = std::pow(r, n);
        const double s = rn * std::sin(n * t);
        x = s * std::sin(n * ph) + px;
        y = rn * std::cos(n * t) + py;
        z = s * std::cos(n * ph) + pz;
    }
    return std::sqrt(x * x + y * y + z * z) - f.threshold;
}

template <typename T>
int sign_of(T v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

void BM_SignDifferences(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    marchingtet_pars p = bench_bulb(cells);
    p.fpars.exponent = static_cast<float>(state.range(1));
    main_functionpars angles = p.fpars;
    angles.math = field_math::angles;
    const field_settings fs_free = field_settings_of(p.fpars), fs_angles = field_settings_of(angles);
    const cuvec3f d = mt_celldelta(p);
    const long n = cells;
    // Rows: corners ((n+1)^2 rows of n+1 points), then centres (n^2 rows of n).
    const long rows = (n + 1) * (n + 1) + n * n;
    std::atomic<long> wrong_free{0}, wrong_angles{0}, points{0};
    for (auto _ : state) {
        util::cpupool_for(rows, 1, [&](int64_t b, int64_t e) {
            std::vector<float> xs(n + 1), a(n + 1), g(n + 1);
            long wf = 0, wa = 0, np = 0;
            for (long r = b; r < e; ++r) {
                const bool corner = r < (n + 1) * (n + 1);
                const long q = corner ? r : r - (n + 1) * (n + 1);
                const long m = corner ? n + 1 : n;
                auto at = [&](long i, float lo, float dd) {
                    return corner ? mt_gridline(lo, dd, i)
                                  : mtcube_midpoint(mt_gridline(lo, dd, i), mt_gridline(lo, dd, i + 1));
                };
                const float y = at(q % m, p.xyz_min.y, d.y), z = at(q / m, p.xyz_min.z, d.z);
                for (long i = 0; i < m; ++i) xs[i] = at(i, p.xyz_min.x, d.x);
                field_row(xs.data(), m, y, z, fs_free, a.data());
                field_row(xs.data(), m, y, z, fs_angles, g.data());
                for (long i = 0; i < m; ++i) {
                    const int want = sign_of(field_double(xs[i], y, z, p.fpars));
                    wf += sign_of(a[i]) != want;
                    wa += sign_of(g[i]) != want;
                }
                np += m;
            }
            wrong_free += wf;
            wrong_angles += wa;
            points += np;
        });
    }
    const double total = double(points.load()) / double(state.iterations());
    const double free_pct = 100.0 * double(wrong_free.load()) / double(state.iterations()) / total;
    const double angles_pct = 100.0 * double(wrong_angles.load()) / double(state.iterations()) / total;
    state.counters["points"] = total;
    state.counters["angle_free_%"] = free_pct;
    state.counters["angles_%"] = angles_pct;
    state.SetLabel(std::string("angles at ") + field_isa_name(field_isa_active()));
    std::printf("n = %d, %d cells a side, %.0f samples: sign differs from double in %.4f %% (angle-free), %.4f %% "
                "(angles, %s)\n",
                int(state.range(1)), cells, total, free_pct, angles_pct, field_isa_name(field_isa_active()));
}

// Counts the triangles and sums their areas in double precision.
class area_sink : public mesh_sink {
public:
    int64_t ntri = 0;
    double area = 0.0;
    bool put(const mesh_block& b) override
    {
        for (int64_t t = 0; t < b.ntri; ++t) {
            const float* v = b.tris + 9 * t;
            const double ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
            const double bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
            const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
            area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        }
        ntri += b.ntri;
        return true;
    }
    bool finish() override { return true; }
};

void BM_MeshAgainstDouble(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    marchingtet_pars p = bench_bulb(cells);
    p.fpars.exponent = static_cast<float>(state.range(1));
    main_functionpars angles = p.fpars;
    angles.math = field_math::angles;
    const mesh_grid grid{p.xyz_min, p.xyz_max, p.Nx, p.Ny, p.Nz};
    area_sink exact, free, ang;
    for (auto _ : state) {
        exact = area_sink();
        free = area_sink();
        ang = area_sink();
        const main_functionpars f = p.fpars;
        const bool ok =
            mesh_field(grid, [&](float x, float y, float z) { return float(field_double(x, y, z, f)); }, exact) &&
            mesh_field(grid, [&](float x, float y, float z) { return main_function(cuvec3f(x, y, z), f); }, free) &&
            mesh_field(grid, [&](float x, float y, float z) { return main_function(cuvec3f(x, y, z), angles); }, ang);
        if (!ok) state.SkipWithError("meshing failed");
    }
    auto pct = [](double a, double b) { return 100.0 * (a - b) / b; };
    state.counters["count_angle_free_%"] = pct(double(free.ntri), double(exact.ntri));
    state.counters["count_angles_%"] = pct(double(ang.ntri), double(exact.ntri));
    state.counters["area_angle_free_%"] = pct(free.area, exact.area);
    state.counters["area_angles_%"] = pct(ang.area, exact.area);
    std::printf("n = %d, %d cells a side: triangles %lld (double), %lld (angle-free, %+.3f %%), %lld (angles, %s, "
                "%+.3f %%); area %.5f (double), %.5f (angle-free, %+.3f %%), %.5f (angles, %+.3f %%)\n",
                int(state.range(1)), cells, (long long)exact.ntri, (long long)free.ntri,
                pct(double(free.ntri), double(exact.ntri)), (long long)ang.ntri, field_isa_name(field_isa_active()),
                pct(double(ang.ntri), double(exact.ntri)), exact.area, free.area, pct(free.area, exact.area), ang.area,
                pct(ang.area, exact.area));
}

} // namespace

BENCHMARK(BM_MeshAgainstDouble)->ArgsProduct({{100, 125, 150}, {8}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignDifferences)->ArgsProduct({{125}, {2, 3, 8}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
