// The CPU path must produce exactly what the kernels produce: the same
// triangle buffer in the same order, the same counts and the same area bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorcufracls_marchingtets.hpp"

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
    marchingtet_pars p;
    p.xyz_min = cuvec3f(c.lo[0], c.lo[1], c.lo[2]);
    p.xyz_max = cuvec3f(c.hi[0], c.hi[1], c.hi[2]);
    p.Nx = c.n[0];
    p.Ny = c.n[1];
    p.Nz = c.n[2];
    p.fpars.fractaliter = c.fractaliter;
    p.fpars.threshold = c.threshold;
    p.fpars.freezethresh = 10.0f;
    p.fpars.exponent = 8.0f;
    p.fpars.isjulia = c.julia;
    p.fpars.juliac = cuvec3f(0.35f, -0.2f, 0.1f);
    return p;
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

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class CpuMatchesKernels : public testing::TestWithParam<grid_case> {};

TEST_P(CpuMatchesKernels, SameBufferCountAndArea)
{
    const grid_case& c = GetParam();
    const marchingtet_pars p = make(c);

    bagoftriangles gpu, cpu;
    ASSERT_EQ(marchingtets_gpu(p, &gpu, c.nblockdiv, c.nthreads, 0), 1);
    ASSERT_EQ(marchingtets_cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads, 0), 1);
    ASSERT_EQ(cpu.tris.length, gpu.tris.length);
    if (gpu.tris.length > 0) {
        EXPECT_EQ(std::memcmp(cpu.tris.data, gpu.tris.data, sizeof(float) * gpu.tris.length), 0);
    }
    const std::string gpath = testing::TempDir() + "mt_gpu_" + c.name + ".stl";
    const std::string cpath = testing::TempDir() + "mt_cpu_" + c.name + ".stl";
    ASSERT_EQ(gpu.save_stl(gpath.c_str()), 1);
    ASSERT_EQ(cpu.save_stl(cpath.c_str()), 1);
    EXPECT_EQ(slurp(gpath), slurp(cpath)) << "mode 1 writes the same bytes on both paths";
    std::remove(gpath.c_str());
    std::remove(cpath.c_str());

    EXPECT_EQ(marchingtets_cpu_trianglecount(p, c.nblockdiv, c.nthreads, 0),
              marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0));
    const float ga = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    const float ca = marchingtets_cpu_area(p, c.nblockdiv, c.nthreads, 0);
    EXPECT_EQ(std::memcmp(&ga, &ca, sizeof(float)), 0) << ga << " vs " << ca;

    // The per-thread entry points fill the same slots as the kernels.
    mt_launch L;
    ASSERT_EQ(mt_launchsize(p, c.nblockdiv, c.nthreads, L), 1);
    std::vector<int> counts(L.total, -1);
    marchingtets_cpu_tricount(L.nblocks, L.nthreads, p, counts.data());
    long s = 0;
    for (int v : counts) s += v;
    EXPECT_EQ(9 * s, gpu.tris.length);
    std::vector<float> tris(static_cast<size_t>(gpu.tris.length) + 1, -7.0f);
    marchingtets_cpu_meshfill(L.nblocks, L.nthreads, p, tris.data());
    if (gpu.tris.length > 0) {
        EXPECT_EQ(std::memcmp(tris.data(), gpu.tris.data, sizeof(float) * gpu.tris.length), 0);
    }
    EXPECT_EQ(tris.back(), -7.0f) << "nothing is written past the mesh";
}

INSTANTIATE_TEST_SUITE_P(Grids, CpuMatchesKernels, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

// How many layers the CPU path evaluates per step changes its barriers and
// its ring buffers, never its output.
TEST(CpuPath, LayersPerStepDoNotChangeTheResult)
{
    const grid_case& c = cases[3];  // uneven box: the last block of layers is partial
    const marchingtet_pars p = make(c);
    bagoftriangles gpu;
    ASSERT_EQ(marchingtets_gpu(p, &gpu, c.nblockdiv, c.nthreads, 0), 1);
    const long count = marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0);
    const float area = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    for (int layers : {1, 2, 5, 23, 40}) {
        marchingtets_cpu_set_layers_per_step(layers);
        bagoftriangles cpu;
        EXPECT_EQ(marchingtets_cpu_mesh(p, &cpu, c.nblockdiv, c.nthreads, 0), 1);
        EXPECT_EQ(cpu.tris.length, gpu.tris.length) << layers;
        EXPECT_EQ(std::memcmp(cpu.tris.data, gpu.tris.data, sizeof(float) * gpu.tris.length), 0) << layers;
        EXPECT_EQ(marchingtets_cpu_trianglecount(p, c.nblockdiv, c.nthreads, 0), count) << layers;
        const float a = marchingtets_cpu_area(p, c.nblockdiv, c.nthreads, 0);
        EXPECT_EQ(std::memcmp(&a, &area, sizeof(float)), 0) << layers;
    }
    marchingtets_cpu_set_layers_per_step(0);
}

TEST(CpuPath, PrintsWhatTheKernelEntriesPrint)
{
    const marchingtet_pars p = make(cases[1]);
    for (int verbosity : {0, 1, 2}) {
        bagoftriangles a, b;
        testing::internal::CaptureStdout();
        marchingtets_gpu(p, &a, 32, 256, verbosity);
        marchingtets_tricount_gpu(p, 32, 256, verbosity);
        marchingtets_area_gpu(p, 32, 256, verbosity);
        const std::string gpu_out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        marchingtets_cpu_mesh(p, &b, 32, 256, verbosity);
        marchingtets_cpu_trianglecount(p, 32, 256, verbosity);
        marchingtets_cpu_area(p, 32, 256, verbosity);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), gpu_out) << "verbosity " << verbosity;
    }
}

TEST(CpuPath, RejectsTheSameSettings)
{
    marchingtet_pars p = make(cases[0]);
    bagoftriangles bag;
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_cpu_mesh(p, &bag, 0, 256, 0), -1);
    EXPECT_EQ(marchingtets_cpu_trianglecount(p, 32, 1025, 0), -1);
    p.Nz = -3;
    EXPECT_TRUE(std::isnan(marchingtets_cpu_area(p, 32, 256, 0)));
    EXPECT_EQ(marchingtets_cpu(p, &bag, 0), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nblockdiv = 0"), std::string::npos);
    EXPECT_NE(out.find("nthreads = 1025"), std::string::npos);
    EXPECT_NE(out.find("Nz = -3"), std::string::npos);
    EXPECT_EQ(bag.tris.length, 0);
}

} // namespace
