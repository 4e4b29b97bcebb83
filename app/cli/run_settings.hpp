// Everything one run needs: the parameter record and what the command line
// adds to it.
#ifndef QORCUFRACLS_CLI_RUN_SETTINGS_HPP
#define QORCUFRACLS_CLI_RUN_SETTINGS_HPP

#include <algorithm>
#include <string>

#include "cli/progress_line.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "picture/preview.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qorcuda::fractallevelset {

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
    bool simplify = false;                // mesh file simplified while made
    double simplify_keep = 1;             //   to about this fraction of its triangles
    long long simplify_triangles = 0;     //   or to about this many (0: by the fraction)
    double max_error = 0;                 //   within this many cell sizes of the full surface (0: no bound)
};

// The cell size the simplification's error is measured in: the longest
// side of one grid cell.
inline double simplify_cell_size(const inputpars& p)
{
    const double sx = (double(p.xyz_max.x) - double(p.xyz_min.x)) / double(p.Nx > 0 ? p.Nx : 1);
    const double sy = (double(p.xyz_max.y) - double(p.xyz_min.y)) / double(p.Ny > 0 ? p.Ny : 1);
    const double sz = (double(p.xyz_max.z) - double(p.xyz_min.z)) / double(p.Nz > 0 ? p.Nz : 1);
    return std::max(sx, std::max(sy, sz));
}

// What the command line asks of the mesh file beyond its format.
inline mesh_output_options output_options(const run_settings& rs)
{
    mesh_output_options o;
    o.min_piece = rs.min_piece;
    o.largest = rs.largest;
    o.size_mm = rs.size_mm;
    o.simplify = rs.simplify;
    o.simplify_keep = rs.simplify_keep;
    o.simplify_triangles = rs.simplify_triangles;
    o.max_error = rs.max_error;
    o.cell_size = simplify_cell_size(rs.pars);
    const float lo[3] = {rs.pars.xyz_min.x, rs.pars.xyz_min.y, rs.pars.xyz_min.z};
    const float hi[3] = {rs.pars.xyz_max.x, rs.pars.xyz_max.y, rs.pars.xyz_max.z};
    for (int k = 0; k < 3; ++k) {
        o.box_lo[k] = lo[k];
        o.box_hi[k] = hi[k];
    }
    return o;
}

// The first of the mesh file's shaping options the command line gives, or
// null for none.
inline const char* shaping_option(const run_settings& rs)
{
    if (rs.min_piece > 0) return "--min-piece";
    if (rs.largest > 0) return "--largest";
    if (rs.size_mm > 0) return "--size";
    if (rs.simplify_triangles > 0) return "--triangles";
    if (rs.simplify) return rs.max_error > 0 && rs.simplify_keep == 1 ? "--max-error" : "--simplify";
    return nullptr;
}

} // namespace qorcuda::fractallevelset

#endif
