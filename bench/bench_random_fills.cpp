// Throughput of the bulk random fills for a 4096 x 4096 buffer, in
// elements per second: the host fill on its CPU workers, and the device
// fill (on the host backend, through the stand-in runtime on all cores).
#include <benchmark/benchmark.h>

#include <vector>

#include "qorcurandom1_dbuff.hpp"
#include "qorcurandom1_hbuff.hpp"

namespace qr = qorcuda::random;

namespace {

constexpr int fill_size = 16777216;

void BM_hbuff_randf(benchmark::State& state)
{
    std::vector<float> buf(fill_size);
    qr::xs64ss_state st(1u);
    for (auto _ : state) {
        qr::hbuff_randf(buf.data(), fill_size, &st);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fill_size));
}

void BM_dbuff_randf(benchmark::State& state)
{
    float* d = nullptr;
    if (cudaMalloc(&d, sizeof(float) * fill_size) != cudaSuccess) {
        state.SkipWithError("device buffer allocation failed");
        return;
    }
    qr::xs64ss_state st(1u);
    for (auto _ : state) {
        qr::dbuff_randf(d, fill_size, &st);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fill_size));
    cudaFree(d);
}

} // namespace

BENCHMARK(BM_hbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_randf)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
