// Everything one run needs: the parameter record and what the command line
// adds to it.
#ifndef QORCUFRACLS_CLI_RUN_SETTINGS_HPP
#define QORCUFRACLS_CLI_RUN_SETTINGS_HPP

#include <string>

#include "cli/progress_line.hpp"
#include "picture/preview.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda {
namespace fractallevelset {

struct run_settings {
    inputpars pars;
    std::string output = "./output.stl";  // mesh file of operatingmode 1
    std::string format;                   // stl, stlbinary, ply, none (mesh, write no file); empty:
                                          // the outputformat key, else the output path's extension
    int threads = 0;                      // worker thread cap; 0: every CPU of the affinity mask
    bool quiet = false;                   // no summary line
    progress_mode progress = progress_mode::automatic;  // the progress line of operatingmode 1
    std::string preview;                  // picture of the surface (PNG) of operatingmode 1; empty: none
    preview_settings preview_size;
};

} // namespace fractallevelset
} // namespace qorcuda

#endif
