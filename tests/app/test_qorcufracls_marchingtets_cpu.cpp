// The CPU engine must produce exactly what the kernels produce: the same
// triangle buffer in the same order, the same counts and the same area bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorcufracls_marchingtets_cpu.hpp"
#include "qorcufracls_modes.hpp"
#include "run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

// The name also becomes the test's name and part of the STL file names, so it must be unique and
// made of letters, digits and underscores.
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

// The modes on the CPU engine, with the results of the kernel entries.
int cpu_mesh(const marchingtet_pars& p, bagoftriangles* bag, int nblockdiv, int nthreads)
{
    return mt_mode_mesh(p, bag, nblockdiv, nthreads, 0, mt_engine::cpu);
}

long cpu_count(const marchingtet_pars& p, int nblockdiv, int nthreads)
{
    return mt_mode_count(p, nblockdiv, nthreads, 0, mt_engine::cpu);
}

float cpu_area(const marchingtet_pars& p, int nblockdiv, int nthreads)
{
    // No area is negative, so -1 shows a run that left the result unset.
    float a = -1.0f;
    EXPECT_EQ(mt_mode_area(p, nblockdiv, nthreads, a, mt_engine::cpu), 1);
    return a;
}

// Other tests take cases[0] and cases[3] by position, so new cases belong at the end.
// threads_exceed_cells has 9 * 8 * 7 = 504 cells for 1024 threads a block, which leaves threads
// without a cell; empty_x and empty_z have no cells at all.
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

// Reads in binary mode, so the comparison sees the bytes as written, without newline translation.
// A file that cannot be opened gives a marker text instead of an empty string.
std::string slurp(const std::string& path)
{
    std::string text;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) return "(missing)";
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
    std::fclose(fp);
    return text;
}

// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class CpuMatchesKernels : public testing::TestWithParam<grid_case> {};

TEST_P(CpuMatchesKernels, SameBufferCountAndArea)
{
    const grid_case& c = GetParam();
    const marchingtet_pars p = make(c);

    bagoftriangles gpu, cpu;
    ASSERT_EQ(marchingtets_gpu(p, &gpu, c.nblockdiv, c.nthreads, 0), 1);
    ASSERT_EQ(cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads), 1);
    ASSERT_EQ(cpu.tris.length, gpu.tris.length);
    // An empty mesh may have no array, and memcmp must not be given a null pointer even for zero
    // bytes.
    if (gpu.tris.length > 0) {
        EXPECT_EQ(std::memcmp(cpu.tris.data, gpu.tris.data, sizeof(float) * gpu.tris.length), 0);
    }
    // The case name keeps the files of different cases apart when tests run side by side.
    const std::string gpath = testing::TempDir() + "mt_gpu_" + c.name + ".stl";
    const std::string cpath = testing::TempDir() + "mt_cpu_" + c.name + ".stl";
    ASSERT_EQ(gpu.save_stl(gpath.c_str()), 1);
    ASSERT_EQ(cpu.save_stl(cpath.c_str()), 1);
    EXPECT_EQ(slurp(gpath), slurp(cpath)) << "mode 1 writes the same bytes on both paths";
    std::remove(gpath.c_str());
    std::remove(cpath.c_str());

    EXPECT_EQ(cpu_count(p, c.nblockdiv, c.nthreads),
              marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0));
    const float ga = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    const float ca = cpu_area(p, c.nblockdiv, c.nthreads);
    EXPECT_EQ(std::memcmp(&ga, &ca, sizeof(float)), 0) << ga << " vs " << ca;

    // The per-thread entry points fill the same slots as the kernels.
    mt_launch L;
    // The entry points below take the resolved launch shape, while the calls above take nblockdiv
    // and nthreads; the count buffer needs one slot for each of the L.total threads.
    ASSERT_EQ(mt_launchsize(p, c.nblockdiv, c.nthreads, L), 1);
    std::vector<int> counts(L.total, -1);
    marchingtets_cpu_tricount(L.nblocks, L.nthreads, p, counts.data());
    long s = 0;
    for (int v : counts) s += v;
    EXPECT_EQ(9 * s, gpu.tris.length);
    // One float beyond the mesh holds a marker that must survive the fill; it also keeps the
    // vector from being empty when the mesh is.
    std::vector<float> tris(static_cast<size_t>(gpu.tris.length) + 1, -7.0f);
    marchingtets_cpu_meshfill(L.nblocks, L.nthreads, p, tris.data());
    if (gpu.tris.length > 0) {
        EXPECT_EQ(std::memcmp(tris.data(), gpu.tris.data, sizeof(float) * gpu.tris.length), 0);
    }
    EXPECT_EQ(tris.back(), -7.0f) << "nothing is written past the mesh";
}

INSTANTIATE_TEST_SUITE_P(Grids, CpuMatchesKernels, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

// How many layers the CPU engine evaluates per step changes its barriers and
// its ring buffers, never its output.
TEST(CpuEngine, LayersPerStepDoNotChangeTheResult)
{
    const grid_case& c = cases[3];  // uneven box: the last block of layers is partial
    const marchingtet_pars p = make(c);
    bagoftriangles gpu;
    ASSERT_EQ(marchingtets_gpu(p, &gpu, c.nblockdiv, c.nthreads, 0), 1);
    const long count = marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0);
    const float area = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    // 23 is the grid's cell count in z and 40 is more than it has on any axis, so a step that
    // takes in the whole grid is tested along with small ones.
    for (int layers : {1, 2, 5, 23, 40}) {
        marchingtets_cpu_set_layers_per_step(layers);
        bagoftriangles cpu;
        // EXPECT rather than ASSERT: a fatal failure would return from the test before the setting
        // is put to 0.
        EXPECT_EQ(cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads), 1);
        EXPECT_EQ(cpu.tris.length, gpu.tris.length) << layers;
        EXPECT_EQ(std::memcmp(cpu.tris.data, gpu.tris.data, sizeof(float) * gpu.tris.length), 0) << layers;
        EXPECT_EQ(cpu_count(p, c.nblockdiv, c.nthreads), count) << layers;
        const float a = cpu_area(p, c.nblockdiv, c.nthreads);
        EXPECT_EQ(std::memcmp(&a, &area, sizeof(float)), 0) << layers;
    }
    // The setting stays in force between calls, so without this the last value, 40, would carry
    // over into later tests of the same process.
    marchingtets_cpu_set_layers_per_step(0);
}

// The entry without the settings check refuses a launch of no threads,
// silently, and leaves the bag alone.
TEST(CpuEngine, MeshEntryRefusesNoThreads)
{
    // Nine floats, one triangle, let the test tell a bag left alone from one that was cleared or
    // refilled.
    bagoftriangles bag;
    bag.tris.resize(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu(make(cases[0]), &bag, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bag.tris.length, 9);
    // The same bag with one thread: the mesh of the 24 x 24 x 24 sphere grid replaces the old
    // content.
    EXPECT_EQ(marchingtets_cpu(make(cases[0]), &bag, 1), 1);
    EXPECT_GT(bag.tris.length, 9);
}

} // namespace
