// The progress line on standard error.
#include "cli/progress_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace qorcuda::fractallevelset {

namespace {

// Carriage return, and the terminal's clear to end of line: a shorter line
// never leaves the tail of a longer one behind.
constexpr const char* line_start = "\r";
constexpr const char* clear_rest = "\033[K";

// "m:ss", or "h:mm:ss" from an hour on, of whole seconds.
std::string clock_text(long s)
{
    char buf[32];
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "1:02:05".
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// "950", "12.3 k", "4.5 M", "1.2 G".
std::string rate_text(double perSecond)
{
    char buf[32];
    if (perSecond >= 1e9)
        snprintf(buf, sizeof buf, "%.1f G", perSecond / 1e9);
    else if (perSecond >= 1e6)
        snprintf(buf, sizeof buf, "%.1f M", perSecond / 1e6);
    else if (perSecond >= 1e3)
        snprintf(buf, sizeof buf, "%.1f k", perSecond / 1e3);
    else
        snprintf(buf, sizeof buf, "%.0f", perSecond);
    return buf;
}

double steady_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool progress_enabled(progress_mode mode, bool stderr_is_terminal)
{
    switch (mode) {
    case progress_mode::on: return true;
    case progress_mode::off: return false;
    case progress_mode::automatic: break;
    }
    return stderr_is_terminal;
}

// start_ is read through clock_, not the moved-from parameter; this relies on clock_ being
// declared before start_ in the class.
progress_line::progress_line(bool enabled, std::ostream& out, clock_fn clock)
    : enabled_(enabled), out_(out), clock_(std::move(clock)), start_(clock_())
{
    // Counting the start as a draw holds the first line back for one full redraw_interval.
    last_draw_ = start_;
}

progress_line::~progress_line() { finish(); }

std::unique_ptr<progress_line> progress_line::make(progress_mode mode)
{
    return std::make_unique<progress_line>(progress_enabled(mode, isatty(STDERR_FILENO) == 1), std::cerr,
                                           steady_seconds);
}

std::string progress_line::text(int64_t done, int64_t total, double elapsed)
{
    // Keeps the share within 0 to 100 percent and the remaining count from going negative; a total
    // of 0 shows 100 percent.
    done = std::max<int64_t>(0, std::min(done, total));
    const double percent = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
    elapsed = std::max(0.0, elapsed);
    // Time spent counts whole seconds gone, time left whole seconds to go:
    // the line shows 0:00 left only once every cell is done.
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    // Assumes the remaining cells go at the average rate so far: 3 of 10 cells after 2 s leave 2 *
    // 7 / 3 = 4.67 s, shown as 0:05. With no cell done the division has no meaning, hence the
    // dashes.
    const std::string left =
        done > 0 ? clock_text(static_cast<long>(
                       std::ceil(elapsed * static_cast<double>(total - done) / static_cast<double>(done))))
                 : "--:--";
    char head[64];
    snprintf(head, sizeof head, "%5.1f%% of %" PRId64 " cells  ", percent, total);
    return head + rate_text(rate) + " cells/s  " + clock_text(static_cast<long>(elapsed)) + " elapsed, " + left + " left";
}

void progress_line::update(int64_t done, int64_t total)
{
    if (!enabled_) return;
    // Raises done_ to the maximum reported. A failed exchange reloads seen, so the loop ends once
    // another thread has stored an equal or higher count.
    int64_t seen = done_.load(std::memory_order_relaxed);
    while (done > seen && !done_.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
    }
    // Workers never wait here for a draw. The count is stored before the lock is tried, so a
    // dropped update still shows in a later redraw.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || finished_) return;
    const double now = clock_();
    if (now - last_draw_ < redraw_interval) return;
    last_draw_ = now;
    drawn_ = true;
    // Reads done_ again, since another thread may have raised it past this call's own count.
    out_ << line_start << text(done_.load(std::memory_order_relaxed), total, now - start_) << clear_rest
         << std::flush;
}

void progress_line::finish()
{
    // Blocks, unlike update, so a draw in progress completes before the line is cleared. With
    // finished_ set under the same mutex, no later update can draw, and a second call, such as the
    // destructor's, returns early.
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (drawn_) out_ << line_start << clear_rest << std::flush;
}

} // namespace qorcuda::fractallevelset
