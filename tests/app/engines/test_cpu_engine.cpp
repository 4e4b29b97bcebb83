// The CPU engine must produce what the kernels produce: the same triangles
// (in cell order, where the kernels write thread-major order), the same
// counts and the same area bits, handed to a sink block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engines/cpu_engine.hpp"
#include "field/row_field.hpp"
#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

struct grid_case {
    const char* name;
    int fractaliter;
    float threshold;
    bool julia;
    float lo[3], hi[3];
    int n[3];
    int nblockdiv, nthreads;
};

marchingtet_pars make(const grid_case& c)
{
    return testgrid::run_record(cuvec3f(c.lo[0], c.lo[1], c.lo[2]), cuvec3f(c.hi[0], c.hi[1], c.hi[2]), c.n[0], c.n[1],
                                c.n[2], testgrid::field(c.fractaliter, c.threshold, c.julia, cuvec3f(0.35f, -0.2f, 0.1f)));
}

// The engine's steps: layers per step and tile cells (0: its own choice).
mt_tuning steps(int layers, long tile_cells = 0)
{
    mt_tuning t;
    t.cpu_layers_per_step = layers;
    t.cpu_tile_cells = tile_cells;
    return t;
}

// The modes on the CPU engine, with the results of the kernel entries.
int cpu_mesh(const marchingtet_pars& p, bagoftriangles* bag, int nblockdiv, int nthreads,
             const mt_tuning& tuning = mt_tuning())
{
    return mt_mode_mesh(p, bag, nblockdiv, nthreads, 0, mt_engine::cpu, tuning);
}

long cpu_count(const marchingtet_pars& p, int nblockdiv, int nthreads, const mt_tuning& tuning = mt_tuning())
{
    return mt_mode_count(p, nblockdiv, nthreads, 0, mt_engine::cpu, nullptr, tuning);
}

// The area pass also counts: `ntri` gets the triangles it summed.
float cpu_area(const marchingtet_pars& p, int nblockdiv, int nthreads, long* ntri = nullptr,
               const mt_tuning& tuning = mt_tuning())
{
    float a = -1.0f;
    EXPECT_EQ(mt_mode_area(p, nblockdiv, nthreads, a, mt_engine::cpu, ntri, nullptr, tuning), 1);
    return a;
}

const grid_case cases[] = {
    {"sphere", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {24, 24, 24}, 32, 256},
    {"bulb", 16, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {30, 30, 30}, 32, 256},
    {"julia", 12, 2.0f, true, {-1.3f, -1.3f, -1.3f}, {1.3f, 1.3f, 1.3f}, {26, 26, 26}, 5, 64},
    {"anisotropic", 10, 2.0f, false, {-1.1f, -0.4f, -1.25f}, {1.15f, 0.9f, 0.3f}, {37, 11, 23}, 3, 100},
    {"one_cell", 0, 1.0f, false, {-0.3f, -0.2f, -0.9f}, {0.9f, 1.1f, 0.4f}, {1, 1, 1}, 32, 256},
    {"empty_x", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {0, 9, 9}, 32, 256},
    {"empty_z", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {9, 9, 0}, 32, 256},
    {"threads_exceed_cells", 8, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {9, 8, 7}, 1, 1024},
    {"one_thread_per_block", 8, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {13, 12, 11}, 2, 1},
    {"few_threads_many_cells", 8, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {20, 20, 20}, 4000, 3},
};

// Grids a few cells wide along x, whose short rows are evaluated as lists of
// points, next to the widest rows that are and the narrowest that are not.
const grid_case thin_cases[] = {
    {"wall_1xNxM", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {1, 40, 30}, 32, 256},
    {"wall_Nx1xM", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {40, 1, 30}, 32, 256},
    {"layer_NxMx1", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {40, 30, 1}, 32, 256},
    {"column_1xNx1", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {1, 700, 1}, 32, 256},
    {"stack_1x1xN", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {1, 1, 700}, 32, 256},
    {"slab_2xNxM", 12, 2.0f, true, {-1.3f, -1.3f, -1.3f}, {1.3f, 1.3f, 1.3f}, {2, 31, 27}, 5, 64},
    {"slab_3xNxM", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {3, 25, 26}, 3, 100},
    {"widest_short_rows", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {31, 7, 9}, 32, 256},
    {"narrowest_long_rows", 16, 2.0f, false, {-1.1f, -1.2f, -1.3f}, {0.9f, 1.2f, 1.25f}, {32, 7, 9}, 32, 256},
};

// Each triangle as its 9 float bit patterns, sorted: the mesh as a multiset.
std::vector<std::array<uint32_t, 9>> multiset(const float* tris, long nfloats)
{
    std::vector<std::array<uint32_t, 9>> m(static_cast<size_t>(nfloats / 9));
    for (size_t t = 0; t < m.size(); ++t) std::memcpy(m[t].data(), tris + 9 * t, sizeof(m[t]));
    std::sort(m.begin(), m.end());
    return m;
}

// The mesh in cell order straight from the cell code: every cell placed,
// evaluated and triangulated on its own, in index order.
std::vector<float> cell_order_mesh(const marchingtet_pars& p)
{
    std::vector<float> out(48 * 9);
    const cuvec3f d = mt_celldelta(p);
    int64_t off = 0;
    mtcube cube;
    for (long c = 0; c < mt_ncells(p); ++c) {
        mt_placecube(p, d, c, cube);
        cube.eval_function(p.fpars);
        cube.fill_trianglebuffer(out.data(), off);
        out.resize(static_cast<size_t>(off) + 48 * 9);
    }
    out.resize(static_cast<size_t>(off));
    return out;
}

bool same_floats(const float* a, const float* b, size_t n) { return n == 0 || std::memcmp(a, b, sizeof(float) * n) == 0; }

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class CpuMatchesKernels : public testing::TestWithParam<grid_case> {};

// The CPU mesh is the cells' triangles in cell order; the kernels write the
// same multiset in thread-major order; counts and area bits are the same.
TEST_P(CpuMatchesKernels, SameTrianglesCountAndArea)
{
    const grid_case& c = GetParam();
    const marchingtet_pars p = make(c);

    bagoftriangles gpu, cpu;
    ASSERT_EQ(marchingtets_gpu(p, &gpu, c.nblockdiv, c.nthreads, 0), 1);
    ASSERT_EQ(cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads), 1);
    const std::vector<float> ref = cell_order_mesh(p);
    ASSERT_EQ(static_cast<size_t>(cpu.tris.length), ref.size());
    EXPECT_TRUE(same_floats(cpu.tris.data, ref.data(), ref.size())) << "cell order";
    ASSERT_EQ(gpu.tris.length, cpu.tris.length);
    EXPECT_TRUE(multiset(gpu.tris.data, gpu.tris.length) == multiset(cpu.tris.data, cpu.tris.length));

    EXPECT_EQ(cpu_count(p, c.nblockdiv, c.nthreads), marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0));
    const float ga = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    long area_ntri = -2;
    const float ca = cpu_area(p, c.nblockdiv, c.nthreads, &area_ntri);
    EXPECT_EQ(std::memcmp(&ga, &ca, sizeof(float)), 0) << ga << " vs " << ca;
    EXPECT_EQ(area_ntri, cpu.tris.length / 9) << "the area pass counts the mesh's triangles";

    // The per-thread counts fill the kernel's slots; the fill writes the
    // mesh, and nothing past it.
    mt_launch L;
    ASSERT_EQ(mt_launchsize(p, c.nblockdiv, c.nthreads, L), 1);
    std::vector<int> counts(L.total, -1);
    marchingtets_cpu_tricount(L.nblocks, L.nthreads, p, counts.data());
    int* dcounts = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&dcounts), sizeof(int) * L.total), cudaSuccess);
    qorcu_launch(marchingtets_gpu_tricount, L.nblocks, L.nthreads, p, dcounts);
    std::vector<int> gpu_counts(L.total, -2);
    ASSERT_EQ(cudaMemcpy(gpu_counts.data(), dcounts, sizeof(int) * L.total, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(dcounts);
    EXPECT_EQ(counts, gpu_counts);
    std::vector<float> tris(ref.size() + 1, -7.0f);
    marchingtets_cpu_meshfill(L.nblocks, L.nthreads, p, tris.data());
    EXPECT_TRUE(same_floats(tris.data(), ref.data(), ref.size()));
    EXPECT_EQ(tris.back(), -7.0f) << "nothing is written past the mesh";
}

INSTANTIATE_TEST_SUITE_P(Grids, CpuMatchesKernels, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(ThinGrids, CpuMatchesKernels, testing::ValuesIn(thin_cases),
                         [](const testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

// Thin grids at every field level this processor offers, in both forms of
// the power step, cut into steps of a few layers and tiles of a few cells,
// so that the lists of points span kinds of point, rows and layers in every
// way: the mesh is the cells' own in cell order, and the count and area
// agree with it. The angle-free form gives the same mesh at every level.
TEST(CpuEngine, ThinGridsMatchTheCellsAtEveryLevelAndStep)
{
    const field_isa saved = field_isa_active();
    const mt_tuning shapes[] = {steps(0), steps(1), steps(3), steps(0, 7), steps(2, 40)};
    std::vector<std::vector<float>> angle_free(std::size(thin_cases));
    for (field_isa isa : {field_isa::scalar, field_isa::sse4, field_isa::avx2}) {
        if (!field_isa_select(isa)) continue;
        for (size_t g = 0; g < 2 * std::size(thin_cases); ++g) {
            const grid_case& c = thin_cases[g / 2];
            marchingtet_pars p = make(c);
            p.fpars.math = g % 2 == 0 ? field_math::automatic : field_math::angles;
            const std::vector<float> ref = cell_order_mesh(p);
            ASSERT_GT(ref.size(), 0u) << c.name;
            if (g % 2 == 0) {
                std::vector<float>& first = angle_free[g / 2];
                if (first.empty()) first = ref;
                EXPECT_TRUE(first.size() == ref.size() && same_floats(first.data(), ref.data(), ref.size()))
                    << c.name << ": the angle-free mesh differs at " << field_isa_name(isa);
            }
            for (const mt_tuning& shape : shapes) {
                SCOPED_TRACE(std::string(c.name) + (g % 2 == 0 ? "" : " (angles)") + " at " + field_isa_name(isa) +
                             ", layers " + std::to_string(shape.cpu_layers_per_step) + ", tile cells " +
                             std::to_string(shape.cpu_tile_cells));
                bagoftriangles cpu;
                ASSERT_EQ(cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads, shape), 1);
                ASSERT_EQ(static_cast<size_t>(cpu.tris.length), ref.size());
                EXPECT_TRUE(same_floats(cpu.tris.data, ref.data(), ref.size()));
                EXPECT_EQ(cpu_count(p, c.nblockdiv, c.nthreads, shape), static_cast<long>(ref.size() / 9));
                long area_ntri = -2;
                cpu_area(p, c.nblockdiv, c.nthreads, &area_ntri, shape);
                EXPECT_EQ(area_ntri, static_cast<long>(ref.size() / 9));
            }
        }
    }
    field_isa_select(saved);
}

// Keeps the triangles it is handed.
class collecting_sink : public mesh_sink {
public:
    std::vector<float> tris;
    bool put(const mesh_block& b) override
    {
        tris.insert(tris.end(), b.tris, b.tris + 9 * b.ntri);
        return true;
    }
    bool finish() override { return true; }
};

// A field of the caller's own is still evaluated row by row on thin grids,
// with each row's own y and z: one that forwards to the fractal field's row
// evaluator gives the fractal field's mesh.
TEST(CpuEngine, CallersRowFieldWorksOnThinGrids)
{
    for (const grid_case& c : thin_cases) {
        const marchingtet_pars p = make(c);
        const field_settings fs = field_settings_of(p.fpars);
        std::atomic<long> calls{0};
        const mt_row_field rows = [&](const float* xs, long n, float y, float z, float* out) {
            calls.fetch_add(1, std::memory_order_relaxed);
            field_row(xs, n, y, z, fs, out);
        };
        mt_launch L;
        ASSERT_EQ(mt_launchsize(p, c.nblockdiv, c.nthreads, L), 1);
        mt_run run = mt_whole_grid(p, L);
        run.field = &rows;
        collecting_sink own;
        ASSERT_EQ(mt_mesh_cpu(run, own).status, mt_status::ok) << c.name;
        bagoftriangles fractal;
        ASSERT_EQ(cpu_mesh(p, &fractal, c.nblockdiv, c.nthreads), 1);
        // One call a row of points at the most: the rows were not cut into single points.
        const long rows_of_points = 5L * (c.n[1] + 1) * (c.n[2] + 1);
        EXPECT_GT(calls.load(), 0) << c.name;
        EXPECT_LE(calls.load(), rows_of_points) << c.name;
        ASSERT_EQ(static_cast<long>(own.tris.size()), fractal.tris.length) << c.name;
        EXPECT_TRUE(same_floats(own.tris.data(), fractal.tris.data, own.tris.size())) << c.name;
    }
}

// How many layers the CPU engine evaluates per step, and how finely it tiles
// a layer, change its barriers and buffers, never its output.
TEST(CpuEngine, LayersAndTilesDoNotChangeTheResult)
{
    const grid_case& c = cases[3];  // uneven box: the last block of layers is partial
    const marchingtet_pars p = make(c);
    bagoftriangles untiled;
    ASSERT_EQ(cpu_mesh(p, &untiled, c.nblockdiv, c.nthreads), 1);
    ASSERT_GT(untiled.tris.length, 0);
    const long count = marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0);
    const float area = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    const struct {
        int layers;
        long tile_cells;  // the layer is 37 x 11 cells
    } settings[] = {{1, 0}, {2, 0}, {5, 0}, {23, 0}, {40, 0},
                    {0, 13}, {0, 36}, {0, 37}, {0, 38}, {0, 111}, {0, 406}, {3, 74}};
    for (const auto& st : settings) {
        const mt_tuning shape = steps(st.layers, st.tile_cells);
        bagoftriangles cpu;
        EXPECT_EQ(cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads, shape), 1);
        const long n = cpu_count(p, c.nblockdiv, c.nthreads, shape);
        long area_ntri = -2;
        const float a = cpu_area(p, c.nblockdiv, c.nthreads, &area_ntri, shape);
        SCOPED_TRACE("layers " + std::to_string(st.layers) + ", tile cells " + std::to_string(st.tile_cells));
        ASSERT_EQ(cpu.tris.length, untiled.tris.length);
        EXPECT_TRUE(same_floats(cpu.tris.data, untiled.tris.data, untiled.tris.length));
        EXPECT_EQ(n, count);
        EXPECT_EQ(area_ntri, count);
        EXPECT_EQ(std::memcmp(&a, &area, sizeof(float)), 0);
    }
}

// Records what the engine hands over; can refuse a block, or watch the run.
class recording_sink : public mesh_sink {
public:
    std::vector<std::vector<float>> blocks;
    std::vector<float> zshared;
    int refuse_block = -1;  // index of the block put() refuses
    bool refuse_by_throwing = false;
    bool partial_layers = false;  // what takes_partial_layers() answers
    int finished = 0;

    bool takes_partial_layers() const override { return partial_layers; }

    bool put(const mesh_block& b) override
    {
        if (static_cast<int>(blocks.size()) == refuse_block) {
            blocks.emplace_back();
            if (refuse_by_throwing) throw std::bad_alloc();
            return fail("recording_sink: refused a block");
        }
        blocks.emplace_back(b.tris, b.tris + 9 * b.ntri);
        zshared.push_back(b.zshared);
        return true;
    }
    bool finish() override
    {
        ++finished;
        return true;
    }
};

// Blocks come in cell order, and a vertex a later block shares with an
// earlier one lies on that block's zshared plane; the last block has none.
// The bulb's rough field puts many edge points onto corners and planes.
TEST(CpuEngine, BlocksShareVerticesOnlyOnTheirUpperPlane)
{
    for (const marchingtet_pars& p : {testgrid::sphere_grid(20), testgrid::bulb_grid(24)}) {
    const struct {
        int layers;
        long tile_cells;
    } settings[] = {{1, 0}, {3, 0}, {0, 50}, {0, 7}};
    for (const auto& st : settings) {
        SCOPED_TRACE("layers " + std::to_string(st.layers) + ", tile cells " + std::to_string(st.tile_cells));
        const std::vector<float> ref = cell_order_mesh(p);
        recording_sink sink;
        testing::internal::CaptureStdout();
        const bool result =
            mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu, nullptr, steps(st.layers, st.tile_cells));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result);
        EXPECT_EQ(sink.finished, 1);
        ASSERT_GT(sink.blocks.size(), 2u);
        std::vector<float> all;
        for (const auto& b : sink.blocks) all.insert(all.end(), b.begin(), b.end());
        ASSERT_EQ(all.size(), ref.size());
        EXPECT_TRUE(same_floats(all.data(), ref.data(), ref.size()));
        EXPECT_TRUE(std::isnan(sink.zshared.back()));
        // Every vertex with its block; sorted, each vertex's first block leads.
        std::vector<std::pair<std::array<uint32_t, 3>, size_t>> vertices;
        for (size_t b = 0; b < sink.blocks.size(); ++b) {
            const std::vector<float>& tris = sink.blocks[b];
            for (size_t v = 0; v + 3 <= tris.size(); v += 3) {
                std::array<uint32_t, 3> key;
                std::memcpy(key.data(), &tris[v], sizeof(key));
                vertices.emplace_back(key, b);
            }
        }
        std::sort(vertices.begin(), vertices.end());
        size_t first = 0;
        for (size_t v = 0; v < vertices.size(); ++v) {
            if (vertices[v].first != vertices[first].first) first = v;
            const size_t b = vertices[v].second, b0 = vertices[first].second;
            if (b == b0) continue;
            float z;
            std::memcpy(&z, &vertices[v].first[2], sizeof(z));
            ASSERT_TRUE(mesh_on_shared_plane(z, sink.zshared[b0]))
                << "block " << b << " shares a vertex off the plane of block " << b0 << ": z " << z << " vs "
                << sink.zshared[b0];
        }
    }
    }
}

// A sink that takes blocks of part of a layer gets blocks bounded in
// triangles, however wide the layer: one dense layer (about 40 triangles a
// cell) and one row come in many blocks of at most the budget, together the
// same mesh; a sink that needs whole layers still gets the layer as one block.
TEST(CpuEngine, PartialLayerBlocksStayWithinTheBudget)
{
    const main_functionpars bulb = testgrid::field(64, 2.0f);
    const struct {
        const char* name;
        int n[3];
    } grids[] = {{"layer", {60, 60, 1}}, {"row", {3000, 1, 1}}, {"two_layers", {40, 40, 2}}};
    for (const auto& g : grids) {
        SCOPED_TRACE(g.name);
        const marchingtet_pars p =
            testgrid::run_record(cuvec3f(-0.5f, -0.5f, -1.2f), cuvec3f(0.5f, 0.5f, 1.2f), g.n[0], g.n[1], g.n[2], bulb);
        recording_sink whole;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mt_mode_mesh(p, whole, 32, 256, 0, mt_engine::cpu));
        ASSERT_EQ(whole.blocks.size(), 1u) << "one step of whole layers";
        std::vector<float> ref;
        for (const auto& b : whole.blocks) ref.insert(ref.end(), b.begin(), b.end());
        ASSERT_GT(ref.size() / 9, 20u * g.n[0] * g.n[1] * g.n[2]) << "dense cells";

        const long budget = 2000;
        mt_tuning tuning;
        tuning.cpu_block_triangles = budget;
        recording_sink partial;
        partial.partial_layers = true;
        ASSERT_TRUE(mt_mode_mesh(p, partial, 32, 256, 0, mt_engine::cpu, nullptr, tuning));
        testing::internal::GetCapturedStdout();
        std::vector<float> all;
        size_t largest = 0;
        for (const auto& b : partial.blocks) {
            all.insert(all.end(), b.begin(), b.end());
            largest = std::max(largest, b.size() / 9);
        }
        EXPECT_GT(partial.blocks.size(), ref.size() / 9 / budget);
        EXPECT_LE(largest, static_cast<size_t>(budget));
        ASSERT_EQ(all.size(), ref.size());
        EXPECT_TRUE(same_floats(all.data(), ref.data(), ref.size()));
    }
}

// The kernels hand their whole thread-major buffer as one block that shares
// nothing; a sink refusing it fails the run unfinished.
TEST(KernelEngine, HandsOneBlock)
{
    const marchingtet_pars p = testgrid::sphere_grid(12);
    bagoftriangles bag;
    ASSERT_EQ(marchingtets_gpu(p, &bag, 32, 256, 0), 1);
    recording_sink sink;
    ASSERT_EQ(mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::kernels), 1);
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_TRUE(std::isnan(sink.zshared[0]));
    EXPECT_EQ(sink.finished, 1);
    ASSERT_EQ(sink.blocks[0].size(), static_cast<size_t>(bag.tris.length));
    EXPECT_TRUE(same_floats(sink.blocks[0].data(), bag.tris.data, bag.tris.length));
    recording_sink refusing;
    refusing.refuse_block = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mt_mode_mesh(p, refusing, 32, 256, 0, mt_engine::kernels));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "recording_sink: refused a block\n");
    EXPECT_EQ(refusing.finished, 0);
}

// A sink that fails, or throws, stops the run: no further block, no finish,
// one line.
TEST(CpuEngine, FailingSinkStopsTheRun)
{
    const marchingtet_pars p = testgrid::sphere_grid(20);
    const struct {
        int refuse;
        bool by_throwing;
        const char* line;
    } cases[] = {{0, false, "recording_sink: refused a block\n"},
                 {3, false, "recording_sink: refused a block\n"},
                 {2, true, "marchingtets_gpu error: failed to allocate the triangle buffer\n"}};
    for (const auto& c : cases) {
        const int refuse = c.refuse;
        recording_sink sink;
        sink.refuse_block = refuse;
        sink.refuse_by_throwing = c.by_throwing;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mt_mode_mesh(p, sink, 32, 256, 1, mt_engine::cpu, nullptr, steps(1)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(sink.finished, 0);
        EXPECT_EQ(sink.blocks.size(), static_cast<size_t>(refuse) + 1);
    }
}

// Progress comes on the calling thread, rising to the cell total; a
// cancelled run stops before the next block and finishes nothing.
TEST(CpuEngine, ObserverSeesProgressAndCancels)
{
    const marchingtet_pars p = testgrid::sphere_grid(20);
    for (long cancel_after : {-1L, 0L, 4L}) {
        recording_sink sink;
        std::vector<int64_t> done;
        bool off_thread = false, wrong_total = false;
        const std::thread::id caller = std::this_thread::get_id();
        mt_observer obs;
        obs.progress = [&](int64_t d, int64_t total) {
            done.push_back(d);
            off_thread = off_thread || std::this_thread::get_id() != caller;
            wrong_total = wrong_total || total != 20 * 20 * 20;
        };
        obs.cancelled = [&] { return cancel_after >= 0 && static_cast<long>(done.size()) > cancel_after; };
        testing::internal::CaptureStderr();
        const int result = (mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu, &obs, steps(2)) ? 1 : -1);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(off_thread);
        EXPECT_FALSE(wrong_total);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        if (cancel_after < 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(done.size(), 10u);
            EXPECT_EQ(done.back(), 20 * 20 * 20);
            EXPECT_EQ(sink.finished, 1);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(out, "marchingtets_gpu error: the run was cancelled\n");
            EXPECT_EQ(done.size(), static_cast<size_t>(cancel_after) + 1);
            EXPECT_EQ(sink.blocks.size(), static_cast<size_t>(cancel_after) + 1);
            EXPECT_EQ(sink.finished, 0);
        }
    }
}

// A grid of no cells, however long its other sides, allocates nothing
// sized by them: every mode on both engines answers at once.
TEST(CpuEngine, EmptyGridsOfHugeSidesCostNothing)
{
    const int sides[][3] = {{0, 988888888, 96}, {2000000000, 2000000000, 0}, {1000000000, 0, 1000000000}};
    for (const auto& n : sides) {
        const marchingtet_pars p = testgrid::run_record(cuvec3f(-1, -1, -1), cuvec3f(1, 1, 1), n[0], n[1], n[2],
                                                        testgrid::field(0, 1.0f));
        for (mt_engine e : {mt_engine::cpu, mt_engine::kernels}) {
            bagoftriangles bag;
            EXPECT_EQ(mt_mode_mesh(p, &bag, 32, 256, 0, e), 1);
            EXPECT_EQ(bag.tris.length, 0);
            EXPECT_EQ(mt_mode_count(p, 32, 256, 0, e), 0);
            float area = -1.0f;
            EXPECT_EQ(mt_mode_area(p, 32, 256, area, e), 1);
            EXPECT_EQ(area, 0.0f);
        }
    }
}

// The entry without the settings check refuses a launch of no threads,
// silently, and leaves the bag alone.
TEST(CpuEngine, MeshEntryRefusesNoThreads)
{
    bagoftriangles bag;
    bag.tris.resize(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(make(cases[0]), &bag, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bag.tris.length, 9);
    EXPECT_EQ(marchingtets_cpu(make(cases[0]), &bag, 1), 1);
    EXPECT_GT(bag.tris.length, 9);
}

} // namespace
