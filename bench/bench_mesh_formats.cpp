// Writing speed of the mesh file formats: the 125^3 standard bulb (meshed
// once, untimed, in cell order) written as ASCII STL, binary STL and welded
// PLY, handed over whole (as the kernel path does) or in blocks of layers
// (as a streaming engine does); PLY welded by coordinates (blocks without
// ids, as a caller's triangles come) or by the vertex ids the engine gives. Files go to tmpfs (/dev/shm) when there is
// one, so the figures are the writers' and the page cache's, not a disk's.
// "MB/s" counts the bytes of the finished file.
#include <benchmark/benchmark.h>

#include "bench_grids.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_marchingtets.hpp"
#include "engines/cpu_engine.hpp"
#include "mesh_io/mesh_formats.hpp"

namespace fs = std::filesystem;
using namespace qorcuda::fractallevelset;

namespace {

struct bulb_mesh {
    bagoftriangles bag;
    std::vector<long> layer_end;  // triangles up to the end of each layer
    marchingtet_pars pars;
    std::vector<uint64_t> ids;    // each corner's vertex id, as the CPU engine gives them
};

// Keeps the ids of the blocks a sink that wants them gets.
class id_recorder : public mesh_sink {
public:
    std::vector<uint64_t> ids;
    bool put(const mesh_block& b) override
    {
        ids.insert(ids.end(), b.ids, b.ids + 3 * b.ntri);
        return true;
    }
    bool finish() override { return true; }
    bool wants_vertex_ids() const override { return true; }
};

const bulb_mesh& bulb()
{
    static bulb_mesh* m = [] {
        auto* b = new bulb_mesh;
        b->pars = bench_bulb(125);
        const marchingtet_pars& p = b->pars;
        const long ncells = mt_ncells(p);
        // One thread per cell: the triangles come in cell order.
        std::vector<int> counts(static_cast<size_t>(ncells));
        marchingtets_cpu_tricount(int(ncells), 1, p, counts.data());
        if (marchingtets_cpu(p, &b->bag, int(ncells)) != 1) return b;
        long n = 0;
        for (long k = 0; k < p.Nz; ++k) {
            for (long c = k * p.Nx * p.Ny; c < (k + 1) * p.Nx * p.Ny; ++c) n += counts[size_t(c)];
            b->layer_end.push_back(n);
        }
        // The engine's triangles are the bag's, in the same order.
        id_recorder rec;
        if (mt_mesh_cpu(mt_whole_grid(p, mt_launch{1, 1, 1, ncells}), rec).status == mt_status::ok &&
            rec.ids.size() == size_t(3 * n))
            b->ids = std::move(rec.ids);
        return b;
    }();
    return *m;
}

std::vector<mesh_block> blocks_of(const bulb_mesh& m, int layers, bool ids)
{
    std::vector<mesh_block> out;
    const long ntri = m.bag.tris.length / 9;
    const long layer = long(m.pars.Nx) * m.pars.Ny;
    auto give_ids = [&](mesh_block& b, long first, long k_end) {
        if (!ids) return;
        b.ids = m.ids.data() + 3 * first;
        b.cell_end = int64_t(k_end) * layer;
        b.id_grid[0] = m.pars.Nx, b.id_grid[1] = m.pars.Ny, b.id_grid[2] = m.pars.Nz;
    };
    if (layers <= 0) {
        mesh_block b;
        b.tris = m.bag.tris.data;
        b.ntri = ntri;
        give_ids(b, 0, m.pars.Nz);
        out.push_back(b);
        return out;
    }
    const float dz = mt_celldelta(m.pars).z;
    const long nz = m.pars.Nz;
    for (long k0 = 0; k0 < nz; k0 += layers) {
        const long k1 = std::min(nz, k0 + layers);
        const long first = k0 == 0 ? 0 : m.layer_end[size_t(k0 - 1)];
        mesh_block b;
        b.tris = m.bag.tris.data + 9 * first;
        b.ntri = m.layer_end[size_t(k1 - 1)] - first;
        b.zshared = k1 < nz ? mt_gridline(m.pars.xyz_min.z, dz, k1) : std::numeric_limits<float>::quiet_NaN();
        give_ids(b, first, k1);
        out.push_back(b);
    }
    return out;
}

std::string out_path()
{
    const fs::path shm = "/dev/shm";
    return ((fs::is_directory(shm) ? shm : fs::temp_directory_path()) / "bench_mesh_formats.out").string();
}

// Arguments: the format (0 ASCII STL, 1 binary STL, 2 PLY), the layers per
// block (0: the whole mesh as one block) and whether the blocks carry ids.
void BM_write_mesh(benchmark::State& state)
{
    const bulb_mesh& m = bulb();
    if (m.layer_end.empty()) {
        state.SkipWithError("meshing failed");
        return;
    }
    const mesh_format f = static_cast<mesh_format>(state.range(0));
    const bool ids = state.range(2) != 0;
    if (ids && m.ids.empty()) {
        state.SkipWithError("the engine gave no ids");
        return;
    }
    const std::vector<mesh_block> blocks = blocks_of(m, int(state.range(1)), ids);
    const std::string path = out_path();
    int64_t dropped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        std::string err;
        std::unique_ptr<mesh_file_sink> sink = open_mesh_output(f, path.c_str(), err);
        bool ok = sink != nullptr;
        for (const mesh_block& b : blocks) ok = ok && sink->put(b);
        ok = ok && sink->finish();
        if (!ok) {
            state.SkipWithError(sink ? sink->error().c_str() : err.c_str());
            break;
        }
        dropped = sink->dropped_triangles();
    }
    const int64_t ntri = m.bag.tris.length / 9;
    const int64_t bytes = int64_t(fs::file_size(path));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = double(ntri);
    state.counters["MB_file"] = double(bytes) / 1e6;
    state.counters["dropped"] = double(dropped);
    state.counters["facets/s"] = benchmark::Counter(double(ntri) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(mesh_format_name(f)) + (ids ? " by id" : ""));
    fs::remove(path);
}
BENCHMARK(BM_write_mesh)
    ->ArgNames({"format", "layers", "ids"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 8, 0})
    ->Args({2, 0, 0})
    ->Args({2, 8, 0})
    ->Args({2, 1, 0})
    ->Args({2, 0, 1})
    ->Args({2, 8, 1})
    ->Args({2, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
