// Developer aids of the meshing pipeline: two diagnostic kernels and a
// buffer dump, a timed end-to-end run, a resolution sweep of the measured
// area, and two checks of a single cell. The program itself calls none of
// them; they print to standard output.
#ifndef QORCUFRACLS_MARCHINGTETS_DEBUG_HPP
#define QORCUFRACLS_MARCHINGTETS_DEBUG_HPP

#include "qorcu_platform.hpp"
#include "qorcufracls_marchingtets.hpp"

namespace qorcuda::fractallevelset {

// Thread t sets buffer[15t .. 15t+14] to 0, then to the 15 sample values of
// every cell it visits, so they end up holding those of its last cell. The
// buffer holds 15 floats per launched thread.
QORCU_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* buffer);

// A slice through the middle of the grid: for every cell of layer Nz/2,
// buffer[i + Nx*j] = the field value at the cell's centre. Nothing else is
// written; the buffer holds Nx*Ny floats.
QORCU_KERNEL void marchingtets_gpu_debug2(marchingtet_pars pars, float* buffer);

// Copies nblocks*nthreads floats from the device buffer into the host
// buffer and prints each as "debug buffer [i]: v".
void mt_debug1(float* hbuffer, float* dbuffer, int nblocks, int nthreads);

// The field settings of the diagnostics: the Mandelbrot form of power 8
// with the given iteration count, threshold 2 and escape radius 10.
main_functionpars mt_debug_fpars(int fractaliter);

// Meshes and measures 125^3 cells over [-1.2, 1.2]^3 (64 iterations),
// printing the time of each, the area and area/4pi, and writes the mesh to
// "./testout2.stl".
void test_marchingtets();

// One timed area run over the box of test_marchingtets with f iterations
// and n cells per axis: msec, the area, and the area in units of one cell
// face (area / dx^2).
void hausdorff_test1a(int f, int n, float& msec, float& area, float& ratio);

// Prints "f,n,msec,area,ratio" for f = 32, 64, 128, 256 and a sweep of n,
// one group per f. The growth of the ratio with n reflects the fractal
// dimension of the surface.
void hausdorff_test();

// The grid sizes hausdorff_test sweeps (count returned, sizes into n[]).
int hausdorff_test_sizes(int n[5]);

// The unit cube's 15 points and the volumes and volume signs of its 24
// tetrahedra; their total is 1.
void test_tetorientation();

// Triangle count and area of one cell for nine fixed settings of its
// corner, face-centre and centre values.
void test_mtcube_triangulation();

} // namespace qorcuda::fractallevelset

#endif
