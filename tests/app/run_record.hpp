// Run records for the pipeline tests, built in one expression.
#ifndef QORCU_TESTS_RUN_RECORD_HPP
#define QORCU_TESTS_RUN_RECORD_HPP

#include "qorcufracls_marchingtets.hpp"

namespace testgrid {

using qorcuda::cuvec3f;
using qorcuda::fractallevelset::main_functionpars;
using qorcuda::fractallevelset::marchingtet_pars;

// Field settings of power 8 and escape radius 10. With no iteration the
// field is |p| - threshold: a sphere of that radius.
inline main_functionpars field(int fractaliter, float threshold, bool julia = false,
                               cuvec3f juliac = cuvec3f(0.0f, 0.0f, 0.0f))
{
    main_functionpars f;
    f.fractaliter = fractaliter;
    f.threshold = threshold;
    f.freezethresh = 10.0f;
    f.exponent = 8.0f;
    f.isjulia = julia;
    f.juliac = juliac;
    return f;
}

inline marchingtet_pars run_record(cuvec3f lo, cuvec3f hi, int nx, int ny, int nz, const main_functionpars& f)
{
    marchingtet_pars p;
    p.xyz_min = lo;
    p.xyz_max = hi;
    p.Nx = nx;
    p.Ny = ny;
    p.Nz = nz;
    p.fpars = f;
    return p;
}

// n cells per axis over [-half, half]^3.
inline marchingtet_pars cube_grid(int n, const main_functionpars& f, float half = 1.2f)
{
    return run_record(cuvec3f(-half, -half, -half), cuvec3f(half, half, half), n, n, n, f);
}

// The unit sphere, and the standard bulb (64 iterations, threshold 2).
inline marchingtet_pars sphere_grid(int n) { return cube_grid(n, field(0, 1.0f)); }
inline marchingtet_pars bulb_grid(int n) { return cube_grid(n, field(64, 2.0f)); }

} // namespace testgrid

#endif
