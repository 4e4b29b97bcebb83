// The progress line: one line on standard error, redrawn in place while a
// run meshes its cells, showing the share of cells done, the rate, and the
// time spent and left, and cleared when the run ends.
#ifndef QORCUFRACLS_PROGRESS_HPP
#define QORCUFRACLS_PROGRESS_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace qorcuda::fractallevelset {

// automatic: drawn when standard error is a terminal; on, off: always, never.
enum class progress_mode { automatic, on, off };

// Whether a line in `mode` is drawn when standard error is (or is not) a
// terminal.
bool progress_enabled(progress_mode mode, bool stderr_is_terminal);

class progress_line {
public:
    // Seconds on a clock that never goes back; only differences count.
    using clock_fn = std::function<double()>;

    // Shortest time between two redraws: at most ten a second.
    static constexpr double redraw_interval = 0.1;

    // A line drawn on `out` when `enabled`, timed by `clock`, which is read
    // here once for the start of the run.
    progress_line(bool enabled, std::ostream& out, clock_fn clock);
    // Clears the line if it is still shown.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // The line of a run starting now: on standard error, with the steady
    // clock, drawn as `mode` says for the terminal this process has.
    static std::unique_ptr<progress_line> make(progress_mode mode);

    bool enabled() const { return enabled_; }

    // Reports that `done` of `total` cells are finished. Redraws when at
    // least redraw_interval has passed since the start and since the last
    // redraw; a run shorter than that shows nothing. A count lower than one
    // reported before is taken as the higher one (updates may come from
    // several threads, not in order). Safe to call from any thread; an
    // update that meets another one drawing is dropped.
    void update(int64_t done, int64_t total);

    // Clears the line (carriage return, clear to end of line) if one was
    // drawn; later updates draw nothing. Call before printing anything else
    // on the same stream.
    void finish();

    // The text of the line for a state, without the carriage return and
    // the clear: "  42.0% of 1000000 cells  12.3 M cells/s  0:05 elapsed,
    // 0:07 left". Elapsed time is rounded down, the time left up; it is
    // "--:--" until a cell is done.
    static std::string text(int64_t done, int64_t total, double elapsed);

private:
    const bool enabled_;
    std::ostream& out_;
    const clock_fn clock_;
    const double start_;
    std::mutex mutex_;
    double last_draw_ = 0.0;
    std::atomic<int64_t> done_{0};
    bool drawn_ = false;
    bool finished_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
