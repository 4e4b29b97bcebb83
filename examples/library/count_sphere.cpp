// Counts the triangles of a sphere of radius 1 on a 12x12x12 grid over
// [-1.2, 1.2]^3 with the program's counting kernels, and prints the count
// as the program's operating mode 2 does.
#include <cstdio>

#include <qorcufracls/cuvec3f.hpp>
#include <qorcufracls/front/modes.hpp>

int main()
{
    using namespace qorcuda;
    using namespace qorcuda::fractallevelset;
    marchingtet_pars pars;
    pars.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    pars.Nx = pars.Ny = pars.Nz = 12;
    pars.fpars = {0, 1.0f, 10.0f, 8.0f, false, cuvec3f(0.0f, 0.0f, 0.0f)};  // sphere of radius 1
    const long n = marchingtets_tricount_gpu(pars, 32, 256, 0);
    if (n < 0) return 1;  // the kernels failed; they said why
    printf("triangle count = %ld\n", n);
    return 0;
}
