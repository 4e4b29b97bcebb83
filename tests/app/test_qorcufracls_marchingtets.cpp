// The meshing pipeline on the kernel path: cell indexing, launch sizes and
// settings checks, and whole-grid properties of the meshes it produces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh_checks.hpp"
#include "qorcufracls_marchingtets.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars sphere_grid(int n, float r = 1.0f, float half = 1.2f)
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-half, -half, -half);
    p.xyz_max = cuvec3f(half, half, half);
    p.Nx = p.Ny = p.Nz = n;
    p.fpars.fractaliter = 0;
    p.fpars.threshold = r;
    p.fpars.freezethresh = 10.0f;
    p.fpars.exponent = 8.0f;
    p.fpars.isjulia = false;
    p.fpars.juliac = cuvec3f(0, 0, 0);
    return p;
}

marchingtet_pars bulb_grid(int n)
{
    marchingtet_pars p = sphere_grid(n);
    p.fpars.fractaliter = 64;
    p.fpars.threshold = 2.0f;
    p.fpars.freezethresh = 10.0f;
    return p;
}

TEST(MtGetCube, IndexingAndCorners)
{
    marchingtet_pars p = sphere_grid(1);
    p.xyz_min = cuvec3f(-1.0f, 0.0f, 2.0f);
    p.xyz_max = cuvec3f(1.0f, 0.3f, 2.7f);
    p.Nx = 4;
    p.Ny = 3;
    p.Nz = 2;
    mtcube c;
    mtgetcube(p, 17, c);  // i = 1, j = 1, k = 1
    const cuvec3f d = mt_celldelta(p);
    EXPECT_EQ(c.pmin.x, p.xyz_min.x + d.x * 1.0f);
    EXPECT_EQ(c.pmin.y, p.xyz_min.y + d.y * 1.0f);
    EXPECT_EQ(c.pmin.z, p.xyz_min.z + d.z * 1.0f);
    EXPECT_EQ(c.pmax.x, p.xyz_min.x + d.x * 2.0f);

    mtgetcube(p, 0, c);
    EXPECT_EQ(c.pmin.x, p.xyz_min.x);
    EXPECT_EQ(c.pmin.y, p.xyz_min.y);
    EXPECT_EQ(c.pmin.z, p.xyz_min.z);

    mtgetcube(p, 4 * 3 * 2 - 1, c);
    EXPECT_EQ(c.pmax.x, p.xyz_min.x + d.x * 4.0f);
    EXPECT_EQ(c.pmax.y, p.xyz_min.y + d.y * 3.0f);
    EXPECT_EQ(c.pmax.z, p.xyz_min.z + d.z * 2.0f);
}

TEST(MtPlaceCube, NeighboursShareTheirFaceBitForBit)
{
    marchingtet_pars p = sphere_grid(7);
    p.xyz_min = cuvec3f(-1.13f, -0.77f, 0.1f);
    p.xyz_max = cuvec3f(0.91f, 1.37f, 0.7f);
    p.Nx = 7;
    p.Ny = 5;
    p.Nz = 3;
    const cuvec3f d = mt_celldelta(p);
    mtcube a, b;
    for (long c = 0; c + 1 < mt_ncells(p); ++c) {
        if ((c + 1) % p.Nx == 0) continue;
        mt_placecube(p, d, c, a);
        mt_placecube(p, d, c + 1, b);
        EXPECT_EQ(a.pmax.x, b.pmin.x) << c;
    }
    mt_placecube(p, d, 17, a);
    long i, j, k;
    mt_cellijk(p, 17, i, j, k);
    EXPECT_EQ(a.pmin.y, fmaf(d.y, float(j), p.xyz_min.y));
    EXPECT_EQ(a.pmax.z, fmaf(d.z, float(k + 1), p.xyz_min.z));
}

TEST(MtLaunchSize, BlocksAndThreads)
{
    const struct {
        int n, nthreads, nblockdiv, nblocks;
    } cases[] = {{125, 256, 32, 239}, {32, 256, 32, 5}, {0, 256, 32, 1}, {1, 1, 1, 3}, {10, 1024, 1, 2}};
    for (const auto& c : cases) {
        mt_launch L;
        ASSERT_EQ(mt_launchsize(sphere_grid(c.n), c.nblockdiv, c.nthreads, L), 1);
        EXPECT_EQ(L.nblocks, c.nblocks) << c.n;
        EXPECT_EQ(L.total, c.nblocks * c.nthreads);
    }
}

TEST(MtLaunchSize, RejectsSettingsThatCannotRun)
{
    const struct {
        int nx, ny, nz, nblockdiv, nthreads;
        const char* message;
    } cases[] = {
        {8, 8, 8, 32, 0, "marchingtets_gpu error: nthreads = 0 is outside the allowed range 1 to 1024\n"},
        {8, 8, 8, 32, 1025, "marchingtets_gpu error: nthreads = 1025 is outside the allowed range 1 to 1024\n"},
        {8, 8, 8, 0, 256, "marchingtets_gpu error: nblockdiv = 0 is outside the allowed range 1 to 2147483647\n"},
        {8, -1, 8, 32, 256, "marchingtets_gpu error: Ny = -1 is outside the allowed range 0 to 2147483647\n"},
        {2000000, 2000000, 2000000, 1, 1,
         "marchingtets_gpu error: Nx*Ny*Nz = 8000000000000000000 cells need 8000000000000000002 threads at nblockdiv "
         "= 1; the allowed maximum is 2147483647 (raise nblockdiv)\n"},
    };
    for (const auto& c : cases) {
        marchingtet_pars p = sphere_grid(1);
        p.Nx = c.nx;
        p.Ny = c.ny;
        p.Nz = c.nz;
        mt_launch L;
        testing::internal::CaptureStdout();
        EXPECT_EQ(mt_launchsize(p, c.nblockdiv, c.nthreads, L), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    // A thread may not be handed more cells than its 32-bit count holds.
    marchingtet_pars p = sphere_grid(1);
    p.Nx = 100000;
    p.Ny = 100000;
    p.Nz = 1000;
    mt_launch L;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mt_launchsize(p, 2000000000, 1, L), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cells per thread"), std::string::npos);
}

TEST(MarchingTetsGpu, EntriesReportSettingFailures)
{
    bagoftriangles bag;
    bag.tris.resize(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_gpu(sphere_grid(8), &bag, 32, 0, 0), -1);
    EXPECT_EQ(marchingtets_tricount_gpu(sphere_grid(8), 0, 256, 0), -1);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(sphere_grid(8), 32, 2048, 0)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bag.tris.length, 9) << "a failed run leaves the bag as it was";
    EXPECT_NE(out.find("nthreads = 0"), std::string::npos);
    EXPECT_NE(out.find("nblockdiv = 0"), std::string::npos);
    EXPECT_NE(out.find("nthreads = 2048"), std::string::npos);
}

TEST(MarchingTetsGpu, SphereIsWatertightWithTheRightAreaAndVolume)
{
    bagoftriangles bag;
    ASSERT_EQ(marchingtets_gpu(sphere_grid(64), &bag, 32, 256, 0), 1);
    const long ntri = bag.tris.length / 9;
    ASSERT_GT(ntri, 1000);
    EXPECT_EQ(bag.tris.length, 9 * ntri);
    EXPECT_EQ(meshcheck::unpaired_edges(bag.tris.data, ntri), 0);
    const double pi = 3.14159265358979323846;
    EXPECT_NEAR(meshcheck::area(bag.tris.data, ntri), 4.0 * pi, 0.005 * 4.0 * pi);
    EXPECT_NEAR(meshcheck::volume(bag.tris.data, ntri), 4.0 / 3.0 * pi, 0.01 * 4.0 / 3.0 * pi);

    const float area = marchingtets_area_gpu(sphere_grid(64), 32, 256, 0);
    EXPECT_NEAR(area, meshcheck::area(bag.tris.data, ntri), 1e-3 * area);
    EXPECT_EQ(marchingtets_tricount_gpu(sphere_grid(64), 32, 256, 0), ntri);
}

TEST(MarchingTetsGpu, SphereAreaErrorFallsAsCellsShrink)
{
    const double exact = 4.0 * 3.14159265358979323846;
    const double coarse = std::fabs(marchingtets_area_gpu(sphere_grid(16), 8, 64, 0) - exact);
    const double fine = std::fabs(marchingtets_area_gpu(sphere_grid(32), 8, 64, 0) - exact);
    EXPECT_LT(fine, coarse / 2.5);
}

TEST(MarchingTetsGpu, BulbCountMatchesMeshAndLaunchShapeOnlyReorders)
{
    const marchingtet_pars p = bulb_grid(40);
    bagoftriangles a, b;
    ASSERT_EQ(marchingtets_gpu(p, &a, 32, 256, 0), 1);
    ASSERT_EQ(marchingtets_gpu(p, &b, 3, 64, 0), 1);
    const long n = marchingtets_tricount_gpu(p, 7, 128, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(a.tris.length, 9 * n);
    EXPECT_EQ(b.tris.length, 9 * n);
    EXPECT_EQ(meshcheck::as_sorted_set(a.tris.data, n), meshcheck::as_sorted_set(b.tris.data, n));
    EXPECT_EQ(meshcheck::unclosed_edges(a.tris.data, n), 0);
    EXPECT_GT(meshcheck::volume(a.tris.data, n), 0.0);
}

TEST(MarchingTetsGpu, EmptyLevelSetAndEmptyGrid)
{
    marchingtet_pars far = sphere_grid(8, 0.1f);
    far.xyz_min = cuvec3f(2, 2, 2);
    far.xyz_max = cuvec3f(3, 3, 3);
    marchingtet_pars empty = sphere_grid(8);
    empty.Ny = 0;
    for (const marchingtet_pars& p : {far, empty}) {
        bagoftriangles bag;
        bag.tris.resize(18);
        testing::internal::CaptureStdout();
        EXPECT_EQ(marchingtets_gpu(p, &bag, 32, 256, 0), 1);
        EXPECT_EQ(marchingtets_tricount_gpu(p, 32, 256, 0), 0);
        EXPECT_EQ(marchingtets_area_gpu(p, 32, 256, 0), 0.0f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "verbosity 0 prints nothing on success";
        EXPECT_EQ(bag.tris.length, 0);
    }
}

TEST(MarchingTetsGpu, VerbosityLines)
{
    bagoftriangles bag;
    testing::internal::CaptureStdout();
    marchingtets_gpu(sphere_grid(8), &bag, 32, 256, 2);
    const long n = bag.tris.length / 9;
    marchingtets_tricount_gpu(sphere_grid(8), 32, 256, 1);
    marchingtets_area_gpu(sphere_grid(8), 32, 256, 2);
    const std::string expected = "debug: launching marchingtets_gpu_tricount with <1,256>\n"
                                 "marchingtets_gpu: triangle count = " + std::to_string(n) + "\n"
                                 "marchingtets_gpu_tricount: triangle count = " + std::to_string(n) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

} // namespace
