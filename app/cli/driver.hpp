// The driver: from the command line to one finished run. It reads the
// options and the settings, turns the settings into the run record, opens
// the outputs before any work, runs one operating mode through the modes
// front (the mesh streams into the file as it is produced) and reports.
#ifndef QORCUFRACLS_DRIVER_HPP
#define QORCUFRACLS_DRIVER_HPP

#include "cli/help_text.hpp"
#include "cli/run_settings.hpp"

namespace qorcuda::fractallevelset {

// The program: the banner (unless the results alone are asked for), then
// one run. Messages on standard error, results (and the settings print-out)
// on standard output. Returns 1 when the run did its job (or there was
// nothing to do, or help or the version was asked for), -1 otherwise.
int inputmain(int argc, char** argv);

} // namespace qorcuda::fractallevelset

#endif
