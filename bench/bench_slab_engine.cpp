// The engines that run the kernels' work on the device, host-emulated here:
// the per-cell kernels (gpu-percell: 15 field evaluations per cell in each
// of the count and fill passes) against the slab engine (gpu: every
// distinct sample point once, about 5 per cell, then count and fill from
// the stored values), with the CPU engine for reference. On the host
// backend each emulated GPU thread runs on a CPU core, so the times are a
// proxy for the work a GPU does, not GPU times. Standard bulb (fractaliter
// 64, threshold 2, freezethresh 10, power 8) over -1.2 .. 1.2, nthreads
// 256, nblockdiv 32; modes 1 (meshing into a bag, no file) and 2.
//
//   ./build/bench/bench_slab_engine --benchmark_filter=/125
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include "engines/slab_engine.hpp"
#include "front/modes.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars bulb(int n) { return bench_bulb(n); }

void mode2(benchmark::State& state, mt_engine engine)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    long ntri = 0;
    for (auto _ : state) {
        ntri = mt_mode_count(p, 32, 256, 0, engine);
        if (ntri < 0) state.SkipWithError("run failed");
    }
    state.counters["triangles"] = static_cast<double>(ntri);
    if (engine == mt_engine::slabs) {
        const mt_slab_stats st = mt_slab_last_stats();
        state.counters["evals/cell"] = double(st.field_points) / double(st.cells);
        state.counters["slabs"] = double(st.slabs);
    }
}

void mode1(benchmark::State& state, mt_engine engine)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    long ntri = 0;
    for (auto _ : state) {
        bagoftriangles bag;
        if (mt_mode_mesh(p, &bag, 32, 256, 0, engine) != 1) state.SkipWithError("run failed");
        ntri = bag.tris.length / 9;
    }
    state.counters["triangles"] = static_cast<double>(ntri);
}

void BM_Mode2GpuPercell(benchmark::State& state) { mode2(state, mt_engine::kernels); }
void BM_Mode2Gpu(benchmark::State& state) { mode2(state, mt_engine::slabs); }
void BM_Mode2Cpu(benchmark::State& state) { mode2(state, mt_engine::cpu); }
void BM_Mode1GpuPercell(benchmark::State& state) { mode1(state, mt_engine::kernels); }
void BM_Mode1Gpu(benchmark::State& state) { mode1(state, mt_engine::slabs); }
void BM_Mode1Cpu(benchmark::State& state) { mode1(state, mt_engine::cpu); }

} // namespace

BENCHMARK(BM_Mode2GpuPercell)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode2Gpu)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode2Cpu)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode1GpuPercell)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode1Gpu)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode1Cpu)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
