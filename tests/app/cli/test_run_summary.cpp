// The summary line: what is known is shown, what is not is left out, sizes
// and rates carry a prefix, and a run too short to time gets no rate.
#include <gtest/gtest.h>

#include "cli/run_summary.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

TEST(SummaryLine, Cases)
{
    struct scase {
        qfl::run_summary s;
        const char* line;
    };
    const scase cases[] = {
        {{81234, "out.stl", 4063210, 1.234, 1000000}, "done: 81234 triangles, out.stl (4.06 MB), 1.23 s, 810 k cells/s"},
        {{1, "a.stl", 812, 0.5, 999}, "done: 1 triangle, a.stl (812 B), 0.5 s, 2 k cells/s"},
        {{0, "", -1, 2.0, 8}, "done: 0 triangles, no file, 2 s, 4 cells/s"},
        {{-1, "", -1, 0.25, 32768}, "done: no file, 0.25 s, 131 k cells/s"},
        {{7, "x.stl", -1, 0.0, 64}, "done: 7 triangles, x.stl, 0 s"},
        {{5, "", -1, 250.0, 8000000000000LL}, "done: 5 triangles, no file, 250 s, 32 G cells/s"},
        {{5, "b.stl", 1500, 1.0, 0}, "done: 5 triangles, b.stl (1.5 kB), 1 s"},
        // A name with a newline or an escape still gives one line.
        {{5, "a\nb.stl", 1500, 1.0, 0}, "done: 5 triangles, a\\nb.stl (1.5 kB), 1 s"},
        {{5, "\x1b[2Jc.stl", 1500, 1.0, 0}, "done: 5 triangles, \\x1b[2Jc.stl (1.5 kB), 1 s"},
    };
    for (const scase& c : cases) EXPECT_EQ(qfl::summary_line(c.s), c.line);
}

} // namespace
