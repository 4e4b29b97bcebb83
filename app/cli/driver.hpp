// The driver: from the command line to one finished run. It reads the
// options and the settings, turns the settings into the run record, opens
// the outputs before any work, runs one operating mode through the modes
// front (the mesh streams into the file as it is produced) and reports.
#ifndef QORCUFRACLS_DRIVER_HPP
#define QORCUFRACLS_DRIVER_HPP

#include <string>

#include "cli/options.hpp"
#include "qorcufracls_marchingtets.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "picture/preview.hpp"
#include "cli/progress_line.hpp"

namespace qorcuda {
namespace fractallevelset {

// Everything one run needs: the parameter record and what the command line
// adds to it.
struct run_settings {
    inputpars pars;
    std::string output = "./output.stl";  // mesh file of operatingmode 1
    std::string format;                   // stl, stlbinary, ply, obj, 3mf, none (mesh, write no file); empty:
                                          // the outputformat key, else the output path's extension
    int threads = 0;                      // worker thread cap; 0: every CPU of the affinity mask
    bool quiet = false;                   // no summary line
    progress_mode progress = progress_mode::automatic;  // the progress line of operatingmode 1
    std::string preview;                  // picture of the surface (PNG) of operatingmode 1; empty: none
    preview_settings preview_size;
    long long min_piece = 0;              // mesh file: pieces of fewer triangles left out; 0: none
    long long largest = 0;                // mesh file: only the K largest pieces; 0: all
    double size_mm = 0;                   // mesh file: the box's longest side in millimetres; 0: as meshed
};

// The version lines of --version: program version, backend, vector math.
std::string version_text();

// The part of --help after the options: modes, keys, formats, exit status.
std::string help_details();

// The program: banner already printed by main. Messages on standard error,
// results (and the settings print-out) on standard output. Returns 1 when
// the run did its job (or there was nothing to do, or help or the version
// was asked for), -1 otherwise.
int inputmain(int argc, char** argv);

} // namespace fractallevelset
} // namespace qorcuda

#endif
