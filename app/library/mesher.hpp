// The library entry for meshing: the zero level set of a field over a box
// and grid, by marching tetrahedra, into a sink of the caller's.
//
//   qfl::mesh_grid grid{{-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f}, 96, 96, 96};
//   qfl::welded_mesh_collector mesh;        // or a mesh_collector, a ply_sink, ...
//   std::string why;
//   bool ok = qfl::mesh_field(grid, [](float x, float y, float z) {
//       return std::sin(x) * std::cos(y) + std::sin(y) * std::cos(z) + std::sin(z) * std::cos(x);
//   }, mesh, nullptr, &why);
//
// The field is sampled at the corners, the face centres and the centre of
// every cell; the mesh is the same whatever the number of threads. The sink
// gets the triangles in blocks, in cell order (x fastest, then y, then z),
// each block while the next is computed (see mesh_block for what blocks may
// share), and is finished only after a run that succeeded; a sink that
// wants indexed vertices and faces is welded_mesh_collector
// (mesh_io/mesh_welder.hpp). The observer, if given, sees the progress after
// every step and may cancel the run; both of its callbacks run on the
// calling thread. A mesh_collector given without an observer, which no code
// of the caller's can look at before the entry returns, takes the whole
// mesh once at the end rather than block by block: the same contents,
// without the copies of a growing array.
#ifndef QORCUFRACLS_MESHER_HPP
#define QORCUFRACLS_MESHER_HPP

#include <functional>
#include <string>

#include "cuvec3f.hpp"
#include "qorcufracls_function.hpp"
#include "engines/cpu_engine.hpp"
#include "mesh_io/mesh_collector.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "mesh_io/mesh_welder.hpp"

namespace qorcuda::fractallevelset {

// The sampled box, split into Nx * Ny * Nz cells.
struct mesh_grid {
    cuvec3f xyz_min;
    cuvec3f xyz_max;
    int Nx;
    int Ny;
    int Nz;
};

// A field of the caller's: the surface is where it is 0. Called from every
// CPU core at once, so it must be safe to call concurrently; it must not
// throw.
using scalar_field = std::function<float(float x, float y, float z)>;

// Meshes the fractal field of `fpars` with the engine the program uses (the
// kernels when a GPU is usable, else the CPU engine on all cores). True on
// success, the sink finished. False after the program's one failure line on
// standard output (the settings check of the grid, or the sink's error()).
// The tuning, here and below, shapes the engine's steps, never the mesh.
bool mesh_fractal(const mesh_grid& grid, const main_functionpars& fpars, mesh_sink& sink,
                  const mt_observer* observer = nullptr, const mt_tuning& tuning = mt_tuning());

// Meshes the caller's field on the CPU engine with all cores. True on
// success, the sink finished. False with one line in *why (when given)
// otherwise: a grid count below 0, an empty field, the sink's own failure,
// a cancelled run, memory. Nothing is printed.
bool mesh_field(const mesh_grid& grid, const scalar_field& field, mesh_sink& sink,
                const mt_observer* observer = nullptr, std::string* why = nullptr,
                const mt_tuning& tuning = mt_tuning());

// The same for a field that evaluates a row of points at a time (see
// mt_row_field): faster when the field can use vector arithmetic.
bool mesh_field_rows(const mesh_grid& grid, const mt_row_field& field, mesh_sink& sink,
                     const mt_observer* observer = nullptr, std::string* why = nullptr,
                     const mt_tuning& tuning = mt_tuning());

} // namespace qorcuda::fractallevelset

#endif
