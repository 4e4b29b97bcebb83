// Diagnostics of the meshing pipeline: the debug kernels against the same
// per-cell computation in a plain loop, the buffer dump, the single-cell
// checks against values derived by hand, and the area sweep growing with
// the resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/marchingtets_debug.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

class MtDebug : public testing::Test {
protected:
    void SetUp() override
    {
        const char* why = nullptr;
        if (qorcu_backend_has_gpu && !qorcu_gpu_usable(&why)) GTEST_SKIP() << why;
        cudaGetLastError();
    }
};

marchingtet_pars small_grid(int nx, int ny, int nz, int fractaliter)
{
    return testgrid::run_record(cuvec3f(-1.2f, -1.1f, -1.0f), cuvec3f(1.2f, 1.3f, 0.9f), nx, ny, nz,
                                mt_debug_fpars(fractaliter));
}

// Runs a kernel writing n floats into a device buffer pre-set to `fill`,
// and returns the buffer.
template <typename K>
std::vector<float> run_kernel(K kernel, const marchingtet_pars& pars, int nblocks, int nthreads, long n, float fill)
{
    std::vector<float> host(n, fill);
    float* dev = nullptr;
    EXPECT_EQ(cudaMalloc(&dev, sizeof(float) * n), cudaSuccess);
    cudaMemcpy(dev, host.data(), sizeof(float) * n, cudaMemcpyHostToDevice);
    qorcu_launch(kernel, nblocks, nthreads, pars, dev);
    cudaDeviceSynchronize();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaMemcpy(host.data(), dev, sizeof(float) * n, cudaMemcpyDeviceToHost);
    cudaFree(dev);
    return host;
}

struct launchcase {
    int nblocks;
    int nthreads;
};

// Every thread's 15 floats hold the sample values of its last cell, or
// zeros when it has none (more threads than cells).
TEST_F(MtDebug, DebugKernelKeepsLastCellOfEachThread)
{
    const marchingtet_pars pars = small_grid(5, 4, 3, 8);
    const long ncells = mt_ncells(pars);
    const cuvec3f d = mt_celldelta(pars);
    const launchcase cases[] = {{1, 1}, {2, 7}, {3, 32}};
    for (const launchcase& c : cases) {
        const long S = static_cast<long>(c.nblocks) * c.nthreads;
        std::vector<float> got = run_kernel(marchingtets_gpu_debug, pars, c.nblocks, c.nthreads, 15 * S, -99.0f);
        for (long t = 0; t < S; ++t) {
            std::vector<float> expected(15, 0.0f);
            if (t < ncells) {
                long last = t + ((ncells - 1 - t) / S) * S;
                mtcube cube;
                mt_placecube(pars, d, last, cube);
                cube.eval_function(pars.fpars);
                expected.assign(cube.fvals, cube.fvals + 15);
            }
            std::vector<float> slot(got.begin() + 15 * t, got.begin() + 15 * (t + 1));
            ASSERT_EQ(slot, expected) << c.nblocks << "x" << c.nthreads << " thread " << t;
        }
    }
}

// The middle layer's centre values; with no iteration the field is the
// distance from the origin minus the threshold, computed here directly.
TEST_F(MtDebug, Debug2WritesTheMiddleSlice)
{
    for (int nz : {1, 3, 4}) {
        marchingtet_pars pars = small_grid(6, 5, nz, 0);
        const long n = static_cast<long>(pars.Nx) * pars.Ny;
        std::vector<float> got = run_kernel(marchingtets_gpu_debug2, pars, 2, 5, n + 4, -99.0f);
        const float dx = 2.4f / 6, dy = 2.4f / 5, dz = 1.9f / nz;
        const int k = nz / 2;
        for (int j = 0; j < pars.Ny; ++j) {
            for (int i = 0; i < pars.Nx; ++i) {
                float x = -1.2f + (i + 0.5f) * dx, y = -1.1f + (j + 0.5f) * dy, z = -1.0f + (k + 0.5f) * dz;
                float expected = std::sqrt(x * x + y * y + z * z) - 2.0f;
                EXPECT_NEAR(got[i + pars.Nx * j], expected, 1e-5f) << "nz " << nz << " cell " << i << "," << j;
            }
        }
        for (long g = n; g < n + 4; ++g) EXPECT_EQ(got[g], -99.0f) << "wrote past Nx*Ny";
    }
}

TEST_F(MtDebug, Debug1PrintsTheDeviceBuffer)
{
    const float values[4] = {0.5f, -1.25f, 3.0f, 1e-4f};
    float* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, sizeof(values)), cudaSuccess);
    cudaMemcpy(dev, values, sizeof(values), cudaMemcpyHostToDevice);
    float host[4] = {0, 0, 0, 0};
    testing::internal::CaptureStdout();
    mt_debug1(host, dev, 2, 2);
    std::string out = testing::internal::GetCapturedStdout();
    cudaFree(dev);
    EXPECT_EQ(out, "debug buffer [0]: 0.500\ndebug buffer [1]: -1.250\ndebug buffer [2]: 3.000\ndebug buffer [3]: 0.000\n");
    EXPECT_EQ(host[1], -1.25f);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(MtDebugCell, TetOrientationOfTheUnitCube)
{
    testing::internal::CaptureStdout();
    test_tetorientation();
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 15u + 24u + 1u);
    EXPECT_EQ(lines[0], "vertex 0: (0.000 0.000 0.000)");
    EXPECT_EQ(lines[8], "vertex 8: (0.500 0.500 0.500)");
    // Each tetrahedron joins the centre, a face centre and an edge of that
    // face: base 1/4 of a unit face, height 1/2, volume 1/24, all
    // positively oriented.
    for (int t = 0; t < 24; ++t) EXPECT_EQ(lines[15 + t], "tet " + std::to_string(t) + ": volume: 0.042, vsign 1");
    EXPECT_EQ(lines[39], "total volume = 1.000");
}

// Expected lines derived from the geometry of the cell [-0.5, 0.5]^3, not
// from the triangulation code:
// - all values of one sign, or all zero: no crossing, no triangles;
// - centre c < 0, corners and faces 1: every tetrahedron has one negative
//   corner, so one triangle each (24); the crossing sits at the fraction
//   s = -c / (1 - c) of the way from the centre, so the surface is the cube
//   surface scaled by s: area 6 s^2 (s = 1/2, 1/11, 1/5, 1/3);
// - centre 1, corners and faces 0: each tetrahedron's face on the cube
//   surface is the zero set: 24 triangles, area 6;
// - corners 1, faces and centre -1: two negative and two positive corners
//   per tetrahedron give two triangles, a parallelogram through the four
//   edge midpoints with sides (a-b)/2 and (centre-face)/2: area 1 * 0.5 / 4,
//   times 24 = 3.
TEST(MtDebugCell, TriangulationOfNineSettings)
{
    testing::internal::CaptureStdout();
    test_mtcube_triangulation();
    std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
    const std::vector<std::string> expected = {
        "Cube (0.000, 0.000, 0.000): 0 tris, 0.000 area",
        "Cube (1.000, 1.000, -1.000): 24 tris, 1.500 area",
        "Cube (-1.000, -1.000, 1.000): 24 tris, 1.500 area",
        "Cube (1.000, 1.000, 0.100): 0 tris, 0.000 area",
        "Cube (1.000, 1.000, -0.100): 24 tris, 0.050 area",
        "Cube (1.000, 1.000, -0.250): 24 tris, 0.240 area",
        "Cube (1.000, 1.000, -0.500): 24 tris, 0.667 area",
        "Cube (0.000, 0.000, 1.000): 24 tris, 6.000 area",
        "Cube (1.000, -1.000, -1.000): 48 tris, 3.000 area",
    };
    EXPECT_EQ(lines, expected);
}

// A surface of fractal dimension above 2 has more cell faces' worth of area
// the finer the grid.
TEST(MtDebugSweep, RatioGrowsWithResolution)
{
    float prev = 0.0f;
    for (int n : {16, 32, 64}) {
        float msec = -1.0f, area = 0.0f, ratio = 0.0f;
        hausdorff_test1a(32, n, msec, area, ratio);
        const float dx = 2.4f / n;
        EXPECT_GT(area, 0.0f) << n;
        EXPECT_FLOAT_EQ(ratio, area / dx / dx) << n;
        EXPECT_GE(msec, 0.0f) << n;
        EXPECT_GT(ratio, prev) << n;
        prev = ratio;
    }
}

} // namespace
