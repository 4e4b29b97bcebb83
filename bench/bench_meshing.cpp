// Mode 1 (mesh and write the STL) through the kernel path and the CPU path,
// its parts (meshing only, writing only), against the floors: evaluating
// every distinct sample point of the grid once, on all cores, with the C
// library's scalar functions (the old field), with SLEEF's scalar forms (the
// per-point field) and with the row evaluator at each instruction-set level
// (the CPU path's field), in both field maths. Meshing minus the vector floor is the cost of the
// cells. Mode 2 at 256 cells a side shows the scaling under taskset.
// Standard bulb (fractaliter 64, threshold 2, freezethresh 10, power 8) over
// -1.2 .. 1.2, nthreads 256, nblockdiv 32.
//
//   ./build/bench/bench_meshing --benchmark_filter=/125
//   taskset -c 0 ./build/bench/bench_meshing --benchmark_filter=Mode2Cpu/256
//
// The CPU path streams: BM_StreamCounting meshes into a sink that only
// counts, BM_StreamCountingIds into one that also asks for the vertex ids
// (the engine's part of a welded run), BM_StreamTouching into one that
// reads every byte of every block (as a formatter does) on the engine's
// hand-over thread. The peak resident
// memory of a streamed run, for the README:
//
//   /usr/bin/time -f %M ./build/bench/bench_meshing --benchmark_filter=BM_StreamCounting/512/

#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "qorcu_cpupool.hpp"
#include "qorcufracls_function.hpp"
#include "field/row_field.hpp"
#include "engines/cpu_engine.hpp"
#include "mesh_io/mesh_collector.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/stl_binary_sink.hpp"
#include "front/modes.hpp"
#include "library/mesher.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars bulb(int n) { return bench_bulb(n); }

std::string stl_path() { return "/tmp/qorcu_bench_meshing_" + std::to_string(getpid()) + ".stl"; }

// Each run writes a new file, as a first run does: replacing a large
// existing file adds the file system's cost of dropping the old one.
void fresh_file(benchmark::State& state, const std::string& path)
{
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
}

void report(benchmark::State& state, long ntri)
{
    state.counters["triangles"] = static_cast<double>(ntri);
    const long n = state.range(0);
    state.counters["cells/s"] = benchmark::Counter(double(n) * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

// Mode 1 on one engine: mesh into a bag, then write the STL.
void mode1(benchmark::State& state, mt_engine engine)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    const std::string path = stl_path();
    long ntri = 0;
    for (auto _ : state) {
        fresh_file(state, path);
        bagoftriangles bag;
        if (mt_mode_mesh(p, &bag, 32, 256, 0, engine) != 1 || bag.save_stl(path.c_str()) != 1) state.SkipWithError("run failed");
        ntri = bag.tris.length / 9;
    }
    std::remove(path.c_str());
    report(state, ntri);
}

void BM_Mode1Kernels(benchmark::State& state) { mode1(state, mt_engine::kernels); }
void BM_Mode1Cpu(benchmark::State& state) { mode1(state, mt_engine::cpu); }

void BM_MeshCpuOnly(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    long ntri = 0;
    for (auto _ : state) {
        bagoftriangles bag;
        if (mt_mode_mesh(p, &bag, 32, 256, 0, mt_engine::cpu) != 1) state.SkipWithError("run failed");
        ntri = bag.tris.length / 9;
    }
    report(state, ntri);
}

// Counts the triangles and keeps nothing.
class counting_sink : public mesh_sink {
public:
    int64_t ntri = 0;
    bool put(const mesh_block& b) override
    {
        ntri += b.ntri;
        return true;
    }
    bool finish() override { return true; }
};

// Reads every float of every block, as a formatter would.
class touching_sink : public counting_sink {
public:
    uint32_t sum = 0;
    bool put(const mesh_block& b) override
    {
        const uint32_t* w = reinterpret_cast<const uint32_t*>(b.tris);
        for (int64_t i = 0; i < 9 * b.ntri; ++i) sum = sum * 31 + w[i];
        return counting_sink::put(b);
    }
};

// Counts, asking for the vertex ids and taking blocks that end within a
// layer, as a welding sink does: the engine's part of a welded run.
class counting_ids_sink : public counting_sink {
public:
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return true; }
};

template <typename Sink>
void stream(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    long ntri = 0;
    for (auto _ : state) {
        Sink sink;
        if (mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu) != 1) state.SkipWithError("run failed");
        ntri = static_cast<long>(sink.ntri);
        benchmark::DoNotOptimize(sink);
    }
    report(state, ntri);
}

// Meshing into memory through the library's sinks: the triangles as one
// array (mesh_collector, what mesh_fractal and mesh_field fill) and the
// welded vertices and faces (welded_mesh_collector, the Python module's
// arrays). Against BM_StreamCounting: the cost of keeping the mesh.
template <typename Sink>
void into_memory(benchmark::State& state, long (*triangles)(const Sink&))
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    long ntri = 0;
    for (auto _ : state) {
        Sink sink;
        if (mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu) != 1) state.SkipWithError("run failed");
        ntri = triangles(sink);
        benchmark::DoNotOptimize(sink);
    }
    report(state, ntri);
}

void BM_MeshCollector(benchmark::State& state)
{
    into_memory<mesh_collector>(state, [](const mesh_collector& s) { return long(s.tris.size() / 9); });
}
// The library entry into a mesh_collector with no observer: the blocks go
// to a chunked collector and the collector takes the whole mesh at the end.
void BM_LibraryCollector(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    const mesh_grid grid{p.xyz_min, p.xyz_max, p.Nx, p.Ny, p.Nz};
    long ntri = 0;
    for (auto _ : state) {
        mesh_collector sink;
        if (!mesh_fractal(grid, p.fpars, sink)) state.SkipWithError("run failed");
        ntri = long(sink.tris.size() / 9);
        benchmark::DoNotOptimize(sink);
    }
    report(state, ntri);
}
void BM_MeshWelded(benchmark::State& state)
{
    into_memory<welded_mesh_collector>(state, [](const welded_mesh_collector& s) { return long(s.faces.size() / 3); });
}

// The blocks of a run as the engine hands them to a welding sink, kept.
class recording_sink : public mesh_sink {
public:
    struct kept_block {
        std::vector<float> tris;
        std::vector<uint64_t> ids;
        mesh_block block;
    };
    std::vector<kept_block> blocks;
    bool put(const mesh_block& b) override
    {
        kept_block k;
        k.tris.assign(b.tris, b.tris + 9 * b.ntri);
        k.ids.assign(b.ids, b.ids + 3 * b.ntri);
        k.block = b;
        blocks.push_back(std::move(k));
        return true;
    }
    bool finish() override { return true; }
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return true; }
};

// Welding alone: the blocks a run hands to welded_mesh_collector, recorded
// first, then welded one after the other with no engine beside them.
// Against BM_MeshWelded: how much of that run waits for the welder.
void BM_WeldOnly(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    recording_sink rec;
    if (mt_mode_mesh(p, rec, 32, 256, 0, mt_engine::cpu) != 1) state.SkipWithError("run failed");
    long ntri = 0;
    for (auto _ : state) {
        welded_mesh_collector sink;
        for (auto& k : rec.blocks) {
            mesh_block b = k.block;
            b.tris = k.tris.data();
            b.ids = k.ids.empty() ? nullptr : k.ids.data();
            if (!sink.put(b)) state.SkipWithError("weld failed");
        }
        ntri = long(sink.faces.size() / 3);
        benchmark::DoNotOptimize(sink);
    }
    state.counters["blocks"] = double(rec.blocks.size());
    report(state, ntri);
}

// Mode 1 streamed into binary STL on tmpfs (/dev/shm, else /tmp), meshing
// and writing in one process: against the floor, what streaming adds, and
// against the file system's own write rate (dd of the same bytes), what the
// writer adds.
void BM_StreamBinaryStl(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string path = dir + "/qorcu_bench_stream_" + std::to_string(getpid()) + ".stl";
    long ntri = 0;
    for (auto _ : state) {
        fresh_file(state, path);
        stl_binary_sink sink;
        if (!sink.open(path.c_str()) || mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu) != 1)
            state.SkipWithError("run failed");
        ntri = static_cast<long>(sink.facets());
    }
    std::remove(path.c_str());
    report(state, ntri);
}

void BM_StreamCounting(benchmark::State& state) { stream<counting_sink>(state); }
void BM_StreamTouching(benchmark::State& state) { stream<touching_sink>(state); }
void BM_StreamCountingIds(benchmark::State& state) { stream<counting_ids_sink>(state); }

void BM_SaveStlOnly(benchmark::State& state)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    bagoftriangles bag;
    mt_mode_mesh(p, &bag, 32, 256, 0, mt_engine::cpu);
    const std::string path = stl_path();
    for (auto _ : state) {
        fresh_file(state, path);
        if (bag.save_stl(path.c_str()) != 1) state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
    report(state, bag.tris.length / 9);
}

// The field as it was computed before the host math moved to SLEEF: the
// same iteration with the C library's functions, one point at a time. Kept
// here only as the old floor to measure against.
float glibc_field(cuvec3f p, const main_functionpars& pars)
{
    cuvec3f w = p;
    const cuvec3f c = pars.isjulia ? pars.juliac : p;
    for (int i = 0; i < pars.fractaliter; ++i) {
        const float r = cuvec3f_norm(w);
        if (r > pars.freezethresh) break;
        const float theta = acosf(w.y / r);
        const float phi = atan2f(w.x, w.z);
        const float n = pars.exponent;
        const float rho = powf(r, n);
        float sth, cth, sph, cph;
        sincosf(n * theta, &sth, &cth);
        sincosf(n * phi, &sph, &cph);
        const float srho = sth * rho;
        w = cuvec3f(srho * sph, rho * cth, cph * srho);
        w = w + c;
    }
    return cuvec3f_norm(w) - pars.threshold;
}

// Every distinct sample point once: corner lattice, cell centres and the
// centres of the x, y and z faces, one row of points per task, each row
// through row(xs, n, y, z, out).
template <typename RowFn>
void floor_distinct_points(benchmark::State& state, RowFn&& row)
{
    const marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    const long n = p.Nx;
    const cuvec3f d = mt_celldelta(p);
    auto coord = [&](long i, float lo, float dd) { return mt_gridline(lo, dd, i); };
    auto mid = [&](long i, float lo, float dd) { return mtcube_midpoint(coord(i, lo, dd), coord(i + 1, lo, dd)); };
    std::vector<float> xs(n + 1), mxs(n);
    for (long i = 0; i <= n; ++i) xs[i] = coord(i, p.xyz_min.x, d.x);
    for (long i = 0; i < n; ++i) mxs[i] = mid(i, p.xyz_min.x, d.x);
    // Row kinds: corners (n+1 per row, (n+1)^2 rows), centres (n, n^2),
    // x-faces (n+1, n^2), y-faces (n, n(n+1)), z-faces (n, n(n+1)).
    const long rows_corner = (n + 1) * (n + 1), rows_other = n * n, rows_face = n * (n + 1);
    const long nrows = rows_corner + rows_other + rows_other + rows_face + rows_face;
    std::vector<float> sink(static_cast<size_t>(nrows));
    for (auto _ : state) {
        util::cpupool_for(nrows, 1, [&](int64_t b, int64_t e) {
            std::vector<float> out(n + 1);
            for (long r = b; r < e; ++r) {
                long q = r, len;
                if (q < rows_corner) {
                    row(xs.data(), len = n + 1, coord(q % (n + 1), p.xyz_min.y, d.y), coord(q / (n + 1), p.xyz_min.z, d.z), out.data());
                } else if ((q -= rows_corner) < rows_other) {
                    row(mxs.data(), len = n, mid(q % n, p.xyz_min.y, d.y), mid(q / n, p.xyz_min.z, d.z), out.data());
                } else if ((q -= rows_other) < rows_other) {
                    row(xs.data(), len = n + 1, mid(q % n, p.xyz_min.y, d.y), mid(q / n, p.xyz_min.z, d.z), out.data());
                } else if ((q -= rows_other) < rows_face) {
                    row(mxs.data(), len = n, coord(q % (n + 1), p.xyz_min.y, d.y), mid(q / (n + 1), p.xyz_min.z, d.z), out.data());
                } else {
                    q -= rows_face;
                    row(mxs.data(), len = n, mid(q % n, p.xyz_min.y, d.y), coord(q / n, p.xyz_min.z, d.z), out.data());
                }
                float acc = 0.0f;
                for (long i = 0; i < len; ++i) acc += out[i];
                sink[r] = acc;
            }
        });
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    report(state, 0);
}

// The old floor: every point through the C library's functions.
void BM_FloorGlibcScalar(benchmark::State& state)
{
    const main_functionpars f = bulb(1).fpars;
    floor_distinct_points(state, [&](const float* x, long n, float y, float z, float* out) {
        for (long i = 0; i < n; ++i) out[i] = glibc_field(cuvec3f(x[i], y, z), f);
    });
}

// Every point through the per-point field, as the kernels evaluate it: for
// the bulb's power 8 the angle-free step (SLEEF's scalar forms only for the
// angle form).
void BM_FloorSleefScalar(benchmark::State& state)
{
    const main_functionpars f = bulb(1).fpars;
    floor_distinct_points(state, [&](const float* x, long n, float y, float z, float* out) {
        for (long i = 0; i < n; ++i) out[i] = main_function(cuvec3f(x[i], y, z), f);
    });
}

// The CPU path's floor: every point through the row evaluator at the level
// given as the second argument (0 scalar, 1 sse4, 2 avx2), as the CPU path
// does, with the field math of the third (0 auto: the angle-free step for
// the bulb's power 8; 1 angles: SLEEF's functions).
void BM_FloorVector(benchmark::State& state)
{
    const field_isa isa = static_cast<field_isa>(state.range(1));
    if (!field_isa_available(isa)) {
        state.SkipWithError("this processor lacks the level");
        return;
    }
    main_functionpars f = bulb(1).fpars;
    f.math = static_cast<field_math>(state.range(2));
    const field_settings fs = field_settings_of(f);
    floor_distinct_points(state, [&](const float* x, long n, float y, float z, float* out) {
        field_row_isa(isa, x, n, y, z, fs, out);
    });
    state.SetLabel(std::string(field_isa_name(isa)) + (fs.degree > 0 ? " angle-free" : " angles"));
}

// Mode 2 (count the triangles) on the CPU path; run under taskset to see
// the scaling with the number of cores (the pool sizes itself from the
// affinity mask). The second argument is the field math (0 auto, 1 angles).
void BM_Mode2Cpu(benchmark::State& state)
{
    marchingtet_pars p = bulb(static_cast<int>(state.range(0)));
    p.fpars.math = static_cast<field_math>(state.range(1));
    long ntri = 0;
    for (auto _ : state) {
        ntri = mt_mode_count(p, 32, 256, 0, mt_engine::cpu);
        if (ntri < 0) state.SkipWithError("run failed");
    }
    report(state, ntri);
}

} // namespace

BENCHMARK(BM_Mode1Kernels)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode1Cpu)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshCpuOnly)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshCollector)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryCollector)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeshWelded)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WeldOnly)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamBinaryStl)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamCounting)->Arg(125)->Arg(256)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamCountingIds)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamTouching)->Arg(125)->Arg(256)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveStlOnly)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorGlibcScalar)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorSleefScalar)->Arg(64)->Arg(125)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorVector)->ArgsProduct({{64, 125}, {0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mode2Cpu)->ArgsProduct({{125, 256}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
