// Failures inside the engines: each fails the run with its one line, after
// the lines of the steps that ran, and leaves the bag as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

// Array-new for the whole test program, able to refuse large requests: the
// host arrays of a run (a mesh's triangle array among them) come from it.
namespace {
std::atomic<size_t> refuse_array_new_from{0};  // bytes; 0: refuse none
}

// Every plain form is replaced, so each release matches its allocation.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    const size_t limit = refuse_array_new_from.load();
    if (limit != 0 && n >= limit) return nullptr;
    return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n)
{
    if (void* p = operator new[](n, std::nothrow)) return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

marchingtet_pars small_sphere() { return testgrid::sphere_grid(8); }

struct mesh_fault {
    int failing_alloc;          // -1: none
    cudaError_t pending_error;  // recorded before the run, seen after the first launch
    int verbosity;
    const char* out;            // standard output, with N for the triangle count
    const char* err;            // standard error, the same way
};

std::string with_count(std::string text, long n)
{
    for (size_t at; (at = text.find('N')) != std::string::npos;) text.replace(at, 1, std::to_string(n));
    return text;
}

TEST(MarchingTetsGpuFaults, MeshFailsCleanly)
{
    const long ntri = marchingtets_tricount_gpu(small_sphere(), 32, 256, 0);
    ASSERT_GT(ntri, 0);
    const mesh_fault cases[] = {
        {0, cudaSuccess, 2, "", "marchingtets_gpu error: failed to allocate counting buffers\n"},
        {1, cudaSuccess, 2, "", "marchingtets_gpu error: failed to allocate offset buffers\n"},
        {2, cudaSuccess, 0, "", "marchingtets_gpu error: failed to allocate the triangle buffer for N triangles\n"},
        {2, cudaSuccess, 2,
         "debug: launching marchingtets_gpu_tricount with <1,256>\n"
         "marchingtets_gpu: triangle count = N\n",
         "marchingtets_gpu error: failed to allocate the triangle buffer for N triangles\n"},
        {-1, cudaErrorLaunchFailure, 0, "", "marchingtets_gpu_tricount error: launch failure\n"},
        {-1, cudaErrorLaunchFailure, 2, "debug: launching marchingtets_gpu_tricount with <1,256>\n",
         "marchingtets_gpu_tricount error: launch failure\n"},
    };
    for (const mesh_fault& c : cases) {
        bagoftriangles bag;
        bag.tris.resize(9);
        bag.tris.data[0] = 5.0f;
        qorcu_host::fail_allocation(c.failing_alloc);
        if (c.pending_error != cudaSuccess) qorcu_host::set_last_error(c.pending_error);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(marchingtets_gpu(small_sphere(), &bag, 32, 256, c.verbosity), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        qorcu_host::fail_allocation(-1);
        cudaGetLastError();
        EXPECT_EQ(out, with_count(c.out, ntri));
        EXPECT_EQ(err, with_count(c.err, ntri));
        EXPECT_EQ(bag.tris.length, 9);
        EXPECT_EQ(bag.tris.data[0], 5.0f);
    }
}

TEST(MarchingTetsGpuFaults, CountAndAreaReportFailure)
{
    qorcu_host::fail_allocation(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(marchingtets_tricount_gpu(small_sphere(), 32, 256, 0), -1);
    qorcu_host::fail_allocation(0);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(small_sphere(), 32, 256, 0)));
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(small_sphere(), 32, 256, 0)));
    const std::string out = testing::internal::GetCapturedStderr();
    qorcu_host::fail_allocation(-1);
    cudaGetLastError();
    EXPECT_EQ(out,
              "marchingtets_gpu error: failed to allocate counting buffers\n"
              "marchingtets_gpu error: failed to allocate counting buffers\n"
              "marchingtets_gpu_areacount error: launch failure\n");
}

// A refused device buffer fails its run only: the runtime's error of the
// refusal is not left for the next run's first launch to report.
TEST(MarchingTetsGpuFaults, RefusedBufferIsNotTheNextRunsError)
{
    const marchingtet_pars p = small_sphere();
    cudaGetLastError();
    for (mt_engine e : {mt_engine::kernels, mt_engine::slabs}) {
        SCOPED_TRACE(e == mt_engine::kernels ? "kernels" : "slabs");
        const long ntri = mt_mode_count(p, 32, 256, 0, e);
        ASSERT_GT(ntri, 0);
        float want_area = 0.0f;
        ASSERT_EQ(mt_mode_area(p, 32, 256, want_area, e), 1);
        for (int mode = 1; mode <= 3; ++mode) {
            qorcu_host::fail_allocation(0);
            testing::internal::CaptureStderr();
            bagoftriangles bag;
            float area = 0.0f;
            const long failed = mode == 1 ? (mt_mode_mesh(p, &bag, 32, 256, 0, e) ? 1 : -1)
                                : mode == 2 ? mt_mode_count(p, 32, 256, 0, e)
                                            : (mt_mode_area(p, 32, 256, area, e) ? 1 : -1);
            qorcu_host::fail_allocation(-1);
            const long again = mode == 1 ? (mt_mode_mesh(p, &bag, 32, 256, 0, e) ? 1 : -1)
                               : mode == 2 ? mt_mode_count(p, 32, 256, 0, e)
                                           : (mt_mode_area(p, 32, 256, area, e) ? 1 : -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "marchingtets_gpu error: failed to allocate counting buffers\n")
                << "mode " << mode;
            EXPECT_EQ(failed, -1) << "mode " << mode;
            EXPECT_EQ(again, mode == 2 ? ntri : 1) << "mode " << mode;
            if (mode == 1) {
                EXPECT_EQ(bag.tris.length, 9 * ntri);
            }
            if (mode == 3) {
                EXPECT_EQ(area, want_area);
            }
        }
    }
}

// A host triangle array that cannot be had is the same one-line failure on
// both engines, after the count; the bag keeps its mesh.
TEST(MeshFaults, TriangleArrayRefused)
{
    const long ntri = marchingtets_tricount_gpu(small_sphere(), 32, 256, 0);
    ASSERT_GT(36 * ntri, 256 * 8) << "the mesh must be larger than the counting buffers";
    const std::string count = "marchingtets_gpu: triangle count = " + std::to_string(ntri) + "\n";
    const std::string failure =
        "marchingtets_gpu error: failed to allocate the triangle buffer for " + std::to_string(ntri) + " triangles\n";
    for (mt_engine engine : {mt_engine::kernels, mt_engine::cpu}) {
        bagoftriangles bag;
        bag.tris.resize(9);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        refuse_array_new_from = sizeof(float) * 9 * static_cast<size_t>(ntri);
        const int result = (mt_mode_mesh(small_sphere(), &bag, 32, 256, 1, engine) ? 1 : -1);
        refuse_array_new_from = 0;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failure);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), count);
        EXPECT_EQ(bag.tris.length, 9);
    }
}

} // namespace
