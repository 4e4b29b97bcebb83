// The three operating modes as the program runs them: the outputs of mode 1
// opened before any work, the mode run through the modes front, its result
// line and the summary line.
#ifndef QORCUFRACLS_CLI_MODE_RUNS_HPP
#define QORCUFRACLS_CLI_MODE_RUNS_HPP

#include <chrono>

#include "cli/run_settings.hpp"

namespace qorcuda::fractallevelset {

// Runs the mode of the settings; `start` is when the program started, for
// the summary. Returns 1 or -1.
int run_mode(const run_settings& rs, std::chrono::steady_clock::time_point start);

} // namespace qorcuda::fractallevelset

#endif
