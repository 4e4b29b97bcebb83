// The progress line through the program, in every mode and on every
// engine: standard error is a file here, not a terminal, so the line shows
// only when asked for, is cleared before the summary line, and never
// reaches standard output.
#include <ostream>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

// Points inside the set run all their iterations: long enough for the
// per-cell kernels and the slab engine to redraw the line several times.
const char slow_bulb[] = "Nx = 48\nNy = 48\nNz = 48\nfractaliter = 1500\n";

// The CPU engine's vector field is many times faster than the kernels'
// per-point one: with more iterations its runs still last several redraw
// intervals on an idle machine, so the line shows however fast the cores.
#define CPU_SLOW "-s fractaliter=8000 "

// The per-cell kernels evaluate every point of a cell for each cell: the
// same bulb at 24^3 takes them as long as the CPU engine 48^3.
#define SMALL_BULB "-s Nx=24 -s Ny=24 -s Nz=24 "

struct progress_case {
    const char* name;
    const char* args;
    bool drawn;
    bool summary;
    const char* result;  // standard output after the banner, up to a number
    const char* cells;   // the grid's cells as the line gives them
};

void PrintTo(const progress_case& c, std::ostream* os) { *os << c.name; }

const progress_case progress_cases[] = {
    {"NotATerminal", "p.inp " CPU_SLOW "--format none", false, true, "", "110592"},
    {"Asked", "p.inp " CPU_SLOW "--format none --progress", true, true, "", "110592"},
    {"AskedWhileQuiet", "p.inp " CPU_SLOW "--format none --progress -q", true, false, "", "110592"},
    {"Quiet", "p.inp " CPU_SLOW "--format none -q", false, false, "", "110592"},
    {"Refused", "p.inp " CPU_SLOW "--format none --no-progress", false, true, "", "110592"},
    {"AskedWithAFile", "p.inp " CPU_SLOW "o.stl --progress", true, true, "", "110592"},
    {"CountNotATerminal", "p.inp " CPU_SLOW "-s operatingmode=2", false, true, "triangle count = ", "110592"},
    {"CountAsked", "p.inp " CPU_SLOW "-s operatingmode=2 --progress", true, true, "triangle count = ", "110592"},
    {"AreaAsked", "p.inp " CPU_SLOW "-s operatingmode=3 --progress", true, true, "area = ", "110592"},
    {"AreaAskedWhileQuiet", "p.inp " CPU_SLOW "-s operatingmode=3 --progress -q", true, false, "area = ", "110592"},
    {"SlabsMesh", "p.inp --format none --engine gpu --progress", true, true, "", "110592"},
    {"KernelsMesh", "p.inp " SMALL_BULB "--format none --engine gpu-percell --progress", true, true, "", "13824"},
    {"KernelsCount", "p.inp " SMALL_BULB "-s operatingmode=2 --engine gpu-percell --progress", true, true,
     "triangle count = ", "13824"},
    {"KernelsArea", "p.inp " SMALL_BULB "-s operatingmode=3 --engine gpu-percell --progress", true, true, "area = ",
     "13824"},
};

class CliProgress : public cli_fixture, public testing::WithParamInterface<progress_case> {};

TEST_P(CliProgress, DrawnOnlyWhenAskedAndClearedBeforeTheSummary)
{
    const progress_case& c = GetParam();
    write("p.inp", slow_bulb);
    const runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string banner = banner_for(c.args);
    if (*c.result == '\0') {
        EXPECT_EQ(r.out, banner);
    } else {
        EXPECT_EQ(r.out.rfind(banner + c.result, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find('\n', banner.size()), r.out.size() - 1) << "one result line: " << r.out;
    }
    const std::string clear = "\r\033[K";
    if (!c.drawn) {
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.rfind("\r", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string("% of ") + c.cells + " cells  "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" elapsed, "), std::string::npos) << r.err;
        // The last thing of the line is its clearing; only the summary follows.
        const size_t cleared = r.err.rfind(clear);
        ASSERT_NE(cleared, std::string::npos) << r.err;
        const std::string after = r.err.substr(cleared + clear.size());
        EXPECT_EQ(after.empty() ? std::string() : after.substr(0, 6), c.summary ? "done: " : "") << r.err;
    }
    EXPECT_EQ(r.err.find("done: ") != std::string::npos, c.summary) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliProgress, testing::ValuesIn(progress_cases),
                         [](const testing::TestParamInfo<progress_case>& info) { return std::string(info.param.name); });

} // namespace
