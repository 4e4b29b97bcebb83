// The area sweep as the command line asks for it.
#ifndef QORCUFRACLS_CLI_SWEEP_COMMAND_HPP
#define QORCUFRACLS_CLI_SWEEP_COMMAND_HPP

#include "cli/options.hpp"

namespace qorcuda::fractallevelset {

// The options are checked before the settings (of the parameter file pfile,
// or none) are read, then the sweep runs. With `results_only` the settings
// are not printed. Returns 1 or -1.
int sweep_main(const cli_options& opt, char const* pfile, bool results_only);

} // namespace qorcuda::fractallevelset

#endif
