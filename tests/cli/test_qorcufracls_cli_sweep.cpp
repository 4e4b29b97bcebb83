// The area sweep through the program: the options, the table on standard
// output, and the refusals (one line on standard error, exit status 1,
// nothing on standard output but the banner, no plot file).
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

// Drives the program through a table of sweep command lines, one test per row. Each test writes
// the same small parameter file, runs the row's arguments and then judges exit status, both output
// streams and the files left behind. A row with status 0 is held to substrings of standard output,
// while any other status is held to the bare banner and the start of standard error. The settings
// give a smooth surface, which is why the fitted dimension is expected to begin with 2.0.
const char sphere[] = "fractaliter = 0\nthreshold = 1.0\n";
const std::string usage = "usage: qorcufracls [options] PARAMETERFILE [OUTPUT]\n";

// One row of the table. The status selects the checks: out is searched for in every row, but err
// is compared only when status is not 0.
struct sweep_case {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> out;  // substrings of standard output
    std::string err;               // the first line of standard error, for a refusal
    const char* file;              // a file the run must leave, or null
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// sweep_case; a failure then shows the row's name instead of its bytes.
void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

// The cells column is the cube of the resolution, so n = 8, 12 and 16 give 512, 1728 and 4096. The
// column padding is part of the expected text. Messages without a final line end are deliberate
// prefixes whose remainder is not checked. The quoted '' reaches the program as an empty argument;
// without it the option would take s.inp as its value.
const sweep_case sweep_cases[] = {
    {"Text", "--sweep 8,12,16 s.inp", 0,
     {"      n               cells     triangles          area      area/h^2   slope   seconds\n",
      "\n      8                 512 ", "\n     12                1728 ", "\n     16                4096 ",
      "\ndimension = 2.0"},
     "", nullptr},
    {"Unsorted", "--sweep 16,8,12 s.inp", 0, {"\n      8                 512 ", "\ndimension = 2.0"}, "", nullptr},
    {"Csv", "--sweep 8,12,16 --sweep-format csv s.inp", 0,
     {"n,cells,triangles,area,area_per_face,slope,seconds\n8,512,"}, "", nullptr},
    {"Json", "--sweep 8,12,16 --sweep-format json s.inp", 0, {"\n  \"rows\": [", "\"fit\": "}, "", nullptr},
    {"Plot", "--sweep 8,12,16 --plot p.svg s.inp", 0, {"dimension = "}, "", "p.svg"},
    {"PngPlot", "--sweep 8,12,16 --plot p.png s.inp", 0, {"dimension = "}, "", "p.png"},
    {"SettingsFromSet", "--sweep 6,8,10 -s fractaliter=0 -s threshold=1", 0, {"dimension = "}, "", nullptr},
    {"NotANumber", "--sweep 8,abc,16 s.inp", 1, {}, "sweep error: abc in the sweep list is not a whole number\n",
     nullptr},
    {"Zero", "--sweep 0,8,16 s.inp", 1, {}, "sweep error: 0 in the sweep list is outside the allowed range 1 to ",
     nullptr},
    {"Empty", "--sweep '' s.inp", 1, {}, "sweep error: the sweep list is empty\n", nullptr},
    {"EmptyEntry", "--sweep 8,,16 s.inp", 1, {}, "sweep error: the sweep list has an empty entry\n", nullptr},
    {"Repeated", "--sweep 8,16,8 s.inp", 1, {}, "sweep error: 8 appears twice in the sweep list\n", nullptr},
    {"TooFew", "--sweep 8,16 s.inp", 1, {}, "sweep error: the sweep list needs at least three resolutions", nullptr},
    {"BadRange", "--sweep 8,12,16 --sweep-range 16..8 s.inp", 1, {}, "sweep error: the sweep range 16..8 ", nullptr},
    {"RangeTooNarrow", "--sweep 8,12,16 --sweep-range 8..12 s.inp", 1, {}, "sweep error: the sweep range 8..12 ",
     nullptr},
    {"EmptyRange", "--sweep 8,12,16 --sweep-range '' s.inp", 1, {},
     "qorcufracls error: --sweep-range: the value is empty\n", nullptr},
    {"EmptyPlotPath", "--sweep 8,12,16 --plot '' s.inp", 1, {}, "qorcufracls error: --plot: the value is empty\n",
     nullptr},
    {"BadFormat", "--sweep 8,12,16 --sweep-format xml s.inp", 1, {},
     "sweep error: the sweep format xml is not one of text, csv, json\n", nullptr},
    {"PlotIntoMissingDirectory", "--sweep 8,12,16 --plot no/p.svg s.inp", 1, {}, "sweep error: ", nullptr},
    {"PlotIsTheParameterFile", "--sweep 8,12,16 --plot s.inp s.inp", 1, {},
     "inputmain error: the plot file s.inp is the parameter file s.inp\n", nullptr},
    {"PlotWithoutSweep", "--plot p.svg s.inp", 1, {}, "qorcufracls error: --plot requires --sweep\n", nullptr},
    {"RangeWithoutSweep", "--sweep-range 8..16 s.inp", 1, {}, "qorcufracls error: --sweep-range requires --sweep\n",
     nullptr},
    {"NoMeshFile", "--sweep 8,12,16 s.inp out.stl", 1, {}, "qorcufracls error: OUTPUT excludes --sweep\n", nullptr},
    {"NoPreview", "--sweep 8,12,16 s.inp --preview p.png", 1, {}, "qorcufracls error: --preview excludes --sweep\n",
     nullptr},
    {"BadSettings", "--sweep 8,12,16 s.inp -s exponent=abc", 1, {},
     "parse_input error: exponent = abc is not a number\n", nullptr},
};

// The fixture is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CliSweep : public cli_fixture, public testing::WithParamInterface<sweep_case> {};

TEST_P(CliSweep, TableOrOneLine)
{
    const sweep_case& c = GetParam();
    write("s.inp", sphere);
    const runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string banner = banner_for(c.args);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
    for (const std::string& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\nin\n" << r.out;
    if (c.status == 0) {
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.out, banner) << "a refused sweep prints no table";
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        // One line, or one line and the short usage for a bad command line.
        const size_t lines = std::count(r.err.begin(), r.err.end(), '\n');
        // A message alone has one line end; with the usage text there are three in total.
        EXPECT_EQ(lines, r.err.find(usage) != std::string::npos ? 3u : 1u) << r.err;
    }
    if (c.file != nullptr) {
        // Strictly above 0, so a plot file that was created but left empty fails too.
        EXPECT_GT(file_size(dir + "/" + c.file), 0);
    }
    // output.stl is in the list because a sweep must leave no mesh even when it succeeds. The
    // row's own file is skipped: for Plot, p.svg may exist but p.png may not.
    for (const char* f : {"p.svg", "p.png", "out.stl", "output.stl"}) {
        if (c.file == nullptr || std::string(c.file) != f) {
            EXPECT_EQ(file_size(dir + "/" + f), -1) << f;
        }
    }
    // Matters most for PlotIsTheParameterFile, where a plot written before the refusal would
    // replace the input.
    EXPECT_EQ(read_file(dir + "/s.inp"), sphere);
}

// The row name becomes the end of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliSweep, testing::ValuesIn(sweep_cases),
                         [](const testing::TestParamInfo<sweep_case>& info) { return std::string(info.param.name); });

} // namespace
