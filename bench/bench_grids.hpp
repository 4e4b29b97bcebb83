// The grid the benchmarks measure: the standard bulb (power 8, 64
// iterations, escape radius 2, freeze at 10) over [-1.2, 1.2]^3.
#ifndef QORCU_BENCH_GRIDS_HPP
#define QORCU_BENCH_GRIDS_HPP

#include "qorcufracls_marchingtets.hpp"

inline qorcuda::fractallevelset::marchingtet_pars bench_bulb(int n)
{
    qorcuda::fractallevelset::marchingtet_pars p;
    p.xyz_min = qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f);
    p.xyz_max = qorcuda::cuvec3f(1.2f, 1.2f, 1.2f);
    p.Nx = p.Ny = p.Nz = n;
    p.fpars.fractaliter = 64;
    p.fpars.threshold = 2.0f;
    p.fpars.freezethresh = 10.0f;
    p.fpars.exponent = 8.0f;
    p.fpars.isjulia = false;
    p.fpars.juliac = qorcuda::cuvec3f(0.0f, 0.0f, 0.0f);
    return p;
}

#endif
