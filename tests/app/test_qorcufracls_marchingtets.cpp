// The meshing pipeline on the kernels: cell indexing, the per-thread frame
// of the kernels, and whole-grid properties of the meshes they produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/mesh_checks.hpp"
#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;
using testgrid::bulb_grid;
using testgrid::sphere_grid;

namespace {

// The corners are compared with ==, which works because each expected value is rounded once: the
// factors 1, 2 and 4 multiply exactly, and the factor 3 falls on y, whose minimum is 0, so the
// addition changes nothing.
TEST(MtGetCube, IndexingAndCorners)
{
    const marchingtet_pars p =
        testgrid::run_record(cuvec3f(-1.0f, 0.0f, 2.0f), cuvec3f(1.0f, 0.3f, 2.7f), 4, 3, 2, testgrid::field(0, 1.0f));
    mtcube c;
    // Cells are numbered with x running fastest, then y, then z: 17 = 1 + 4 * (1 + 3 * 1).
    mtgetcube(p, 17, c);  // i = 1, j = 1, k = 1
    const cuvec3f d = mt_celldelta(p);
    EXPECT_EQ(c.pmin.x, p.xyz_min.x + d.x * 1.0f);
    EXPECT_EQ(c.pmin.y, p.xyz_min.y + d.y * 1.0f);
    EXPECT_EQ(c.pmin.z, p.xyz_min.z + d.z * 1.0f);
    EXPECT_EQ(c.pmax.x, p.xyz_min.x + d.x * 2.0f);

    mtgetcube(p, 0, c);
    EXPECT_EQ(c.pmin.x, p.xyz_min.x);
    EXPECT_EQ(c.pmin.y, p.xyz_min.y);
    EXPECT_EQ(c.pmin.z, p.xyz_min.z);

    mtgetcube(p, 4 * 3 * 2 - 1, c);
    EXPECT_EQ(c.pmax.x, p.xyz_min.x + d.x * 4.0f);
    EXPECT_EQ(c.pmax.y, p.xyz_min.y + d.y * 3.0f);
    EXPECT_EQ(c.pmax.z, p.xyz_min.z + d.z * 2.0f);
}

// A face shared by two cells has to come from the same index in both, i + 1 for one cell's upper
// side and i for the next cell's lower side. Adding the cell size to pmin instead would round a
// second time and could leave a gap in the mesh.
TEST(MtPlaceCube, NeighboursShareTheirFaceBitForBit)
{
    const marchingtet_pars p =
        testgrid::run_record(cuvec3f(-1.13f, -0.77f, 0.1f), cuvec3f(0.91f, 1.37f, 0.7f), 7, 5, 3, testgrid::field(0, 1.0f));
    const cuvec3f d = mt_celldelta(p);
    mtcube a, b;
    for (long c = 0; c + 1 < mt_ncells(p); ++c) {
        // The last cell of a row has no neighbour in x: with Nx = 7, cell 6 ends its row and cell
        // 7 starts the next one.
        if ((c + 1) % p.Nx == 0) continue;
        mt_placecube(p, d, c, a);
        mt_placecube(p, d, c + 1, b);
        EXPECT_EQ(a.pmax.x, b.pmin.x) << c;
    }
    mt_placecube(p, d, 17, a);
    long i, j, k;
    mt_cellijk(p, 17, i, j, k);
    EXPECT_EQ(a.pmin.y, fmaf(d.y, float(j), p.xyz_min.y));
    EXPECT_EQ(a.pmax.z, fmaf(d.z, float(k + 1), p.xyz_min.z));
}

// Every thread sets its own slot, also with no cell to serve, and sums its
// cells t, t+S, t+2S, ... only: compared with the same sums over the cells
// in a plain loop.
TEST(MarchingTetsKernels, EachThreadFillsItsSlotFromItsOwnCells)
{
    const marchingtet_pars p = testgrid::run_record(cuvec3f(-1.1f, -1.2f, -0.9f), cuvec3f(1.2f, 1.0f, 1.1f), 7, 6, 5,
                                                    testgrid::field(6, 2.0f));
    const long ncells = mt_ncells(p);
    const cuvec3f d = mt_celldelta(p);
    // The grid has 7 * 6 * 5 = 210 cells, so the last shape's 256 slots include 46, from 210 to
    // 255, that serve no cell and must come out as zero.
    const struct {
        int nblocks, nthreads;
    } launches[] = {{1, 1}, {3, 7}, {2, 128}};  // one thread for all, uneven stride, more threads than cells
    for (const auto& L : launches) {
        const int S = L.nblocks * L.nthreads;
        std::vector<int> want_counts(S, 0);
        std::vector<float> want_areas(S, 0.0f);
        // Cells are taken in rising order, so each slot adds its areas in the same order as its
        // thread does. Float sums depend on that order, and the areas are compared for equality.
        for (long c = 0; c < ncells; ++c) {
            mtcube cube;
            mt_placecube(p, d, c, cube);
            cube.eval_function(p.fpars);
            want_counts[c % S] += cube.count_triangles();
            want_areas[c % S] += cube.count_triarea();
        }
        int* dcounts = nullptr;
        float* dareas = nullptr;
        ASSERT_EQ(cudaMalloc(&dcounts, sizeof(int) * S), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&dareas, sizeof(float) * S), cudaSuccess);
        // Neither a count nor an area can be negative, so a slot that a kernel leaves unwritten
        // still shows its -1.
        std::vector<int> counts(S, -1);
        std::vector<float> areas(S, -1.0f);
        cudaMemcpy(dcounts, counts.data(), sizeof(int) * S, cudaMemcpyHostToDevice);
        cudaMemcpy(dareas, areas.data(), sizeof(float) * S, cudaMemcpyHostToDevice);
        qorcu_launch(marchingtets_gpu_tricount, L.nblocks, L.nthreads, p, dcounts);
        qorcu_launch(marchingtets_gpu_areacount, L.nblocks, L.nthreads, p, dareas);
        cudaDeviceSynchronize();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        cudaMemcpy(counts.data(), dcounts, sizeof(int) * S, cudaMemcpyDeviceToHost);
        cudaMemcpy(areas.data(), dareas, sizeof(float) * S, cudaMemcpyDeviceToHost);
        cudaFree(dcounts);
        cudaFree(dareas);
        EXPECT_EQ(counts, want_counts) << L.nblocks << "x" << L.nthreads;
        EXPECT_EQ(areas, want_areas) << L.nblocks << "x" << L.nthreads;
    }
}

// Device copies of host vectors, and back.
template <typename T>
T* to_device(const std::vector<T>& v)
{
    // The caller owns the device buffer; from_device releases it.
    T* d = nullptr;
    EXPECT_EQ(cudaMalloc(&d, sizeof(T) * v.size()), cudaSuccess);
    cudaMemcpy(d, v.data(), sizeof(T) * v.size(), cudaMemcpyHostToDevice);
    return d;
}

// Copies n elements back and frees the device buffer, so a pointer can be passed here once. n may
// be less than the buffer holds.
template <typename T>
std::vector<T> from_device(T* d, size_t n)
{
    std::vector<T> v(n);
    cudaMemcpy(v.data(), d, sizeof(T) * n, cudaMemcpyDeviceToHost);
    cudaFree(d);
    return v;
}

// A run cut into launches over parts of whole rounds of the threads gives
// the slots and the triangle buffer of one launch over all cells, bit for
// bit: each thread carries its sum and its place in the buffer from part
// to part, the part at 0 clears the slots whatever they held, and a part
// may end past the last cell.
TEST(MarchingTetsKernels, PartsOfARunGiveTheWholeLaunchsResults)
{
    const marchingtet_pars p = testgrid::run_record(cuvec3f(-1.1f, -1.2f, -0.9f), cuvec3f(1.2f, 1.0f, 1.1f), 9, 7, 6,
                                                    testgrid::field(6, 2.0f));
    const long ncells = mt_ncells(p);
    // Of the 9 * 7 * 6 = 378 cells, 3 x 7 threads in parts of 4 rounds take 84 at a time, so the
    // fifth part runs from 336 to 420 and ends past the grid.
    const struct {
        int nblocks, nthreads, rounds_per_part;
    } launches[] = {{1, 1, 50}, {3, 7, 1}, {3, 7, 4}, {2, 16, 3}, {2, 128, 1}};
    for (const auto& L : launches) {
        SCOPED_TRACE(std::to_string(L.nblocks) + "x" + std::to_string(L.nthreads) + " in parts of " +
                     std::to_string(L.rounds_per_part) + " rounds");
        // A part covers whole rounds, so thread t starts every part at cell first + t and keeps
        // the cells it has in a single launch.
        const long S = long(L.nblocks) * L.nthreads, step = S * L.rounds_per_part;
        // Leftover values stand in the slots beforehand. A part at 0 that added to them instead of
        // clearing them would give counts 77 too high.
        const std::vector<int> stale_counts(S, 77);
        const std::vector<float> stale_areas(S, 5.0f);
        int* dcounts = to_device(stale_counts);
        float* dareas = to_device(stale_areas);
        qorcu_launch(marchingtets_gpu_tricount, L.nblocks, L.nthreads, p, dcounts);
        qorcu_launch(marchingtets_gpu_areacount, L.nblocks, L.nthreads, p, dareas);
        int* pcounts = to_device(stale_counts);
        float* pareas = to_device(stale_areas);
        // Parts go in rising order from 0: the first clears the slots and the others add to what
        // the earlier ones left.
        for (long first = 0; first < ncells; first += step) {
            qorcu_launch(marchingtets_gpu_tricount_part, L.nblocks, L.nthreads, p, first, first + step, pcounts);
            qorcu_launch(marchingtets_gpu_areacount_part, L.nblocks, L.nthreads, p, first, first + step, pareas);
        }
        cudaDeviceSynchronize();
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const std::vector<int> counts = from_device(dcounts, S), part_counts = from_device(pcounts, S);
        const std::vector<float> areas = from_device(dareas, S), part_areas = from_device(pareas, S);
        EXPECT_EQ(part_counts, counts);
        EXPECT_EQ(std::memcmp(part_areas.data(), areas.data(), sizeof(float) * S), 0);

        std::vector<long> offsets(S + 1, 0);
        // Running sum in floats, nine per triangle: counts of 2, 0 and 1 give offsets 0, 18, 18,
        // 27, and the last entry is the buffer length.
        for (long t = 0; t < S; ++t) offsets[t + 1] = offsets[t] + 9L * counts[t];
        const long nfloats = offsets[S];
        ASSERT_GT(nfloats, 0);
        // The box lies within 1.2 of the origin on each axis, so no vertex can have the coordinate
        // -9 and a float still holding it was not written.
        const std::vector<float> unset(nfloats, -9.0f);
        long* doffsets = to_device(offsets);
        float* dtris = to_device(unset);
        qorcu_launch(marchingtets_gpu_meshfill, L.nblocks, L.nthreads, p, static_cast<const long*>(doffsets), dtris);
        // The parts advance these offsets as they write, so they get a copy of their own; the
        // single launch only reads its offsets.
        long* poffsets = to_device(offsets);
        float* ptris = to_device(unset);
        for (long first = 0; first < ncells; first += step)
            qorcu_launch(marchingtets_gpu_meshfill_part, L.nblocks, L.nthreads, p, first, first + step, poffsets, ptris);
        cudaDeviceSynchronize();
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        // Called only to free the buffer; the values are dropped.
        from_device(doffsets, S);
        const std::vector<float> tris = from_device(dtris, nfloats), part_tris = from_device(ptris, nfloats);
        const std::vector<long> ends = from_device(poffsets, S + 1);
        EXPECT_EQ(std::memcmp(part_tris.data(), tris.data(), sizeof(float) * nfloats), 0);
        EXPECT_EQ(std::count(tris.begin(), tris.end(), -9.0f), 0) << "the whole buffer is written";
        // Each thread's offset ends where the next thread's triangles begin.
        EXPECT_EQ(std::vector<long>(ends.begin(), ends.begin() + S), std::vector<long>(offsets.begin() + 1, offsets.end()));
    }
}

TEST(MarchingTetsGpu, SphereIsWatertightWithTheRightAreaAndVolume)
{
    bagoftriangles bag;
    ASSERT_EQ(marchingtets_gpu(sphere_grid(64), &bag, 32, 256, 0), 1);
    const long ntri = bag.tris.length / 9;
    ASSERT_GT(ntri, 1000);
    EXPECT_EQ(bag.tris.length, 9 * ntri);
    EXPECT_EQ(meshcheck::unpaired_edges(bag.tris.data, ntri), 0);
    const double pi = 3.14159265358979323846;
    EXPECT_NEAR(meshcheck::area(bag.tris.data, ntri), 4.0 * pi, 0.005 * 4.0 * pi);
    EXPECT_NEAR(meshcheck::volume(bag.tris.data, ntri), 4.0 / 3.0 * pi, 0.01 * 4.0 / 3.0 * pi);

    const float area = marchingtets_area_gpu(sphere_grid(64), 32, 256, 0);
    EXPECT_NEAR(area, meshcheck::area(bag.tris.data, ntri), 1e-3 * area);
    EXPECT_EQ(marchingtets_tricount_gpu(sphere_grid(64), 32, 256, 0), ntri);
}

// An error that falls with the square of the cell size drops to about a quarter when the cells are
// halved; the factor 2.5 leaves room below that.
TEST(MarchingTetsGpu, SphereAreaErrorFallsAsCellsShrink)
{
    const double exact = 4.0 * 3.14159265358979323846;
    const double coarse = std::fabs(marchingtets_area_gpu(sphere_grid(16), 8, 64, 0) - exact);
    const double fine = std::fabs(marchingtets_area_gpu(sphere_grid(32), 8, 64, 0) - exact);
    EXPECT_LT(fine, coarse / 2.5);
}

TEST(MarchingTetsGpu, BulbCountMatchesMeshAndLaunchShapeOnlyReorders)
{
    const marchingtet_pars p = bulb_grid(40);
    bagoftriangles a, b;
    ASSERT_EQ(marchingtets_gpu(p, &a, 32, 256, 0), 1);
    ASSERT_EQ(marchingtets_gpu(p, &b, 3, 64, 0), 1);
    const long n = marchingtets_tricount_gpu(p, 7, 128, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(a.tris.length, 9 * n);
    EXPECT_EQ(b.tris.length, 9 * n);
    // Each thread writes its triangles as one run, so another launch shape orders the buffer
    // differently; sorting both removes the order.
    EXPECT_EQ(meshcheck::as_sorted_set(a.tris.data, n), meshcheck::as_sorted_set(b.tris.data, n));
    EXPECT_EQ(meshcheck::unclosed_edges(a.tris.data, n), 0);
    EXPECT_GT(meshcheck::volume(a.tris.data, n), 0.0);
}

TEST(MarchingTetsGpu, EmptyLevelSetAndEmptyGrid)
{
    // The nearest corner of this box is about 3.46 from the origin, far outside the radius of 0.1,
    // so the field is positive in every cell.
    const marchingtet_pars far = testgrid::run_record(cuvec3f(2, 2, 2), cuvec3f(3, 3, 3), 8, 8, 8, testgrid::field(0, 0.1f));
    marchingtet_pars empty = sphere_grid(8);
    empty.Ny = 0;
    for (const marchingtet_pars& p : {far, empty}) {
        bagoftriangles bag;
        // A mesh left from before must be replaced by the empty one: success with no triangles
        // sets the length to 0.
        bag.tris.resize(18);
        testing::internal::CaptureStdout();
        EXPECT_EQ(marchingtets_gpu(p, &bag, 32, 256, 0), 1);
        EXPECT_EQ(marchingtets_tricount_gpu(p, 32, 256, 0), 0);
        EXPECT_EQ(marchingtets_area_gpu(p, 32, 256, 0), 0.0f);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "verbosity 0 prints nothing on success";
        EXPECT_EQ(bag.tris.length, 0);
    }
}

} // namespace
