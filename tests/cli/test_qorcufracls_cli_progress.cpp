// The progress line through the program: standard error is a file here,
// not a terminal, so the line shows only when asked for, is cleared before
// the summary line, and never reaches standard output.
#include <ostream>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

// Points inside the set run all their iterations: a good part of a second of
// meshing on a few cores, several redraws of the line.
const char slow_bulb[] = "Nx = 48\nNy = 48\nNz = 48\nfractaliter = 1500\n";

struct progress_case {
    const char* name;
    const char* args;
    bool drawn;
    bool summary;
};

void PrintTo(const progress_case& c, std::ostream* os) { *os << c.name; }

const progress_case progress_cases[] = {
    {"NotATerminal", "p.inp --format none", false, true},
    {"Asked", "p.inp --format none --progress", true, true},
    {"AskedWhileQuiet", "p.inp --format none --progress -q", true, false},
    {"Quiet", "p.inp --format none -q", false, false},
    {"Refused", "p.inp --format none --no-progress", false, true},
    {"AskedWithAFile", "p.inp o.stl --progress", true, true},
};

class CliProgress : public cli_fixture, public testing::WithParamInterface<progress_case> {};

TEST_P(CliProgress, DrawnOnlyWhenAskedAndClearedBeforeTheSummary)
{
    const progress_case& c = GetParam();
    write("p.inp", slow_bulb);
    const runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "QOR Cuda Fractal Levelset Tests.\n");
    const std::string clear = "\r\033[K";
    if (!c.drawn) {
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.rfind("\r", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("% of 110592 cells  "), std::string::npos) << r.err;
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
