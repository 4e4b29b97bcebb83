// What vertex ids cost the CPU engine: the standard bulb streamed into a
// sink that only counts, without ids and with them (the ids of a welding
// sink: 24 bytes a triangle more, and the edge of every vertex named),
// in blocks of whole layers and in blocks of part of a layer.
//
//   ./build/bench/bench_vertex_ids --benchmark_filter=/128
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <cstdint>

#include "engines/cpu_engine.hpp"
#include "front/modes.hpp"
#include "mesh_io/mesh_sink.hpp"

using namespace qorcuda::fractallevelset;

namespace {

class counting_sink : public mesh_sink {
public:
    counting_sink(bool ids, bool partial) : ids_(ids), partial_(partial) {}
    int64_t ntri = 0;
    uint64_t last_id = 0;
    bool put(const mesh_block& b) override
    {
        ntri += b.ntri;
        if (b.ids != nullptr && b.ntri > 0) last_id = b.ids[3 * b.ntri - 1];
        return true;
    }
    bool finish() override { return true; }
    bool wants_vertex_ids() const override { return ids_; }
    bool takes_partial_layers() const override { return partial_; }

private:
    bool ids_, partial_;
};

void stream(benchmark::State& state, bool ids, bool partial)
{
    const marchingtet_pars p = bench_bulb(static_cast<int>(state.range(0)));
    int64_t ntri = 0;
    for (auto _ : state) {
        counting_sink sink(ids, partial);
        if (!mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu)) state.SkipWithError("run failed");
        ntri = sink.ntri;
        benchmark::DoNotOptimize(sink.last_id);
    }
    state.counters["triangles"] = static_cast<double>(ntri);
    const double n = static_cast<double>(state.range(0));
    state.counters["cells/s"] = benchmark::Counter(n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Layers(benchmark::State& state) { stream(state, false, false); }
void BM_LayersWithIds(benchmark::State& state) { stream(state, true, false); }
void BM_PartialBlocks(benchmark::State& state) { stream(state, false, true); }
void BM_PartialBlocksWithIds(benchmark::State& state) { stream(state, true, true); }

} // namespace

BENCHMARK(BM_Layers)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayersWithIds)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartialBlocks)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartialBlocksWithIds)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
