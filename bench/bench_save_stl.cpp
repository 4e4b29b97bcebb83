// Throughput of the STL writer: a 2-million-triangle mesh written with 1 to
// all threads, against a writer that prints every line with fprintf and
// against writing the same number of bytes with no formatting at all; the
// 125^3 standard bulb's write time against its meshing time; and the cost
// of formatting one number.
//
// The file goes to the system's temporary directory, so the figures include
// the page cache but rarely the disk itself.
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qorcu_cpupool.hpp"
#include "qorcufracls_bagoftriangles.hpp"
#include "mesh_io/format_float.hpp"
#include "engines/cpu_engine.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace fs = std::filesystem;
using qorcuda::cuvec3f;
using qorcuda::fractallevelset::bagoftriangles;
using qorcuda::fractallevelset::format_float_g6;
using qorcuda::fractallevelset::triangle;

namespace {

constexpr int mesh_triangles = 2000000;

// Small triangles scattered over a box of side 4, as a fractal mesh is.
const bagoftriangles& mesh()
{
    static bagoftriangles* bag = [] {
        auto* b = new bagoftriangles;
        b->tris.resize(9 * mesh_triangles);
        std::mt19937 rng(2024);
        std::uniform_real_distribution<float> pos(-2.0f, 2.0f);
        std::uniform_real_distribution<float> step(-0.01f, 0.01f);
        float* d = b->tris.data;
        for (int t = 0; t < mesh_triangles; ++t, d += 9) {
            d[0] = pos(rng);
            d[1] = pos(rng);
            d[2] = pos(rng);
            for (int k = 3; k < 9; ++k) d[k] = d[k % 3] + step(rng);
        }
        return b;
    }();
    return *bag;
}

std::string out_path()
{
    return (fs::temp_directory_path() / "bench_save_stl.stl").string();
}

void report(benchmark::State& state, const std::string& path)
{
    const auto bytes = fs::file_size(path);
    state.SetItemsProcessed(state.iterations() * int64_t(mesh_triangles));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
    state.counters["facets/s"] =
        benchmark::Counter(double(mesh_triangles) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_file"] = double(bytes) / 1e6;
    fs::remove(path);
}

// Arguments: formatting threads (0: the writer's own choice), and whether the file of
// the previous iteration is replaced (1) or removed beforehand, untimed (0).
// Replacing includes the file system's cost of dropping the old file.
void BM_save_stl(benchmark::State& state)
{
    const bagoftriangles& bag = mesh();
    const std::string path = out_path();
    const int nthreads = int(state.range(0));
    const bool replace = state.range(1) != 0;
    for (auto _ : state) {
        if (!replace) {
            state.PauseTiming();
            fs::remove(path);
            state.ResumeTiming();
        }
        if (bag.save_stl(path.c_str(), nthreads) != 1) state.SkipWithError("save_stl failed");
    }
    state.counters["threads"] = nthreads > 0 ? nthreads : std::min(8, qorcuda::util::cpupool_cpucount());
    report(state, path);
}
BENCHMARK(BM_save_stl)
    ->ArgNames({"threads", "replace"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({15, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The straightforward writer: one fprintf per line through stdio buffering.
void BM_save_stl_fprintf(benchmark::State& state)
{
    const bagoftriangles& bag = mesh();
    const std::string path = out_path();
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "w+");
        if (f == nullptr) {
            state.SkipWithError("fopen failed");
            break;
        }
        fprintf(f, "solid levelset\n");
        const float* d = bag.tris.data;
        for (int i = 0; i < mesh_triangles; ++i, d += 9) {
            const cuvec3f n =
                triangle(cuvec3f(d[0], d[1], d[2]), cuvec3f(d[3], d[4], d[5]), cuvec3f(d[6], d[7], d[8])).normal();
            fprintf(f, "facet normal %1.6g %1.6g %1.6g\n", double(n.x), double(n.y), double(n.z));
            fprintf(f, "\touter loop\n");
            for (int v = 0; v < 3; ++v)
                fprintf(f, "\t\tvertex %1.6g %1.6g %1.6g\n", double(d[3 * v]), double(d[3 * v + 1]),
                        double(d[3 * v + 2]));
            fprintf(f, "\tendloop\n");
            fprintf(f, "endfacet\n");
        }
        fprintf(f, "endsolid levelset\n");
        fclose(f);
    }
    report(state, path);
}
BENCHMARK(BM_save_stl_fprintf)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real case: the 125^3 standard bulb meshed on the CPU path (timed once,
// outside the loop), then written. "of_meshing" is the write time as a
// fraction of the meshing time.
void BM_save_stl_bulb125(benchmark::State& state)
{
    using namespace qorcuda::fractallevelset;
    const marchingtet_pars pars = bench_bulb(125);
    // The thread count of nblockdiv 32, nthreads 256 over 125^3 cells.
    const int nthreads_total = ((125 * 125 * 125 / 256 + 1) / 32 + 1) * 256;
    bagoftriangles bag;
    const auto t0 = std::chrono::steady_clock::now();
    if (marchingtets_cpu(pars, &bag, nthreads_total) != 1) {
        state.SkipWithError("meshing failed");
        return;
    }
    const double mesh_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string path = out_path();
    double write_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        const auto w0 = std::chrono::steady_clock::now();
        if (bag.save_stl(path.c_str()) != 1) state.SkipWithError("save_stl failed");
        write_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    const int64_t ntris = bag.tris.length / 9;
    state.counters["triangles"] = double(ntris);
    state.counters["mesh_s"] = mesh_seconds;
    state.counters["of_meshing"] = write_seconds / double(state.iterations()) / mesh_seconds;
    state.counters["facets/s"] = benchmark::Counter(double(ntris) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(path)));
    fs::remove(path);
}
BENCHMARK(BM_save_stl_bulb125)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same number of bytes, already formatted, written with
// write() in megabyte pieces to a fresh file.
void BM_raw_write(benchmark::State& state)
{
    const std::string path = out_path();
    const bagoftriangles& bag = mesh();
    if (bag.save_stl(path.c_str(), 0) != 1) state.SkipWithError("save_stl failed");
    const size_t total = size_t(fs::file_size(path));
    fs::remove(path);
    std::vector<char> piece(1 << 20, 'x');
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (size_t done = 0; done < total;) {
            const size_t n = std::min(piece.size(), total - done);
            if (write(fd, piece.data(), n) != ssize_t(n)) state.SkipWithError("write failed");
            done += n;
        }
        close(fd);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(total));
    state.counters["MB_file"] = double(total) / 1e6;
}
BENCHMARK(BM_raw_write)->Unit(benchmark::kMillisecond)->UseRealTime();

// One number, three ways.
std::vector<float> sample_numbers()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-2.0f, 2.0f);
    std::vector<float> v(4096);
    for (float& x : v) x = pos(rng);
    return v;
}

void BM_format_float_g6(benchmark::State& state)
{
    const std::vector<float> v = sample_numbers();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_float_g6(buf, v[i++ & 4095]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_format_float_g6);

void BM_to_chars_g6(benchmark::State& state)
{
    const std::vector<float> v = sample_numbers();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, v[i++ & 4095], std::chars_format::general, 6));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_to_chars_g6);

void BM_snprintf_g6(benchmark::State& state)
{
    const std::vector<float> v = sample_numbers();
    char buf[32];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%1.6g", double(v[i++ & 4095])));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_snprintf_g6);

} // namespace

BENCHMARK_MAIN();
