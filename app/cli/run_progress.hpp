// The progress line of one run and the observer that draws it.
#ifndef QORCUFRACLS_CLI_RUN_PROGRESS_HPP
#define QORCUFRACLS_CLI_RUN_PROGRESS_HPP

#include <memory>

#include "cli/progress_line.hpp"
#include "qorcufracls_marchingtets.hpp"

namespace qorcuda::fractallevelset {

// The line
// is cleared once every cell is done, before the front prints the result
// (or an output's failure).
struct run_progress {
    explicit run_progress(progress_mode mode) : line(progress_line::make(mode))
    {
        if (!line->enabled()) return;
        progress_line* shown = line.get();
        watch.progress = [shown](int64_t done, int64_t total) {
            shown->update(done, total);
            if (done >= total) shown->finish();
        };
    }
    ~run_progress() { line->finish(); }
    run_progress(const run_progress&) = delete;
    run_progress& operator=(const run_progress&) = delete;

    const std::unique_ptr<progress_line> line;
    mt_observer watch;
};

} // namespace qorcuda::fractallevelset

#endif
