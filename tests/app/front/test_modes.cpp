// The modes front: launch shapes, the settings check, and the lines each
// mode prints, the same whichever engine runs it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;
using testgrid::sphere_grid;

namespace {

struct engine_case {
    mt_engine engine;
    const char* name;
};

// On the host backend `automatic` is the CPU engine and says nothing about it.
const engine_case engines[] = {
    {mt_engine::automatic, "automatic"}, {mt_engine::kernels, "kernels"}, {mt_engine::cpu, "cpu"}};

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
        // The cell count is refused before it leaves 64 signed bits...
        {2097152, 2097152, 2097152, 1, 1,
         "marchingtets_gpu error: Nx*Ny*Nz = 2097152*2097152*2097152 cells exceed the allowed maximum of "
         "9223372036854775807\n"},
        {INT_MAX, INT_MAX, 3, 1000, 1024,
         "marchingtets_gpu error: Nx*Ny*Nz = 2147483647*2147483647*3 cells exceed the allowed maximum of "
         "9223372036854775807\n"},
        // ...and a count that fits, but whose thread count would not,
        // still gets its true figure.
        {2147483646, 1073741825, 4, 1, 1024,
         "marchingtets_gpu error: Nx*Ny*Nz = 9223372036854775800 cells need 9223372036854776832 threads at "
         "nblockdiv = 1; the allowed maximum is 2147483647 (raise nblockdiv)\n"},
    };
    for (const auto& c : cases) {
        marchingtet_pars p = sphere_grid(1);
        p.Nx = c.nx;
        p.Ny = c.ny;
        p.Nz = c.nz;
        mt_launch L;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mt_launchsize(p, c.nblockdiv, c.nthreads, L));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // A thread may not be handed more cells than its 32-bit count holds.
    marchingtet_pars p = sphere_grid(1);
    p.Nx = 100000;
    p.Ny = 100000;
    p.Nz = 1000;
    mt_launch L;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mt_launchsize(p, 2000000000, 1, L));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cells per thread"), std::string::npos);
}

// A setting no launch can run stops every mode on every engine with the
// same one line, before any work, and leaves the bag as it was.
TEST(ModesFront, RefusedSettingsOnEveryEngine)
{
    marchingtet_pars bad_z = sphere_grid(8);
    bad_z.Nz = -3;
    marchingtet_pars huge = sphere_grid(8);
    huge.Nx = huge.Ny = huge.Nz = 2097152;
    const struct {
        marchingtet_pars pars;
        int nblockdiv, nthreads;
        const char* message;
    } cases[] = {
        {sphere_grid(8), 32, 0, "marchingtets_gpu error: nthreads = 0 is outside the allowed range 1 to 1024\n"},
        {sphere_grid(8), 0, 256, "marchingtets_gpu error: nblockdiv = 0 is outside the allowed range 1 to 2147483647\n"},
        {bad_z, 32, 256, "marchingtets_gpu error: Nz = -3 is outside the allowed range 0 to 2147483647\n"},
        {huge, 32, 256,
         "marchingtets_gpu error: Nx*Ny*Nz = 2097152*2097152*2097152 cells exceed the allowed maximum of "
         "9223372036854775807\n"},
    };
    for (const engine_case& e : engines) {
        for (const auto& c : cases) {
            bagoftriangles bag;
            bag.tris.resize(9);
            float area = 5.0f;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(mt_mode_mesh(c.pars, &bag, c.nblockdiv, c.nthreads, 2, e.engine));
            EXPECT_EQ(mt_mode_count(c.pars, c.nblockdiv, c.nthreads, 2, e.engine), -1);
            EXPECT_FALSE(mt_mode_area(c.pars, c.nblockdiv, c.nthreads, area, e.engine));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + c.message + c.message)
                << e.name;
            EXPECT_EQ(bag.tris.length, 9) << e.name;
            EXPECT_EQ(area, 5.0f) << e.name;
        }
    }
}

TEST(ModesFront, KernelEntriesSignalFailure)
{
    bagoftriangles bag;
    testing::internal::CaptureStderr();
    EXPECT_EQ(marchingtets_gpu(sphere_grid(8), &bag, 32, 0, 0), -1);
    EXPECT_EQ(marchingtets_tricount_gpu(sphere_grid(8), 0, 256, 0), -1);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(sphere_grid(8), 32, 2048, 0)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("nthreads = 2048"), std::string::npos);
}

// Mesh prints the launch shape from verbosity 2 and its count from 1, count
// its count from 1, area nothing; the lines and results are the same on
// every engine.
TEST(ModesFront, LinesOfEachVerbosity)
{
    const marchingtet_pars p = testgrid::cube_grid(12, testgrid::field(8, 2.0f));
    const long n = marchingtets_tricount_gpu(p, 4, 32, 0);
    ASSERT_GT(n, 0);
    const std::string launch = "debug: launching marchingtets_gpu_tricount with <14,32>\n";
    const std::string mesh = "marchingtets_gpu: triangle count = " + std::to_string(n) + "\n";
    const std::string count = "marchingtets_gpu_tricount: triangle count = " + std::to_string(n) + "\n";
    const std::string expected[3] = {"", mesh + count, launch + mesh + count};
    const float kernel_area = marchingtets_area_gpu(p, 4, 32, 0);
    for (const engine_case& e : engines) {
        for (int verbosity = 0; verbosity <= 2; ++verbosity) {
            bagoftriangles bag;
            float area = 0.0f;
            testing::internal::CaptureStdout();
            EXPECT_EQ(mt_mode_mesh(p, &bag, 4, 32, verbosity, e.engine), 1);
            EXPECT_EQ(mt_mode_count(p, 4, 32, verbosity, e.engine), n);
            EXPECT_EQ(mt_mode_area(p, 4, 32, area, e.engine), 1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected[verbosity]) << e.name << " " << verbosity;
            EXPECT_EQ(bag.tris.length, 9 * n) << e.name;
            EXPECT_EQ(area, kernel_area) << e.name;
        }
    }
}

// Mode 1's STL stand-in sink writes what the bag writes, on either engine,
// and a path it could not write fails the mode with its one line.
TEST(MtModeMesh, StlSinkWritesTheBagsFile)
{
    const marchingtet_pars p = sphere_grid(10);
    const std::string dir = testing::TempDir();
    auto slurp = [](const std::string& path) {
        std::string text;
        if (FILE* fp = std::fopen(path.c_str(), "rb")) {
            char buf[65536];
            for (size_t n; (n = std::fread(buf, 1, sizeof(buf), fp)) > 0;) text.append(buf, n);
            std::fclose(fp);
        }
        return text;
    };
    for (mt_engine engine : {mt_engine::kernels, mt_engine::cpu}) {
        bagoftriangles bag;
        ASSERT_EQ(mt_mode_mesh(p, &bag, 32, 256, 0, engine), 1);
        const std::string expected_path = dir + "modes_bag.stl", path = dir + "modes_sink.stl";
        ASSERT_EQ(bag.save_stl(expected_path.c_str()), 1);
        mt_stl_bag_sink sink(path.c_str());
        EXPECT_EQ(mt_mode_mesh(p, sink, 32, 256, 0, engine), 1);
        EXPECT_EQ(slurp(path), slurp(expected_path));
        std::remove(path.c_str());
        std::remove(expected_path.c_str());
    }
    const std::string bad = dir + "no_such_dir/out.stl";
    mt_stl_bag_sink sink(bad.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mt_mode_mesh(p, sink, 32, 256, 0, mt_engine::cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inputmain error: could not write " + bad + "\n");
}

} // namespace
