// Failures inside the kernel engine: each fails the run with its one line,
// after the lines of the steps that ran, and leaves the bag as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qorcufracls_modes.hpp"
#include "run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

marchingtet_pars small_sphere() { return testgrid::sphere_grid(8); }

struct mesh_fault {
    int failing_alloc;          // -1: none
    cudaError_t pending_error;  // recorded before the run, seen after the first launch
    int verbosity;
    const char* output;         // with N for the triangle count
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
        {0, cudaSuccess, 2, "marchingtets_gpu error: failed to allocate counting buffers\n"},
        {1, cudaSuccess, 2, "marchingtets_gpu error: failed to allocate offset buffers\n"},
        {2, cudaSuccess, 0, "marchingtets_gpu error: failed to allocate the triangle buffer for N triangles\n"},
        {2, cudaSuccess, 2,
         "debug: launching marchingtets_gpu_tricount with <1,256>\n"
         "marchingtets_gpu: triangle count = N\n"
         "marchingtets_gpu error: failed to allocate the triangle buffer for N triangles\n"},
        {-1, cudaErrorLaunchFailure, 0, "marchingtets_gpu_tricount error: launch failure\n"},
        {-1, cudaErrorLaunchFailure, 2,
         "debug: launching marchingtets_gpu_tricount with <1,256>\n"
         "marchingtets_gpu_tricount error: launch failure\n"},
    };
    for (const mesh_fault& c : cases) {
        bagoftriangles bag;
        bag.tris.resize(9);
        bag.tris.data[0] = 5.0f;
        qorcu_host::fail_allocation(c.failing_alloc);
        if (c.pending_error != cudaSuccess) qorcu_host::set_last_error(c.pending_error);
        testing::internal::CaptureStdout();
        EXPECT_EQ(marchingtets_gpu(small_sphere(), &bag, 32, 256, c.verbosity), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        qorcu_host::fail_allocation(-1);
        cudaGetLastError();
        EXPECT_EQ(out, with_count(c.output, ntri));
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
