// The options as a user types them: a table of argument lists, each with
// the exit status, text that standard output and standard error must hold
// (and must not hold), and the files the run must leave. Every case runs in
// a fresh directory holding p.inp, a small bulb in operatingmode 1.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"
#include "qorcu_cpupool.hpp"
#include "field/row_field.hpp"

namespace {

struct optcase {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> out;      // substrings of standard output
    std::vector<std::string> err;      // substrings of standard error
    std::vector<std::string> files;    // files that must exist afterwards
    std::vector<std::string> nofiles;  // files that must not
    std::string err_absent = "";       // must not appear on standard error
};

void PrintTo(const optcase& c, std::ostream* os) { *os << c.name; }

const char small_bulb[] = "Nx = 12\nNy = 10\nNz = 11\nfractaliter = 8\n";
const std::string usage = "usage: qorcufracls [options] PARAMETERFILE [OUTPUT]\n";

const optcase cases[] = {
    {"Help", "--help", 0,
     {"Usage: qorcufracls", "-s,--set KEY=VALUE", "-o,--output PATH", "--format", "-j,--threads N", "-q,--quiet",
      "--progress", "--no-progress", "--preview FILE", "--preview-size WxH", "--sweep LIST", "--sweep-range a..b",
      "--sweep-format NAME", "--plot FILE", "the fit describes the scales swept", "--version", "count the triangles", "  Nx            int     32",
      "  xyz_min       vector  (-1.2,-1.2,-1.2)", "  nthreads      int     256 ", "1 to 1024", "stlbinary", "  none ",
      "Without PARAMETERFILE", "Exit status", "130 SIGINT"},
     {}, {}, {"output.stl"}},
    {"ShortHelp", "-h", 0, {"Usage: qorcufracls", "Exit status"}, {}, {}, {"output.stl"}},
    {"HelpWinsOverAMissingFile", "missing.inp --help", 0, {"Usage: qorcufracls"}, {}, {}, {}, "error"},
    {"Version", "--version", 0, {"\nvector math: SLEEF ", " (u35 angles, u10 power)\n", "backend: ", "\nprocesses: ",
                                 "\nfield math: angle-free for integer exponents from 2 to 32 (fieldmath = auto"}, {}, {}, {"output.stl"}},
    {"OptionsBeforeThePositionals", "-s operatingmode=2 -q p.inp", 0, {"triangle count = "}, {}, {}, {"output.stl"}},
    {"OptionsAfterThePositionals", "p.inp -q --set operatingmode=2", 0, {"triangle count = "}, {}, {}, {"output.stl"}},
    {"SetWithoutParameterFile", "-s operatingmode=3 -s Nx=6 -s Ny=6 -s Nz=6 -q", 0, {"area = "}, {}, {}, {}},
    {"SetWinsOverTheFile", "p.inp -s 'Nx = 0' -s operatingmode=2", 0, {"triangle count = 0\n"}, {}, {}, {}},
    {"SetUnknownKeyWarns", "p.inp -s nz=3 -s operatingmode=2", 0, {"triangle count = "},
     {"parse_input warning: unknown key nz (did you mean Nz?)\n"}, {}, {}},
    {"SetFloatRefused", "p.inp -s exponent=abc", 1, {}, {"parse_input error: exponent = abc is not a number\n"}, {},
     {"output.stl"}},
    {"OutputOption", "-o o.stl p.inp", 0, {}, {"done: "}, {"o.stl"}, {"output.stl"}},
    {"OutputTwiceTheSame", "p.inp o.stl --output o.stl", 0, {}, {}, {"o.stl"}, {"output.stl"}},
    {"OutputTwiceDifferent", "p.inp a.stl -o b.stl", 1, {},
     {"qorcufracls error: two output paths given: a.stl and --output b.stl\n", usage}, {}, {"a.stl", "b.stl"}},
    {"FormatNoneWritesNothing", "--format none p.inp", 0, {}, {"triangles, no file, "}, {}, {"output.stl"}},
    {"FormatStl", "--format stl p.inp", 0, {}, {"triangles, ./output.stl ("}, {"output.stl"}, {}},
    {"FormatUnknown", "--format wrl p.inp", 1, {}, {"qorcufracls error: --format: wrl not in", usage}, {},
     {"output.stl"}},
    {"ThreadsCap", "-j 1 p.inp", 0, {}, {"done: "}, {"output.stl"}, {}},
    {"ThreadsZero", "-j 0 p.inp", 1, {}, {"qorcufracls error: --threads", usage}, {}, {"output.stl"}},
    {"ThreadsNotANumber", "--threads many p.inp", 1, {}, {"qorcufracls error: --threads", usage}, {}, {"output.stl"}},
    {"QuietHasNoSummary", "-q p.inp", 0, {}, {}, {"output.stl"}, {}, "done:"},
    {"ProgressForced", "--progress p.inp", 0, {}, {"done: "}, {"output.stl"}, {}},
    {"ProgressNever", "p.inp --no-progress", 0, {}, {"done: "}, {"output.stl"}, {}},
    {"EmptyOutputPath", "p.inp -o ''", 1, {}, {"qorcufracls error: the output path is empty\n", usage}, {},
     {"output.stl"}},
    {"EmptyPreviewPath", "p.inp --preview ''", 1, {}, {"qorcufracls error: --preview: the value is empty\n", usage}, {},
     {"output.stl"}},
    {"ProgressBothWays", "--progress --no-progress p.inp", 1, {}, {"qorcufracls error: --progress excludes"}, {},
     {"output.stl"}},
    {"UnknownOption", "--bogus p.inp", 1, {}, {"qorcufracls error: unknown option --bogus\n", usage}, {},
     {"output.stl"}},
    {"OnlyOptions", "-q", 1, {}, {"qorcufracls error: no parameter file given", usage}, {}, {"output.stl"}},
    {"SetNeedsAValue", "p.inp -s", 1, {}, {"qorcufracls error: --set", usage}, {}, {"output.stl"}},
    {"BadOutputDirectory", "p.inp out/x.stl", 1, {},
     {"inputmain error: could not write out/x.stl: No such file or directory\n"}, {}, {"out"}, "done:"},
    {"ShortVectorRefused", "p.inp -s 'xyz_min = -1.5' -s operatingmode=2", 1, {},
     {"parse_input error: xyz_min = -1.5 is not a vector of three numbers\n"}, {}, {}, "triangle count"},
    {"EmptyBoxWarns", "p.inp -s 'xyz_min = 2 -1 -1' -s operatingmode=2", 0, {"triangle count = 0\n"},
     {"parse_input warning: xyz_min = (2,-1,-1) is not below xyz_max = (1.2,1.2,1.2) along x: the box is empty there\n"},
     {}, {}},
    {"NothingToDo", "p.inp -s operatingmode=4", 0, {}, {"operatingmode = 4 is not 1, 2 or 3: nothing to do\n"}, {},
     {"output.stl"}, "done:"},
};

class Options : public cli_fixture, public testing::WithParamInterface<optcase> {};

TEST_P(Options, StatusStreamsAndFiles)
{
    const optcase& c = GetParam();
    write("p.inp", small_bulb);
    runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string banner = banner_for(c.args);
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find(program_banner, banner.size()), std::string::npos) << r.out;
    for (const std::string& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\nin\n" << r.out;
    for (const std::string& s : c.err) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\nin\n" << r.err;
    if (!c.err_absent.empty()) {
        EXPECT_EQ(r.err.find(c.err_absent), std::string::npos) << r.err;
    }
    // Messages never go to standard output (the help text speaks of them).
    if (r.out.find("Usage:") == std::string::npos) {
        EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    }
    for (const std::string& f : c.files) EXPECT_GE(file_size(dir + "/" + f), 0) << f;
    for (const std::string& f : c.nofiles) EXPECT_EQ(file_size(dir + "/" + f), -1) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, Options, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<optcase>& info) { return std::string(info.param.name); });

class OptionsRun : public cli_fixture {};

// The version text alone, from its first line: no banner before it.
TEST_F(OptionsRun, VersionNamesTheProjectVersion)
{
    runresult r = run_program(QORCU_FRACLS_EXE, "--version");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^qorcufracls [0-9]+\\.[0-9]+\\.[0-9]+\nbackend: "))) << r.out;
    EXPECT_EQ(r.err, "");
}

// A terminal of 80 columns shows the help unbroken, and it names every key
// the reader takes: the record's print-out with every key given lists them.
TEST_F(OptionsRun, HelpFitsEightyColumnsAndNamesEveryKey)
{
    runresult help = run_program(QORCU_FRACLS_EXE, "--help");
    ASSERT_EQ(help.status, 0);
    size_t line = 1, from = 0;
    for (size_t end; (end = help.out.find('\n', from)) != std::string::npos; from = end + 1, ++line) {
        size_t columns = 0;  // characters: UTF-8 continuation bytes take none
        for (size_t i = from; i < end; ++i) columns += (static_cast<unsigned char>(help.out[i]) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << "line " << line << ": " << help.out.substr(from, end - from);
    }
    EXPECT_EQ(from, help.out.size()) << "the help ends with a line end";

    runresult record = run_program(QORCU_FRACLS_EXE, "-s verbosity=1 -s operatingmode=7 -s outputformat=ply "
                                                     "-s engine=cpu");
    ASSERT_EQ(record.status, 0) << record.err;
    std::vector<std::string> keys;
    const std::regex printed("\n\t ([A-Za-z_]+) = ");
    for (std::sregex_iterator it(record.out.begin(), record.out.end(), printed), end; it != end; ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys.size(), 18u) << record.out;
    for (const std::string& k : keys) {
        EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + k + " +(int|float|bool|vector|name) ")))
            << k << " has no row in the help";
    }
}

// --quiet: standard output carries the results alone, whatever the
// verbosity; without it a run prints the banner and the settings first.
TEST_F(OptionsRun, QuietRunsPrintTheResultsAlone)
{
    write("p.inp", std::string(small_bulb) + "verbosity = 2\n");
    const struct {
        const char* args;
        const char* out;  // the whole of standard output, as a pattern
    } cases[] = {
        {"-q p.inp -s operatingmode=2", "triangle count = [0-9]+\n"},
        {"p.inp --quiet -s operatingmode=3", "area = [0-9.e+-]+\n"},
        {"-q p.inp o.ply", ""},
        {"-q p.inp --sweep 6,8,10", "      n  +cells [\\s\\S]*\ndimension = [^\n]*\n"},
        {"p.inp -s operatingmode=2",
         "QOR Cuda Fractal Levelset Tests\\.\ninputpars:\n(\t [^\n]*\n)+debug: field math: [^\n]*\n"
         "marchingtets_gpu_tricount: triangle count = [0-9]+\ntriangle count = [0-9]+\n"},
    };
    for (const auto& c : cases) {
        runresult r = run_program(QORCU_FRACLS_EXE, c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << c.args << "\n" << r.out;
    }
}

// The level named is the one this processor runs, as the library itself
// chooses it.
TEST_F(OptionsRun, VersionNamesTheVectorMathInUse)
{
    runresult r = run_program(QORCU_FRACLS_EXE, "--version");
    const std::string level = qorcuda::fractallevelset::field_isa_name(qorcuda::fractallevelset::field_isa_active());
    EXPECT_NE(r.out.find("\nvector math: SLEEF " + level + " (u35 angles, u10 power)\n"), std::string::npos) << r.out;
}

// Each default the help shows, given back with --set, leaves the record as
// it was: the help cannot drift from the record's defaults. Every key of
// the record is listed.
TEST_F(OptionsRun, HelpDefaultsAreTheRecordsDefaults)
{
    runresult help = run_program(QORCU_FRACLS_EXE, "--help");
    std::string sets;
    std::vector<std::string> keys;
    const std::regex row("\n  ([A-Za-z_]+) +(int|float|bool|vector) +(\\S+) ");
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), row), end; it != end; ++it) {
        keys.push_back((*it)[1]);
        sets += " -s '" + (*it)[1].str() + "=" + (*it)[3].str() + "'";
    }
    EXPECT_EQ(keys.size(), 16u) << help.out;
    runresult given = run_program(QORCU_FRACLS_EXE, sets + " -s verbosity=1 -s operatingmode=7");
    runresult plain = run_program(QORCU_FRACLS_EXE, "-s verbosity=1 -s operatingmode=7");
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_NE(plain.out.find("inputpars:"), std::string::npos);
    EXPECT_EQ(given.out, plain.out);
    EXPECT_EQ(given.err.find("unknown key"), std::string::npos) << given.err;
}

// The results go to standard output alone, so a pipe gets just them.
TEST_F(OptionsRun, ResultsPipeCleanly)
{
    write("b.inp", small_bulb);
    runresult r = run_program(QORCU_FRACLS_EXE, "-s operatingmode=2 b.inp 2>/dev/null | cut -d= -f2");
    EXPECT_EQ(r.status, 0);
    long n = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "QOR Cuda Fractal Levelset Tests.\n %ld\n", &n), 1) << r.out;
    EXPECT_GT(n, 0);
    // With --quiet the pipe gets the count alone, whatever the verbosity.
    r = run_program(QORCU_FRACLS_EXE, "-q -s verbosity=1 -s operatingmode=2 b.inp 2>/dev/null | cut -d= -f2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " " + std::to_string(n) + "\n");
}

// A run that would mesh practically forever fails at once when its output
// path cannot be written: the path is checked before the meshing starts.
TEST_F(OptionsRun, BadOutputPathFailsBeforeMeshing)
{
    write("endless.inp", "Nx = 32\nNy = 32\nNz = 32\nfractaliter = 1000000000\n");
    const std::string cmd = "cd '" + dir + "' && timeout 30 '" QORCU_FRACLS_EXE "' endless.inp no/x.stl 2>err.txt >/dev/null";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1) << "124: the run was meshing";
    EXPECT_EQ(read_file(dir + "/err.txt"), "inputmain error: could not write no/x.stl: No such file or directory\n");
}

// --threads caps the threads of a running mesh (the pool is otherwise
// sized from every CPU this process may use). A sanitizer may add a thread
// of its own, so the test compares two caps.
class ThreadsRun : public cli_fixture {
protected:
    // Threads of a run with the cap, half a second into an endless mesh.
    int threads_at(int cap)
    {
        const std::string cmd = "cd '" + dir + "' && { '" QORCU_FRACLS_EXE "' -j " + std::to_string(cap) +
                                " endless.inp >/dev/null 2>&1 & pid=$!; sleep 0.5; "
                                "grep '^Threads:' /proc/$pid/status; kill $pid; wait $pid; }";
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return -1;
        int threads = -1;
        if (std::fscanf(p, "Threads: %d", &threads) != 1) threads = -1;
        pclose(p);
        return threads;
    }
};

TEST_F(ThreadsRun, CapSizesThePool)
{
    if (qorcuda::util::cpupool_cpucount() < 3) GTEST_SKIP() << "needs three CPUs to tell two caps apart";
    write("endless.inp", "Nx = 32\nNy = 32\nNz = 32\nfractaliter = 1000000000\n");
    const int one = threads_at(1);
    const int three = threads_at(3);
    ASSERT_GT(one, 0);
    // The caller alone, then two workers more; a sanitizer's thread may
    // start along with the first worker.
    EXPECT_LE(one, 2);
    EXPECT_GE(three - one, 2);
    EXPECT_LE(three, 4);
}

// The summary's triangle count and file size are those of the file written.
TEST_F(OptionsRun, SummaryDescribesTheFile)
{
    write("p.inp", small_bulb);
    runresult r = run_program(QORCU_FRACLS_EXE, "p.inp o.stl");
    ASSERT_EQ(r.status, 0);
    const std::string stl = read_file(dir + "/o.stl");
    long facets = 0;
    for (size_t at = stl.find("endfacet"); at != std::string::npos; at = stl.find("endfacet", at + 1)) ++facets;
    long long tri = -1;
    char size[32] = {0};
    ASSERT_EQ(std::sscanf(r.err.c_str(), "done: %lld triangles, o.stl (%31[^)])", &tri, size), 2) << r.err;
    EXPECT_EQ(tri, facets);
    double v = 0;
    char prefix[8] = {0};
    ASSERT_GE(std::sscanf(size, "%lf %7s", &v, prefix), 2) << size;
    const double scale = std::string(prefix) == "kB" ? 1e3 : std::string(prefix) == "MB" ? 1e6 : 1.0;
    EXPECT_NEAR(v * scale, double(stl.size()), 0.01 * double(stl.size())) << size;
    EXPECT_NE(r.err.find(" cells/s\n"), std::string::npos) << r.err;
}

} // namespace
