// A program of another project built on the meshing library: counts the
// triangles of a sphere of radius 1 on a 12x12x12 grid over [-1.2, 1.2]^3
// (the grid of sphere.inp beside this file) and prints the count the way
// the program's mode 2 does.
#include <cstdio>

#include <qorcufracls/cuvec3f.hpp>
#include <qorcufracls/front/modes.hpp>

int main()
{
    using namespace qorcuda;
    using namespace qorcuda::fractallevelset;

    marchingtet_pars pars;
    pars.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = -pars.xyz_min;
    pars.Nx = pars.Ny = pars.Nz = 12;
    pars.fpars.fractaliter = 0;  // no iteration: the field is |p| - threshold
    pars.fpars.threshold = 1.0f;
    pars.fpars.freezethresh = 10.0f;
    pars.fpars.exponent = 8.0f;
    pars.fpars.isjulia = false;
    pars.fpars.juliac = cuvec3f(0.0f, 0.0f, 0.0f);

    const long n = marchingtets_tricount_gpu(pars, 32, 256, 0);
    if (n < 0) return 1;
    printf("triangle count = %ld\n", n);
    return 0;
}
