// Thin grids against the cube on the CPU engine: cells per second of mode 2
// (count) and of mode 1 meshing into a sink that only counts, for grids of
// about 8 M cells each: a cube, one wide layer (wider than a tile, so it
// is swept in bands of rows), one layer of a single row, a column of rows
// one cell wide, the two-layer column, walls one cell thick across x and
// across y, a stack of single cells along z, and slabs 2 to 64 cells wide
// along x (around the width up to which rows are evaluated as lists of
// points, layer_sweep.hpp's max_short_row_points). Standard bulb field over
// [-1.2, 1.2]^3, nthreads 256, nblockdiv 32.
//
// Thin grids should stay within 2x of the cube's rate in mode 2. In mode 1
// they cut the surface in 8 to 30 times the cube's triangles, so compare
// their triangles per second there as well. Timings on a shared machine
// are noisy: compare in one run, interleaved, and note the load.
//
//   uptime; ./build/bench/bench_thin_grids --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include "front/modes.hpp"
#include "mesh_io/mesh_sink.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

struct grid_shape {
    const char* name;
    int nx, ny, nz;
};

// About 8 M cells each.
const grid_shape shapes[] = {
    {"cube_200", 200, 200, 200},     {"layer_2828x2828x1", 2828, 2828, 1}, {"row_8000000x1x1", 8000000, 1, 1},
    {"column_1x8000000x1", 1, 8000000, 1}, {"column_1x4000000x2", 1, 4000000, 2},
    {"wall_1x2828x2828", 1, 2828, 2828},    {"wall_2828x1x2828", 2828, 1, 2828},
    {"stack_1x1x8000000", 1, 1, 8000000},    {"slab_2x2000x2000", 2, 2000, 2000},
    {"slab_3x1633x1633", 3, 1633, 1633},    {"slab_8x1000x1000", 8, 1000, 1000},
    {"slab_16x707x707", 16, 707, 707},       {"slab_32x500x500", 32, 500, 500},
    {"slab_64x354x354", 64, 354, 354},
};

marchingtet_pars grid_of(const grid_shape& g)
{
    marchingtet_pars p = bench_bulb(1);
    p.Nx = g.nx;
    p.Ny = g.ny;
    p.Nz = g.nz;
    return p;
}

void report(benchmark::State& state, const grid_shape& g, long ntri)
{
    state.counters["triangles"] = static_cast<double>(ntri);
    state.counters["cells/s"] =
        benchmark::Counter(double(g.nx) * g.ny * g.nz, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Count(benchmark::State& state)
{
    const grid_shape& g = shapes[state.range(0)];
    const marchingtet_pars p = grid_of(g);
    long ntri = 0;
    for (auto _ : state) {
        ntri = mt_mode_count(p, 32, 256, 0, mt_engine::cpu);
        if (ntri < 0) state.SkipWithError("run failed");
    }
    state.SetLabel(g.name);
    report(state, g, ntri);
}

// Takes blocks of part of a layer, as the STL writers do, and keeps nothing.
class counting_sink : public mesh_sink {
public:
    long ntri = 0;
    bool put(const mesh_block& block) override
    {
        ntri += block.ntri;
        return true;
    }
    bool finish() override { return true; }
    bool takes_partial_layers() const override { return true; }
};

void BM_Mesh(benchmark::State& state)
{
    const grid_shape& g = shapes[state.range(0)];
    const marchingtet_pars p = grid_of(g);
    long ntri = 0;
    for (auto _ : state) {
        counting_sink sink;
        if (mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu) != 1) state.SkipWithError("run failed");
        ntri = sink.ntri;
    }
    state.SetLabel(g.name);
    report(state, g, ntri);
}

constexpr int nshapes = sizeof(shapes) / sizeof(shapes[0]);

BENCHMARK(BM_Count)->DenseRange(0, nshapes - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mesh)->DenseRange(0, nshapes - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
