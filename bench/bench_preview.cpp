// Cost of the preview picture against the meshing it follows: the standard
// bulb (100^3 cells, about 1.1 million triangles) rendered into a 1024x1024
// picture as one block and in blocks of layers' size, the PNG written to
// /dev/null, and the meshing of the same bulb for scale.
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <algorithm>
#include <vector>

#include "engines/cpu_engine.hpp"
#include "front/modes.hpp"
#include "picture/preview.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars bulb() { return bench_bulb(100); }

const std::vector<float>& bulb_mesh()
{
    static const std::vector<float> tris = [] {
        mt_launch launch;
        mt_launchsize(bulb(), 32, 256, launch);
        mesh_collector mesh;
        mt_mesh_cpu(mt_whole_grid(bulb(), launch), mesh);
        return mesh.tris;
    }();
    return tris;
}

// Renders the bulb in blocks of `state.range(0)` triangles (0: one block).
void BM_PreviewRender(benchmark::State& state)
{
    const std::vector<float>& tris = bulb_mesh();
    const int64_t n = static_cast<int64_t>(tris.size() / 9);
    const int64_t per_block = state.range(0) > 0 ? state.range(0) : n;
    for (auto _ : state) {
        preview_sink sink(bulb().xyz_min, bulb().xyz_max, "/dev/null");
        sink.open();
        for (int64_t first = 0; first < n; first += per_block) {
            mesh_block b;
            b.tris = tris.data() + 9 * first;
            b.ntri = std::min(per_block, n - first);
            sink.put(b);
        }
        benchmark::DoNotOptimize(sink.error());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["triangles"] = static_cast<double>(n);
}
BENCHMARK(BM_PreviewRender)->Arg(0)->Arg(200000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture of the bulb written as PNG.
void BM_PreviewPng(benchmark::State& state)
{
    const std::vector<float>& tris = bulb_mesh();
    mesh_block b;
    b.tris = tris.data();
    b.ntri = static_cast<int64_t>(tris.size() / 9);
    for (auto _ : state) {
        state.PauseTiming();
        preview_sink sink(bulb().xyz_min, bulb().xyz_max, "/dev/null");
        sink.put(b);
        state.ResumeTiming();
        if (!sink.finish()) state.SkipWithError(sink.error().c_str());
    }
}
BENCHMARK(BM_PreviewPng)->Unit(benchmark::kMillisecond)->UseRealTime();

// Meshing the same bulb on the CPU engine, for scale.
void BM_MeshBulb(benchmark::State& state)
{
    mt_launch launch;
    mt_launchsize(bulb(), 32, 256, launch);
    for (auto _ : state) {
        mesh_collector mesh;
        benchmark::DoNotOptimize(mt_mesh_cpu(mt_whole_grid(bulb(), launch), mesh).ntri);
    }
}
BENCHMARK(BM_MeshBulb)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
