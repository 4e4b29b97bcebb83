// The area sweep: list and range parsing, the grids of each resolution, the
// fit's arithmetic, a real sweep of the sphere, and the whole command-line
// entry with its failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "front/modes.hpp"
#include "sweep/sweep.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

// The unit sphere (no iteration: the field is |p| - 1) in the default box.
inputpars sphere_settings()
{
    inputpars s;
    s.fractaliter = 0;
    s.threshold = 1.0f;
    return s;
}

TEST(SweepList, AcceptsAndSorts)
{
    const struct {
        const char* text;
        std::vector<int> sizes;
    } cases[] = {
        {"32,64,128", {32, 64, 128}},
        {" 8 , 16,32 ", {8, 16, 32}},
        {"512,256,128,64,32", {32, 64, 128, 256, 512}},
        {"1,3,1048576", {1, 3, 1048576}},
    };
    for (const auto& c : cases) {
        std::vector<int> sizes;
        std::string error;
        EXPECT_TRUE(parse_sweep_list(c.text, sizes, error)) << c.text << ": " << error;
        EXPECT_EQ(sizes, c.sizes) << c.text;
    }
}

TEST(SweepList, RefusesWithOneLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "sweep error: the sweep list is empty"},
        {"  ", "sweep error: the sweep list is empty"},
        {"0,32,64", "sweep error: 0 in the sweep list is outside the allowed range 1 to 1048576"},
        {"32,64,1048577", "sweep error: 1048577 in the sweep list is outside the allowed range 1 to 1048576"},
        {"32,64,99999999999999999999", "sweep error: 99999999999999999999 in the sweep list is outside the allowed "
                                       "range 1 to 1048576"},
        {"abc", "sweep error: abc in the sweep list is not a whole number"},
        {"32,-64,128", "sweep error: -64 in the sweep list is not a whole number"},
        {"32,64.5,128", "sweep error: 64.5 in the sweep list is not a whole number"},
        {"32,,64,128", "sweep error: the sweep list has an empty entry"},
        {"32,64,128,", "sweep error: the sweep list has an empty entry"},
        {"32,64,32", "sweep error: 32 appears twice in the sweep list"},
        {"32,64", "sweep error: the sweep list needs at least three resolutions for the fit and its error, not 2"},
    };
    for (const auto& c : cases) {
        std::vector<int> sizes = {7};
        std::string error;
        EXPECT_FALSE(parse_sweep_list(c.text, sizes, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(sizes, std::vector<int>{7}) << "a refused list leaves the sizes alone: " << c.text;
    }
}

TEST(SweepRange, ParsesAndRefuses)
{
    int a = 0, b = 0;
    std::string error;
    ASSERT_TRUE(parse_sweep_range("64..256", a, b, error)) << error;
    EXPECT_EQ(a, 64);
    EXPECT_EQ(b, 256);
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"64", "sweep error: the sweep range 64 is not of the form a..b"},
        {"..256", "sweep error: the sweep range has an empty entry"},
        {"64..x", "sweep error: x in the sweep range is not a whole number"},
        {"256..64", "sweep error: the sweep range 256..64 must run from a smaller to a larger n"},
        {"64..64", "sweep error: the sweep range 64..64 must run from a smaller to a larger n"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(parse_sweep_range(c.text, a, b, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The range must hold three of the resolutions.
    sweep_options o;
    o.sizes = {32, 64, 128, 256};
    o.range_first = 64;
    o.range_last = 200;
    EXPECT_FALSE(check_sweep_range(o, error));
    EXPECT_EQ(error, "sweep error: the sweep range 64..200 holds 2 of the resolutions; the fit needs at least three");
    o.range_last = 256;
    EXPECT_TRUE(check_sweep_range(o, error));
}

TEST(SweepFormat, Names)
{
    sweep_format f = sweep_format::text;
    std::string error;
    EXPECT_TRUE(parse_sweep_format("json", f, error));
    EXPECT_EQ(f, sweep_format::json);
    EXPECT_TRUE(parse_sweep_format("csv", f, error));
    EXPECT_EQ(f, sweep_format::csv);
    EXPECT_FALSE(parse_sweep_format("CSV", f, error));
    EXPECT_EQ(error, "sweep error: the sweep format CSV is not one of text, csv, json");
}

// n cells go along the longest side; the others keep the aspect, rounded,
// with at least one cell; h is the longest side's cell edge.
TEST(SweepGrid, KeepsTheAspect)
{
    const struct {
        cuvec3f lo, hi;
        int n;
        int nx, ny, nz;
        double h;
    } cases[] = {
        {cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 64, 64, 64, 64, 2.4 / 64},
        {cuvec3f(0, 0, 0), cuvec3f(1, 2, 4), 32, 8, 16, 32, 4.0 / 32},
        {cuvec3f(0, 0, 0), cuvec3f(4, 1, 1), 10, 10, 3, 3, 0.4},   // 2.5 rounds away from zero
        {cuvec3f(0, 0, 0), cuvec3f(3, 1, 1), 4, 4, 1, 1, 0.75},    // 1.33 rounds to 1
        {cuvec3f(0, 0, 0), cuvec3f(100, 1, 1), 8, 8, 1, 1, 12.5},  // 0.08 still gets one cell
        {cuvec3f(0, 0, 0), cuvec3f(1, 1, 1), 1, 1, 1, 1, 1.0},
    };
    for (const auto& c : cases) {
        inputpars s;
        s.xyz_min = c.lo;
        s.xyz_max = c.hi;
        const marchingtet_pars p = sweep_grid(s, c.n);
        EXPECT_EQ(p.Nx, c.nx) << c.n;
        EXPECT_EQ(p.Ny, c.ny) << c.n;
        EXPECT_EQ(p.Nz, c.nz) << c.n;
        EXPECT_NEAR(sweep_cell_edge(s, c.n), c.h, 1e-6 * c.h) << c.n;
    }
    // The field settings come along.
    inputpars s;
    s.fractaliter = 7;
    s.isjulia = true;
    s.juliac = cuvec3f(0.1f, 0.2f, 0.3f);
    const marchingtet_pars p = sweep_grid(s, 4);
    EXPECT_EQ(p.fpars.fractaliter, 7);
    EXPECT_TRUE(p.fpars.isjulia);
    EXPECT_EQ(p.fpars.juliac.z, 0.3f);
}

TEST(SweepGrid, RefusesABoxWithoutExtent)
{
    inputpars s;
    std::string error;
    EXPECT_TRUE(check_sweep_box(s, error));
    s.xyz_max.y = s.xyz_min.y;
    EXPECT_FALSE(check_sweep_box(s, error));
    EXPECT_EQ(error, "sweep error: the box runs from -1.2 to -1.2 along y; a sweep needs xyz_min < xyz_max");
    s = inputpars();
    s.xyz_min.z = 2.0f;
    EXPECT_FALSE(check_sweep_box(s, error));
}

std::vector<sweep_row> rows_of(const std::vector<int>& ns, const std::vector<double>& per_face)
{
    std::vector<sweep_row> rows;
    for (size_t i = 0; i < ns.size(); ++i) {
        sweep_row r;
        r.n = ns[i];
        r.area_per_face = per_face[i];
        r.area = 1.0f;
        rows.push_back(r);
    }
    return rows;
}

// The fit on synthetic rows: an exact power law gives its exponent with no
// error whatever the constant and the spacing; a known scatter gives the
// textbook slope and standard error; rows outside the range do not count.
TEST(SweepFit, Arithmetic)
{
    const struct {
        const char* what;
        std::vector<int> ns;
        std::vector<double> per_face;
        int first, last;
        double dimension, error;
        int n_first, n_last;
    } cases[] = {
        {"n^2", {32, 64, 128, 256}, {3.0 * 32 * 32, 3.0 * 64 * 64, 3.0 * 128 * 128, 3.0 * 256 * 256}, 0, 0, 2.0, 0.0,
         32, 256},
        {"n^2.5 at uneven n", {10, 30, 70, 500},
         {std::pow(10.0, 2.5), std::pow(30.0, 2.5), std::pow(70.0, 2.5), std::pow(500.0, 2.5)}, 0, 0, 2.5, 0.0, 10,
         500},
        {"n^3 scaled down", {2, 4, 8}, {1e-3 * 8, 1e-3 * 64, 1e-3 * 512}, 0, 0, 3.0, 0.0, 2, 8},
        // log2 y = 0, 1, 3 at log2 n = 1, 2, 3: slope 1.5, residuals 1/6,
        // -1/3, 1/6, so the error is sqrt((1/6) / 1 / 2).
        {"scatter", {2, 4, 8}, {1.0, 2.0, 8.0}, 0, 0, 1.5, std::sqrt(1.0 / 12.0), 2, 8},
        {"range leaves out a wild row", {2, 4, 8, 16}, {1.0, 2.0, 8.0, 1e9}, 2, 8, 1.5, std::sqrt(1.0 / 12.0), 2, 8},
        {"range bounds between rows", {2, 4, 8, 16, 32}, {1e9, 4.0, 16.0, 64.0, 1e-9}, 3, 20, 2.0, 0.0, 4, 16},
    };
    for (const auto& c : cases) {
        const std::vector<sweep_row> rows = rows_of(c.ns, c.per_face);
        const sweep_fit f = sweep_fit_dimension(rows, c.first, c.last);
        ASSERT_TRUE(f.ok) << c.what;
        EXPECT_NEAR(f.dimension, c.dimension, 1e-12) << c.what;
        EXPECT_NEAR(f.error, c.error, 1e-12) << c.what;
        EXPECT_EQ(f.n_first, c.n_first) << c.what;
        EXPECT_EQ(f.n_last, c.n_last) << c.what;
    }
}

TEST(SweepFit, LocalSlopesAndUnusableRows)
{
    // Slopes 2 then 3 then 1 (log2 of per-face rises 2, 3, 1 per doubling).
    std::vector<sweep_row> rows = rows_of({8, 16, 32, 64}, {1.0, 4.0, 32.0, 64.0});
    std::vector<double> s = sweep_local_slopes(rows);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(std::isnan(s[0]));
    EXPECT_NEAR(s[1], 2.0, 1e-12);
    EXPECT_NEAR(s[2], 3.0, 1e-12);
    EXPECT_NEAR(s[3], 1.0, 1e-12);

    // A zero or NaN area has no logarithm: no slope on either side of it and
    // no fit over a range that holds it; a fit beside it still works.
    for (double bad : {0.0, double(NAN), -1.0}) {
        rows = rows_of({8, 16, 32, 64, 128}, {1.0, 4.0, bad, 64.0, 256.0});
        s = sweep_local_slopes(rows);
        EXPECT_NEAR(s[1], 2.0, 1e-12);
        EXPECT_TRUE(std::isnan(s[2]) && std::isnan(s[3])) << bad;
        EXPECT_NEAR(s[4], 2.0, 1e-12);
        EXPECT_FALSE(sweep_fit_dimension(rows, 0, 0).ok) << bad;
        EXPECT_FALSE(sweep_fit_dimension(rows, 64, 128).ok) << "two rows are not enough";
    }
    rows = rows_of({8, 16, 32, 64}, {0.0, 4.0, 16.0, 64.0});
    EXPECT_TRUE(sweep_fit_dimension(rows, 16, 64).ok);
}

TEST(SweepFit, Line)
{
    sweep_fit f;
    f.ok = true;
    f.dimension = 2.3456;
    f.error = 0.0123;
    f.n_first = 32;
    f.n_last = 512;
    EXPECT_EQ(sweep_fit_line(f), "dimension = 2.346 \xc2\xb1 0.012 (n = 32..512)");
}

// A smooth surface has dimension 2: the check that the method is honest.
// Every resolution's area is also close to 4 pi, and the progress callback
// sees every resolution once, in order. (32..256 gives 2.000 as well, but
// takes most of a minute under the sanitizers.)
TEST(SweepMeasure, SphereHasDimensionTwo)
{
    const inputpars s = sphere_settings();
    std::vector<int> seen;
    std::vector<sweep_row> rows;
    ASSERT_TRUE(sweep_measure(s, {32, 64, 128}, rows, [&](const sweep_row& r, size_t i, size_t count) {
        EXPECT_EQ(i, seen.size());
        EXPECT_EQ(count, 3u);
        seen.push_back(r.n);
    }));
    EXPECT_EQ(seen, (std::vector<int>{32, 64, 128}));
    ASSERT_EQ(rows.size(), 3u);
    for (const sweep_row& r : rows) {
        EXPECT_EQ(r.cells, long(r.n) * r.n * r.n);
        EXPECT_GT(r.triangles, 0);
        EXPECT_NEAR(r.area, 4.0 * M_PI, 0.02 * 4.0 * M_PI) << r.n;
        EXPECT_NEAR(r.area_per_face, r.area / std::pow(2.4 / r.n, 2), 1e-6 * r.area_per_face);
        EXPECT_GE(r.seconds, 0.0);
    }
    const sweep_fit f = sweep_fit_dimension(rows, 0, 0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.dimension, 2.0, 0.02);
    EXPECT_LT(f.error, 0.02);
}

// Each row holds the count and area of its own grid, the one that keeps the
// box's aspect: the kernel engine, run on that grid, agrees bit for bit.
TEST(SweepMeasure, RowsMatchTheKernelsOnTheScaledGrid)
{
    inputpars s = sphere_settings();
    s.xyz_max.z = 3.6f;  // twice as long along z
    std::vector<sweep_row> rows;
    ASSERT_TRUE(sweep_measure(s, {6, 12, 24}, rows));
    ASSERT_EQ(rows.size(), 3u);
    for (const sweep_row& r : rows) {
        const marchingtet_pars p = sweep_grid(s, r.n);
        ASSERT_EQ(p.Nx, r.n / 2);
        ASSERT_EQ(p.Nz, r.n);
        EXPECT_EQ(r.cells, long(r.n / 2) * (r.n / 2) * r.n);
        EXPECT_EQ(r.triangles, mt_mode_count(p, s.nblockdiv, s.nthreads, 0, mt_engine::kernels)) << r.n;
        float area = 0.0f;
        ASSERT_EQ(mt_mode_area(p, s.nblockdiv, s.nthreads, area, mt_engine::kernels), 1);
        EXPECT_EQ(r.area, area) << r.n;
        EXPECT_NEAR(r.area_per_face, double(area) / std::pow(4.8 / r.n, 2), 1e-6 * r.area_per_face) << r.n;
    }
}

TEST(SweepMeasure, RefusesAResolutionThatCannotRunBeforeAnyWork)
{
    inputpars s = sphere_settings();
    s.nthreads = 1;
    s.nblockdiv = 1;  // one thread per cell: 4096^3 cells need too many threads
    int calls = 0;
    std::vector<sweep_row> rows(2);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sweep_measure(s, {4, 8, 4096}, rows, [&](const sweep_row&, size_t, size_t) { ++calls; }));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(out.find("marchingtets_gpu error: Nx*Ny*Nz = 68719476736 cells"), std::string::npos) << out;
}

// The entry the command line calls, with its output in a scratch folder.
class RunSweep : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = testing::TempDir() + "qorsweep_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(getpid());
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    struct result {
        int status;
        std::string out, err;
    };
    result run(const inputpars& s, const sweep_options& o)
    {
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        result r;
        testing::internal::CaptureStderr();
        r.status = run_sweep(s, o, out, err);
        // The modes front's lines go to standard error, beside the sweep's own.
        r.err = testing::internal::GetCapturedStderr() + read(err);
        r.out = read(out);
        std::fclose(out);
        std::fclose(err);
        return r;
    }
    static std::string read(FILE* f)
    {
        std::string t;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) t.append(buf, n);
        return t;
    }
    bool exists(const std::string& name)
    {
        struct stat st;
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }
    // Entries of the folder, hidden ones included.
    int entries()
    {
        const std::string cmd = "ls -A '" + dir + "' | wc -l";
        FILE* p = popen(cmd.c_str(), "r");
        int n = -1;
        if (p != nullptr && std::fscanf(p, "%d", &n) != 1) n = -1;
        if (p != nullptr) pclose(p);
        return n;
    }
};

TEST_F(RunSweep, TableFitAndPlot)
{
    sweep_options o;
    o.sizes = {32, 8, 16};  // run in increasing order
    o.plot = dir + "/sphere.svg";
    const result r = run(sphere_settings(), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("      n"), 0u) << r.out;
    EXPECT_NE(r.out.find("\n      8 "), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("\n      8 "), r.out.find("\n     16 ")) << r.out;
    EXPECT_NE(r.out.find("\ndimension = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (n = 8..32)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(exists("sphere.svg"));
    EXPECT_EQ(entries(), 1) << "no temporary is left beside the plot";
}

// Each failure is one line on err with status 1 (a failed run: the modes
// front's line alone); a refusal before the runs prints nothing else and
// writes no plot.
TEST_F(RunSweep, FailuresAreOneLine)
{
    inputpars flat = sphere_settings();
    flat.xyz_max.x = -1.2f;
    inputpars bad_threads = sphere_settings();
    bad_threads.nthreads = 0;
    inputpars empty = sphere_settings();
    empty.threshold = 5.0f;  // a sphere larger than the box: no surface
    const struct {
        const char* what;
        inputpars settings;
        std::vector<int> sizes;
        int first, last;
        std::string plot;
        const char* err;
        bool table;  // the runs happened and the table is printed
    } cases[] = {
        {"too few sizes", sphere_settings(), {8, 16}, 0, 0, "",
         "sweep error: the sweep list needs at least three resolutions for the fit and its error, not 2\n", false},
        {"repeated size", sphere_settings(), {16, 8, 16}, 0, 0, "", "sweep error: 16 appears twice in the sweep list\n",
         false},
        {"flat box", flat, {4, 8, 16}, 0, 0, "p.svg",
         "sweep error: the box runs from -1.2 to -1.2 along x; a sweep needs xyz_min < xyz_max\n", false},
        {"narrow range", sphere_settings(), {4, 8, 16}, 4, 8, "p.svg",
         "sweep error: the sweep range 4..8 holds 2 of the resolutions; the fit needs at least three\n", false},
        {"missing folder", sphere_settings(), {4, 8, 16}, 0, 0, "nofolder/p.svg",
         "sweep error: could not write the plot file @/nofolder/p.svg (No such file or directory)\n", false},
        {"bad launch", bad_threads, {4, 8, 16}, 0, 0, "p.svg",
         "marchingtets_gpu error: nthreads = 0 is outside the allowed range 1 to 1024\n",
         false},
        {"no surface", empty, {4, 8, 16}, 0, 0, "p.svg",
         "sweep error: no dimension: an area in the fit range is zero or not a number\n", true},
    };
    for (const auto& c : cases) {
        sweep_options o;
        o.sizes = c.sizes;
        o.range_first = c.first;
        o.range_last = c.last;
        if (!c.plot.empty()) o.plot = dir + "/" + c.plot;
        const result r = run(c.settings, o);
        std::string err = c.err;
        const size_t at = err.find('@');
        if (at != std::string::npos) err.replace(at, 1, dir);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        EXPECT_EQ(r.out.find("      n ") == 0, c.table) << c.what << ":\n" << r.out;
        EXPECT_EQ(entries(), 0) << c.what << ": no plot and no temporary";
    }
}

} // namespace
