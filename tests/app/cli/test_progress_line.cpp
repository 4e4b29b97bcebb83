// The progress line: when it is drawn, what it says, how often it redraws,
// and that it is gone at the end. The clock is the test's, so nothing sleeps.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress_line.hpp"

using namespace qorcuda::fractallevelset;

namespace {

// A line drawn on a string, at times the test sets.
struct fixture {
    double now = 1000.0;  // any origin: only differences count
    std::ostringstream out;
    progress_line line;

    explicit fixture(bool enabled = true) : line(enabled, out, [this] { return now; }) {}

    // What the line printed since the last call.
    std::string take()
    {
        const std::string s = out.str();
        out.str("");
        return s;
    }
};

const std::string clear = "\r\033[K";

} // namespace

TEST(ProgressLine, ModeAndTerminalDecideWhetherItIsDrawn)
{
    const struct {
        progress_mode mode;
        bool terminal;
        bool drawn;
    } cases[] = {
        {progress_mode::automatic, true, true}, {progress_mode::automatic, false, false},
        {progress_mode::on, true, true},        {progress_mode::on, false, true},
        {progress_mode::off, true, false},      {progress_mode::off, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_enabled(c.mode, c.terminal), c.drawn)
            << "mode " << static_cast<int>(c.mode) << ", terminal " << c.terminal;
}

TEST(ProgressLine, TextShowsShareRateAndTimes)
{
    const struct {
        int64_t done, total;
        double elapsed;
        const char* text;
    } cases[] = {
        {0, 1000, 0.2, "  0.0% of 1000 cells  0 cells/s  0:00 elapsed, --:-- left"},
        {500, 1000, 5.0, " 50.0% of 1000 cells  100 cells/s  0:05 elapsed, 0:05 left"},
        {1, 3, 2.0, " 33.3% of 3 cells  0 cells/s  0:02 elapsed, 0:04 left"},
        {250000000, 1000000000, 100.0, " 25.0% of 1000000000 cells  2.5 M cells/s  1:40 elapsed, 5:00 left"},
        {30000, 40000, 2.5, " 75.0% of 40000 cells  12.0 k cells/s  0:02 elapsed, 0:01 left"},
        {8000000000, 16000000000, 3725.0, " 50.0% of 16000000000 cells  2.1 M cells/s  1:02:05 elapsed, 1:02:05 left"},
        {4000000000, 4000000000, 2.0, "100.0% of 4000000000 cells  2.0 G cells/s  0:02 elapsed, 0:00 left"},
        // A count beyond the total, or below zero, is held to the range.
        {1200, 1000, 1.0, "100.0% of 1000 cells  1.0 k cells/s  0:01 elapsed, 0:00 left"},
        {-5, 1000, 1.0, "  0.0% of 1000 cells  0 cells/s  0:01 elapsed, --:-- left"},
        {0, 0, 0.0, "100.0% of 0 cells  0 cells/s  0:00 elapsed, --:-- left"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_line::text(c.done, c.total, c.elapsed), c.text);
}

// At most one redraw per tenth of a second, none before the first tenth has
// passed, each one carriage return, the text and a clear to end of line.
TEST(ProgressLine, RedrawsAtMostTenTimesASecond)
{
    fixture f;
    const struct {
        double at;  // seconds after the start
        int64_t done;
        bool redraws;
    } steps[] = {
        {0.0, 0, false},   {0.05, 10, false}, {0.0999, 20, false}, {0.1, 30, true},  {0.15, 40, false},
        {0.19, 50, false}, {0.2, 60, true},   {0.2, 70, false},    {0.35, 80, true}, {0.4, 90, false},
        {2.0, 95, true},   {2.05, 99, false},
    };
    for (const auto& s : steps) {
        f.now = 1000.0 + s.at;
        f.line.update(s.done, 100);
        const std::string drawn = f.take();
        if (s.redraws)
            EXPECT_EQ(drawn, "\r" + progress_line::text(s.done, 100, s.at) + "\033[K") << "at " << s.at;
        else
            EXPECT_EQ(drawn, "") << "at " << s.at;
    }
    f.line.finish();
    EXPECT_EQ(f.take(), clear);
    // Nothing after the end, and the end only once.
    f.now += 10.0;
    f.line.update(100, 100);
    f.line.finish();
    EXPECT_EQ(f.take(), "");
}

TEST(ProgressLine, ShowsTheHighestCountSeen)
{
    fixture f;
    f.now += 0.05;
    f.line.update(600, 1000);  // too early to draw, but counted
    f.now += 0.1;
    f.line.update(400, 1000);  // a late report from another thread
    EXPECT_EQ(f.take(), "\r" + progress_line::text(600, 1000, 0.15) + "\033[K");
}

TEST(ProgressLine, QuietWhenOffOrShort)
{
    {
        fixture off(false);
        off.now += 5.0;
        off.line.update(1, 2);
        off.line.finish();
        EXPECT_FALSE(off.line.enabled());
        EXPECT_EQ(off.take(), "");
    }
    // A run over before the first redraw leaves nothing to clear.
    fixture quick;
    quick.now += 0.05;
    quick.line.update(100, 100);
    quick.line.finish();
    EXPECT_EQ(quick.take(), "");
}

TEST(ProgressLine, ClearedWhenItGoesAway)
{
    std::ostringstream out;
    double now = 0.0;
    {
        progress_line line(true, out, [&now] { return now; });
        now = 1.0;
        line.update(1, 2);
    }
    EXPECT_EQ(out.str(), "\r" + progress_line::text(1, 2, 1.0) + "\033[K" + clear);
}

// Updates from many threads draw whole lines only.
TEST(ProgressLine, UpdatesFromManyThreads)
{
    std::ostringstream out;
    std::atomic<int64_t> ticks{0};
    // Every reading of the clock is a tenth of a second later.
    progress_line line(true, out, [&ticks] { return 0.1 * static_cast<double>(ticks.fetch_add(1)); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&line, t] {
            for (int64_t i = 0; i < 200; ++i) line.update(4 * i + t, 800);
        });
    for (auto& t : threads) t.join();
    line.finish();
    const std::string s = out.str();
    ASSERT_GE(s.size(), clear.size());
    EXPECT_EQ(s.substr(s.size() - clear.size()), clear);
    // Each redraw is "\r" + text + clear: as many clears as carriage returns.
    size_t returns = 0, clears = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') ++returns;
        if (s.compare(i, 3, "\033[K") == 0) ++clears;
    }
    EXPECT_GT(returns, 1u);
    EXPECT_EQ(returns, clears);
}
