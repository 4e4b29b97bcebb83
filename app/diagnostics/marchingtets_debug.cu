// Diagnostics of the meshing pipeline: debug kernels, the buffer dump, the
// timed runs and the single-cell checks.
#include "diagnostics/marchingtets_debug.hpp"

#include <cmath>
#include <cstdio>

#include "qorcu_util.hpp"
#include "front/modes.hpp"

namespace qorcuda::fractallevelset {

QORCU_KERNEL void marchingtets_gpu_debug(marchingtet_pars pars, float* buffer)
{
    const mt_threadcells w(pars);
    float* slot = buffer + 15L * w.t;
    for (int p = 0; p < 15; ++p) slot[p] = 0.0f;
    w.for_each_cell(pars, [&](long, mtcube& cube) {
        cube.eval_function(pars.fpars);
        for (int p = 0; p < 15; ++p) slot[p] = cube.fvals[p];
    });
}

QORCU_KERNEL void marchingtets_gpu_debug2(marchingtet_pars pars, float* buffer)
{
    const mt_threadcells w(pars);
    const long kmid = pars.Nz / 2;
    w.for_each_cell(pars, [&](long c, mtcube& cube) {
        long i, j, k;
        mt_cellijk(pars, c, i, j, k);
        if (k == kmid) buffer[i + static_cast<long>(pars.Nx) * j] = main_function(cube.get_point(8), pars.fpars);
    });
}

void mt_debug1(float* hbuffer, float* dbuffer, int nblocks, int nthreads)
{
    const long n = static_cast<long>(nblocks) * nthreads;
    if (n <= 0) return;
    if (cudaMemcpy(hbuffer, dbuffer, sizeof(float) * static_cast<size_t>(n), cudaMemcpyDeviceToHost) != cudaSuccess) {
        printf("mt_debug1 error: %s\n", cudaGetErrorString(cudaGetLastError()));
        return;
    }
    for (long i = 0; i < n; ++i) printf("debug buffer [%d]: %1.3f\n", static_cast<int>(i), hbuffer[i]);
}

main_functionpars mt_debug_fpars(int fractaliter)
{
    main_functionpars f;
    f.fractaliter = fractaliter;
    f.threshold = 2.0f;
    f.freezethresh = 10.0f;
    f.exponent = 8.0f;
    f.isjulia = false;
    f.juliac = cuvec3f(0.0f, 0.0f, 0.0f);
    return f;
}

namespace {

marchingtet_pars debug_box(int f, int n)
{
    marchingtet_pars pars;
    pars.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    pars.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    pars.Nx = n;
    pars.Ny = n;
    pars.Nz = n;
    pars.fpars = mt_debug_fpars(f);
    return pars;
}

constexpr int debug_nblockdiv = 32;
constexpr int debug_nthreads = 256;

} // namespace

// The runs go through the modes as the program runs them: on the kernels
// with a GPU, on the CPU engine of the same results otherwise.
void test_marchingtets()
{
    const marchingtet_pars pars = debug_box(64, 125);
    const int psize = pars.Nx * pars.Ny * pars.Nz;
    bagoftriangles bag;

    float t0 = static_cast<float>(util::time_msec());
    mt_mode_mesh(pars, &bag, debug_nblockdiv, debug_nthreads, 0);
    float t1 = static_cast<float>(util::time_msec());
    printf("marchingtets_gpu: %1.3f msec runtime %d psize\n", t1 - t0, psize);

    float area = 0.0f;
    t0 = static_cast<float>(util::time_msec());
    mt_mode_area(pars, debug_nblockdiv, debug_nthreads, area);
    t1 = static_cast<float>(util::time_msec());
    printf("marchingtets_area_gpu: %1.3f msec runtime %d psize\n", t1 - t0, psize);
    printf("area=%1.3f, area/4pi=%1.3f\n", area, 0.25f * area / 3.1415927f);

    bag.save_stl("./testout2.stl");
}

void hausdorff_test1a(int f, int n, float& msec, float& area, float& ratio)
{
    const marchingtet_pars pars = debug_box(f, n);
    const float dx = (pars.xyz_max.x - pars.xyz_min.x) / static_cast<float>(n);
    float a = 0.0f;
    const float t0 = static_cast<float>(util::time_msec());
    if (mt_mode_area(pars, debug_nblockdiv, debug_nthreads, a) != 1) a = NAN;
    const float t1 = static_cast<float>(util::time_msec());
    area = a;
    ratio = area / dx / dx;
    msec = t1 - t0;
}

int hausdorff_test_sizes(int n[5])
{
    // Without a GPU the 512^3 grids take far too long on the CPU.
    const int sizes[5] = {32, 64, 128, 256, 512};
    const int count = qorcu_backend_has_gpu ? 5 : 4;
    for (int i = 0; i < count; ++i) n[i] = sizes[i];
    return count;
}

void hausdorff_test()
{
    const int iters[4] = {32, 64, 128, 256};
    int sizes[5];
    const int nsizes = hausdorff_test_sizes(sizes);
    for (int f : iters) {
        for (int s = 0; s < nsizes; ++s) {
            float msec = 0.0f, area = 0.0f, ratio = 0.0f;
            hausdorff_test1a(f, sizes[s], msec, area, ratio);
            printf("%d,%d,%1.6g,%1.6g,%1.6g\n", f, sizes[s], msec, area, ratio);
            fflush(stdout);  // a line per run, as it finishes: the sweep is long
        }
        printf("\n");
    }
}

void test_tetorientation()
{
    mtcube cube;
    cube.pmin = cuvec3f(0.0f, 0.0f, 0.0f);
    cube.pmax = cuvec3f(1.0f, 1.0f, 1.0f);
    for (int i = 0; i < 15; ++i) {
        const cuvec3f p = cube.get_point(i);
        printf("vertex %d: (%1.3f %1.3f %1.3f)\n", i, p.x, p.y, p.z);
    }
    float total = 0.0f;
    for (int t = 0; t < 24; ++t) {
        tetrahedron tet = cube.get_tetrahedron(t);
        const float v = tet.volume();
        printf("tet %d: volume: %1.3f, vsign %d\n", t, v, tet.volume_sign());
        total += v;
    }
    printf("total volume = %1.3f\n", total);
}

void test_mtcube_triangulation()
{
    struct setting {
        float corner, face, centre;
    };
    const setting settings[] = {
        {0.0f, 0.0f, 0.0f},  {1.0f, 1.0f, -1.0f},  {-1.0f, -1.0f, 1.0f},
        {1.0f, 1.0f, 0.1f},  {1.0f, 1.0f, -0.1f},  {1.0f, 1.0f, -0.25f},
        {1.0f, 1.0f, -0.5f}, {0.0f, 0.0f, 1.0f},   {1.0f, -1.0f, -1.0f},
    };
    mtcube cube;
    cube.pmin = cuvec3f(-0.5f, -0.5f, -0.5f);
    cube.pmax = cuvec3f(0.5f, 0.5f, 0.5f);
    for (const setting& s : settings) {
        for (int i = 0; i < 8; ++i) cube.fvals[i] = s.corner;
        cube.fvals[8] = s.centre;
        for (int i = 9; i < 15; ++i) cube.fvals[i] = s.face;
        printf("Cube (%1.3f, %1.3f, %1.3f): %d tris, %1.3f area\n", s.corner, s.face, s.centre, cube.count_triangles(),
               cube.count_triarea());
    }
}

} // namespace qorcuda::fractallevelset
