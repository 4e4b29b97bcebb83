// The executable as a user runs it: banner and results on standard output,
// messages on standard error, exit status, and nothing written on failure.
// Each run happens in a fresh working directory so stray output files show.
#include <cstdio>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

// Runs the built program once or more per test and compares what it returns: standard output,
// standard error and exit status, mostly as whole strings, so an extra line fails as surely as a
// missing one. A test first writes its settings file into dir, then calls run, then looks in dir
// for mesh files. Later tests use the program's results against each other: the facets counted in
// a written mesh must match the counts printed by other runs on the same settings.
class Cli : public cli_fixture {
protected:
    runresult run(const std::string& args) { return run_program(QORCU_FRACLS_EXE, args); }

    // Did the run leave an STL file behind (default or named path)?
    bool has_stl() { return file_size(dir + "/output.stl") >= 0 || file_size(dir + "/out.stl") >= 0; }
};

// Must stay an array: sizeof(banner) - 1 is its length without the terminating null, used below to
// step past the banner, and a pointer would give the wrong offset.
const char banner[] = "QOR Cuda Fractal Levelset Tests.\n";

TEST_F(Cli, NoArgumentsPrintsUsageAndFails)
{
    runresult r = run("");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "usage: qorcufracls [options] PARAMETERFILE [OUTPUT]\n"
                     "try 'qorcufracls --help' for the options, the parameter keys and the formats\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, MissingParameterFileFailsWithoutOutput)
{
    runresult r = run("missing.inp out.stl");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "parse_input error: could not open missing.inp for reading.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, InvalidIntSettingFails)
{
    write("bad.inp", "verbosity = 1\nNx = abc\n");
    runresult r = run("bad.inp");
    // Refused before the record would be printed.
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "parse_input error: Nx = abc is not an integer (bad.inp line 2)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, QuietRunPrintsOnlyTheBanner)
{
    write("quiet.inp", "# nothing but a comment\noperatingmode = 7\n");
    // The word after the settings file, "extra", is taken as the output name, so the warning
    // starts at the next word, "arguments".
    runresult r = run("quiet.inp extra arguments are ignored");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "qorcufracls warning: extra arguments ignored: arguments are ignored\n"
                     "parse_input warning: operatingmode = 7 is not 1, 2 or 3: nothing to do\n");
    // A mode with nothing to do is only a warning, so the run still succeeds.
    EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, ShippedExamplePrintsTheRecord)
{
    // The inner single quotes keep a source path with spaces as one argument.
    runresult r = run("'" QORCU_SOURCE_DIR "/examples/bulb.inp' bulb.stl");
    EXPECT_EQ(r.status, 0);
    // Compares only the first sizeof(banner) - 1 characters, because the settings record follows
    // the banner here.
    ASSERT_EQ(r.out.compare(0, sizeof(banner) - 1, banner), 0) << r.out;
    EXPECT_NE(r.out.find("inputpars:\n\t operatingmode = 1 \n\t verbosity = 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t Nx = 100\n\t Ny = 100\n\t Nz = 100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t exponent = 8.000\n"), std::string::npos) << r.out;
}

// Declared ahead because the next test calls it before its definition.
long count_of(const std::string& text, const std::string& what);

// The bulb shows the settings print; the other examples print only the banner.
TEST_F(Cli, OtherShippedExamplesMeshQuietly)
{
    for (const char* name : {"julia", "sphere"}) {
        runresult r = run(std::string("'" QORCU_SOURCE_DIR "/examples/") + name + ".inp' out.stl");
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, banner) << name;
        EXPECT_GT(count_of(read_file(dir + "/out.stl"), "endfacet\n"), 10000) << name;
    }
}

long count_of(const std::string& text, const std::string& what)
{
    long n = 0;
    // The search resumes after the whole match, so overlaps are not counted: "aa" in "aaaa" gives
    // 2. The text sought must not be empty, or the position would never advance.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A small bulb that meshes in a moment.
const char small_bulb[] = "Nx = 24\nNy = 20\nNz = 22\nfractaliter = 16\n";

TEST_F(Cli, MeshCountAndAreaModesAgree)
{
    write("mesh.inp", std::string(small_bulb) + "operatingmode = 1\n");
    write("count.inp", std::string(small_bulb) + "operatingmode = 2\n");
    write("area.inp", std::string(small_bulb) + "operatingmode = 3\n");

    runresult mesh = run("mesh.inp");
    EXPECT_EQ(mesh.status, 0);
    EXPECT_EQ(mesh.out, banner) << "verbosity 0 prints nothing else";
    const std::string stl = read_file(dir + "/output.stl");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(stl.rfind("solid levelset\n", 0), 0u);
    // 18 is the length of "endsolid levelset\n"; a shorter file would make the subtraction below
    // wrap around and substr throw.
    ASSERT_GE(stl.size(), 18u);
    EXPECT_EQ(stl.substr(stl.size() - 18), "endsolid levelset\n");
    const long facets = count_of(stl, "facet normal ");
    // A floor on the count, so that the modes cannot agree merely by all finding nothing.
    EXPECT_GT(facets, 100);
    // The summary line on standard error names the same mesh.
    EXPECT_EQ(mesh.err.rfind("done: " + std::to_string(facets) + " triangles, ./output.stl (", 0), 0u) << mesh.err;

    runresult count = run("count.inp");
    EXPECT_EQ(count.status, 0);
    EXPECT_EQ(count.out, std::string(banner) + "triangle count = " + std::to_string(facets) + "\n");
    EXPECT_EQ(count.err.rfind("done: " + std::to_string(facets) + " triangles, no file, ", 0), 0u) << count.err;

    runresult area = run("area.inp");
    EXPECT_EQ(area.status, 0);
    double a = 0.0;
    ASSERT_EQ(std::sscanf(area.out.c_str() + sizeof(banner) - 1, "area = %lf\n", &a), 1) << area.out;
    EXPECT_GT(a, 1.0);
    char line[64];
    // Printing the parsed value again with five significant digits must give back the same text.
    // The comparison below thus checks the number's format and that nothing follows it, which
    // sscanf alone does not.
    std::snprintf(line, sizeof(line), "area = %1.5g\n", a);
    EXPECT_EQ(area.out, std::string(banner) + line);
    EXPECT_EQ(area.err.rfind("done: no file, ", 0), 0u) << area.err;
}

TEST_F(Cli, DefaultGridCountsWithOnlyTheModeSet)
{
    write("count.inp", "operatingmode = 2\n");
    runresult r = run("count.inp");
    EXPECT_EQ(r.status, 0);
    long n = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str() + sizeof(banner) - 1, "triangle count = %ld\n", &n), 1) << r.out;
    EXPECT_GT(n, 0);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, EmptyLevelSetStillWritesAValidFile)
{
    // This box starts at 3 on every axis, away from the bulb around the origin, so no triangles
    // result; that counts as success.
    write("far.inp", "xyz_min = 3 3 3\nxyz_max = 4 4 4\nNx = 4\nNy = 4\nNz = 4\n");
    runresult r = run("far.inp out.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/out.stl"), "solid levelset\nendsolid levelset\n");
}

TEST_F(Cli, FailedRunsWriteNoFileAndKeepAnExistingOne)
{
    const struct {
        const char* settings;
        const char* message;
    } cases[] = {
        {"nthreads = 0\n", "marchingtets_gpu error: nthreads = 0 is outside the allowed range 1 to 1024\n"},
        {"nthreads = 4096\n", "marchingtets_gpu error: nthreads = 4096 is outside the allowed range 1 to 1024\n"},
        {"nblockdiv = -2\n", "marchingtets_gpu error: nblockdiv = -2 is outside the allowed range 1 to 2147483647\n"},
        {"Nz = -1\n", "marchingtets_gpu error: Nz = -1 is outside the allowed range 0 to 2147483647\n"},
    };
    for (const auto& c : cases) {
        // Each bad setting must be refused alike in all three modes, including the two that write
        // no mesh: 4 settings by 3 modes, 12 runs.
        for (int mode = 1; mode <= 3; ++mode) {
            // Without the bulb's Nz line: a key set twice draws a warning.
            write("bad.inp", "Nx = 24\nNy = 20\nfractaliter = 16\n" + std::string(c.settings) +
                                 "operatingmode = " + std::to_string(mode) + "\n");
            // Put back before each run, so every pass checks its own run. has_stl cannot serve
            // here, since out.stl exists on purpose.
            write("out.stl", "keep me\n");
            runresult r = run("bad.inp out.stl");
            EXPECT_EQ(r.status, 1) << c.settings << " mode " << mode;
            EXPECT_EQ(r.out, banner) << "mode " << mode;
            EXPECT_EQ(r.err, c.message) << "mode " << mode;
            EXPECT_EQ(read_file(dir + "/out.stl"), "keep me\n");
            // file_size gives -1 for a missing file: the run must not fall back to the default
            // name either.
            EXPECT_EQ(file_size(dir + "/output.stl"), -1);
        }
    }
}

TEST_F(Cli, UnwritableOutputPathFails)
{
    // No operatingmode is set; the default mode writes a mesh, so the output path matters.
    write("mesh.inp", small_bulb);
    runresult r = run("mesh.inp no_such_dir/out.stl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "inputmain error: could not write no_such_dir/out.stl: No such file or directory\n");
    // The missing directory must not be created on the way to the failure.
    EXPECT_EQ(file_size(dir + "/no_such_dir"), -1);
}

} // namespace
