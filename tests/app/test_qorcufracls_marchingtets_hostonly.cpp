// Failures inside the kernel path's mode entries: each fails the run with
// its message and leaves the bag as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qorcufracls_marchingtets.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars small_sphere()
{
    marchingtet_pars p;
    p.xyz_min = cuvec3f(-1.2f, -1.2f, -1.2f);
    p.xyz_max = cuvec3f(1.2f, 1.2f, 1.2f);
    p.Nx = p.Ny = p.Nz = 8;
    p.fpars.fractaliter = 0;
    p.fpars.threshold = 1.0f;
    p.fpars.freezethresh = 10.0f;
    p.fpars.exponent = 8.0f;
    p.fpars.isjulia = false;
    return p;
}

struct mesh_fault {
    int failing_alloc;               // -1: none
    cudaError_t pending_error;       // recorded before the run, seen after the first launch
    const char* message;
};

TEST(MarchingTetsGpuFaults, MeshFailsCleanly)
{
    const mesh_fault cases[] = {
        {0, cudaSuccess, "marchingtets_gpu error: failed to allocate counting buffers\n"},
        {1, cudaSuccess, "marchingtets_gpu error: failed to allocate offset buffers\n"},
        {2, cudaSuccess, "marchingtets_gpu error: failed to allocate the triangle buffer for"},
        {-1, cudaErrorLaunchFailure, "marchingtets_gpu_tricount error: launch failure\n"},
    };
    for (const mesh_fault& c : cases) {
        bagoftriangles bag;
        bag.tris.resize(9);
        bag.tris.data[0] = 5.0f;
        qorcu_host::fail_allocation(c.failing_alloc);
        if (c.pending_error != cudaSuccess) qorcu_host::set_last_error(c.pending_error);
        testing::internal::CaptureStdout();
        EXPECT_EQ(marchingtets_gpu(small_sphere(), &bag, 32, 256, 0), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        qorcu_host::fail_allocation(-1);
        cudaGetLastError();
        EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
        EXPECT_EQ(bag.tris.length, 9);
        EXPECT_EQ(bag.tris.data[0], 5.0f);
    }
}

TEST(MarchingTetsGpuFaults, CountAndAreaReportFailure)
{
    qorcu_host::fail_allocation(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(marchingtets_tricount_gpu(small_sphere(), 32, 256, 0), -1);
    qorcu_host::fail_allocation(0);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(small_sphere(), 32, 256, 0)));
    qorcu_host::set_last_error(cudaErrorLaunchFailure);
    EXPECT_TRUE(std::isnan(marchingtets_area_gpu(small_sphere(), 32, 256, 0)));
    const std::string out = testing::internal::GetCapturedStdout();
    qorcu_host::fail_allocation(-1);
    cudaGetLastError();
    EXPECT_EQ(out,
              "marchingtets_gpu error: failed to allocate counting buffers\n"
              "marchingtets_gpu error: failed to allocate counting buffers\n"
              "marchingtets_gpu_areacount error: launch failure\n");
}

} // namespace
