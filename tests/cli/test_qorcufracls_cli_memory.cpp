// The executable when memory is short or the grid has an extreme shape: it
// either succeeds or fails with one line and exit status 1, never by a
// signal, and an extreme shape costs memory by its cells, not its sides.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

class CliMemory : public cli_fixture {
protected:
    runresult run(const std::string& args) { return run_program(QORCU_FRACLS_EXE, args); }

    // As run, and the largest resident set of that run alone in MB (-1 when
    // none was reported), from GNU time, which starts the program from its
    // own small process. A child of the test process starts with the test
    // process's resident set counted as its own (fork copies it and exec
    // keeps the count), so neither getrusage(RUSAGE_CHILDREN), the largest
    // child ever run, nor wait4 on a child of ours measures the program
    // alone once the test process has grown, as it does when the whole
    // binary runs in one process.
    runresult run_measured(const std::string& args, long* peak_mb)
    {
        const std::string peakfile = dir + "/peak.txt";
        std::remove(peakfile.c_str());
        const runresult r = run_program("/usr/bin/time", "-f %M -o '" + peakfile + "' '" QORCU_FRACLS_EXE "' " + args);
        // A failed run's report has a line on the exit status before the figure.
        const std::string report = read_file(peakfile);
        const size_t end = report.find_last_not_of('\n');
        const size_t line = end == std::string::npos ? 0 : report.find_last_of('\n', end) + 1;
        char* stop = nullptr;
        const long kb = std::strtol(report.c_str() + line, &stop, 10);
        *peak_mb = stop != report.c_str() + line && kb > 0 ? kb / 1024 : -1;
        return r;
    }
};

const char banner[] = "QOR Cuda Fractal Levelset Tests.\n";

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Mode 1 on a mid-size bulb under a ladder of address-space limits: every
// run exits 0 with the file, or 1 with one allocation line on standard
// error and no file. The
// ladder starts at 16 MB: below about 10 MB the C++ runtime's own static
// initialisation (the option parser's global validators) cannot allocate,
// before any code of ours runs.
TEST_F(CliMemory, ShortMemoryFailsWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    write("bulb.inp", "operatingmode = 1\nverbosity = 0\nNx = 96\nNy = 96\nNz = 96\nfractaliter = 16\n");
    const char* allowed[] = {"marchingtets_gpu error: failed to allocate the triangle buffer",
                             "marchingtets_gpu error: failed to allocate counting buffers",
                             "inputmain error: could not write out.stl"};
    int failed = 0;
    for (long mb : {16L, 24L, 64L, 160L, 400L, 1000L, 2500L, 0L}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        std::remove((dir + "/out.stl").c_str());
        const std::string limit = mb > 0 ? "prlimit --as=" + std::to_string(mb << 20) + " " : "";
        const std::string cmd =
            "cd '" + dir + "' && " + limit + "'" QORCU_FRACLS_EXE "' -q bulb.inp out.stl 2>'" + dir + "/err.txt'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        const int st = pclose(p);
        const std::string rest = read_file(dir + "/err.txt");
        ASSERT_TRUE(WIFEXITED(st)) << "ended by a signal: " << out << rest;
        const int status = WEXITSTATUS(st);
        EXPECT_EQ(out, "") << "-q: a mesh run prints nothing on standard output";
        if (status == 0) {
            EXPECT_EQ(rest, "");
            EXPECT_GT(file_size(dir + "/out.stl"), 0);
            continue;
        }
        ++failed;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "one line: " << rest;
        bool known = false;
        for (const char* line : allowed) known = known || starts_with(rest, line);
        EXPECT_TRUE(known) << rest;
        EXPECT_EQ(file_size(dir + "/out.stl"), -1) << "a failed run leaves no file";
    }
    EXPECT_GT(failed, 0) << "the ladder never ran short";
    EXPECT_EQ(file_size(dir + "/out.stl") > 0, true) << "the unlimited run writes the mesh";
}

// The same bulb on four worker threads fits in 200 MB of address space in
// every format (250 MB for PLY, whose blocks carry each corner's vertex id,
// 24 bytes a triangle besides the 36 of coordinates): the threads share the
// allocator's heaps instead of taking 64 MB of address space each (without
// that it needs about 280 MB).
TEST_F(CliMemory, FewThreadsRunInBoundedAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    write("bulb.inp", "operatingmode = 1\nNx = 96\nNy = 96\nNz = 96\nfractaliter = 16\n");
    for (const char* format : {"stl", "stlbinary", "ply"}) {
        SCOPED_TRACE(format);
        const long limit_mb = std::string(format) == "ply" ? 250 : 200;
        const runresult r = run_program("prlimit", "--as=" + std::to_string(limit_mb << 20) + " '" QORCU_FRACLS_EXE
                                                   "' -q -j 4 --format " + format + " bulb.inp out.mesh");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_GT(file_size(dir + "/out.mesh"), 0);
    }
}

// One dense layer: about 40 triangles a cell, 6.4 M triangles (230 MB of
// floats) in all. Meshed to a sink that takes triangles one by one (none,
// binary STL) or counted, the run's memory is bounded by blocks of
// triangles, not by the layer: a small part of the mesh's size. Before
// blocks were bounded in triangles, mode 1 held the whole layer twice
// (about 470 MB).
TEST_F(CliMemory, OneDenseLayerMeshesInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory dominates the resident size";
#endif
    const struct {
        const char* name;
        const char* grid;
        const char* options;
    } cases[] = {
        {"layer_none", "Nx = 400\nNy = 400\nNz = 1\n", "--format none"},
        {"layer_stlbinary", "Nx = 400\nNy = 400\nNz = 1\n", "--format stlbinary"},
        {"one_row_none", "Nx = 160000\nNy = 1\nNz = 1\n", "--format none"},
        {"layer_count", "Nx = 400\nNy = 400\nNz = 1\noperatingmode = 2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("layer.inp", std::string("xyz_min = -0.5 -0.5 -1.2\nxyz_max = 0.5 0.5 1.2\nfractaliter = 64\n"
                                       "exponent = 8\nthreshold = 2\nverbosity = 0\n") +
                               c.grid);
        long mb = -1;
        const runresult r = run_measured("-q " + std::string(c.options) + " layer.inp out.mesh", &mb);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(mb, 0) << "no peak reported";
        EXPECT_LT(mb, 120) << "MB at the peak";
        std::remove((dir + "/out.mesh").c_str());
    }
}

// Grids of extreme sides: all cells outside the surface, or none at all.
// The working memory stays bounded by the cells; an empty grid does nothing.
TEST_F(CliMemory, ExtremeShapesStayWithinTheBudget)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory dominates the resident size";
#endif
    const struct {
        const char* name;
        const char* grid;
        int mode;
        const char* output;  // after the banner
    } cases[] = {
        {"one_column_of_rows", "Nx = 1\nNy = 30000000\nNz = 2\n", 2, "triangle count = 0\n"},
        {"one_wide_row", "Nx = 20000000\nNy = 1\nNz = 2\n", 2, "triangle count = 0\n"},
        {"wide_layer", "Nx = 5000\nNy = 3000\nNz = 1\n", 3, "area = 0\n"},
        {"empty_mesh", "Nx = 0\nNy = 988888888\nNz = 96\n", 1, ""},
        {"empty_count", "Nx = 0\nNy = 988888888\nNz = 96\n", 2, "triangle count = 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("shape.inp", std::string("xyz_min = 2 -1.2 2\nxyz_max = 3 1.2 3\nfractaliter = 0\nthreshold = 1\n") +
                               c.grid + "operatingmode = " + std::to_string(c.mode) + "\n");
        std::remove((dir + "/out.stl").c_str());
        long peak_mb = -1;
        const runresult r = run_measured("shape.inp out.stl", &peak_mb);
        EXPECT_EQ(r.status, 0);
        // Untiled, the first shape alone would hold over a gigabyte of samples.
        EXPECT_GT(peak_mb, 0) << "no peak reported";
        EXPECT_LT(peak_mb, 200);
        EXPECT_EQ(r.out, std::string(banner) + c.output);
        if (c.mode == 1) {
            EXPECT_EQ(read_file(dir + "/out.stl"), "solid levelset\nendsolid levelset\n");
        }
    }
}

} // namespace
