// Failure paths of the slab engine through the modes front: a device
// allocation or a kernel that fails ends the run with one line, a failure
// result, and the bag as it was.
#include <gtest/gtest.h>

#include <string>

#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "engines/slab_engine.hpp"
#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

struct failure_case {
    const char* name;
    int mode;          // 1 mesh, 2 count, 3 area
    int failing;       // device allocation that fails (from 0), -1 none
    bool kernel_error; // a runtime error pending when the field pass ends
    const char* line;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

// Allocations of a run, in order: values, per-cell slots, then (mesh) the
// offsets and the triangle buffer.
const failure_case failures[] = {
    {"mesh_values", 1, 0, false, "marchingtets_gpu error: failed to allocate counting buffers\n"},
    {"mesh_counts", 1, 1, false, "marchingtets_gpu error: failed to allocate counting buffers\n"},
    {"mesh_offsets", 1, 2, false, "marchingtets_gpu error: failed to allocate offset buffers\n"},
    {"mesh_triangles", 1, 3, false, "marchingtets_gpu error: failed to allocate the triangle buffer for "},
    {"mesh_kernel", 1, -1, true, "mt_slab_fieldpass error: launch failure\n"},
    {"count_values", 2, 0, false, "marchingtets_gpu error: failed to allocate counting buffers\n"},
    {"count_kernel", 2, -1, true, "mt_slab_fieldpass error: launch failure\n"},
    {"area_slots", 3, 1, false, "marchingtets_gpu error: failed to allocate counting buffers\n"},
    {"area_kernel", 3, -1, true, "mt_slab_fieldpass error: launch failure\n"},
};

class SlabFailures : public testing::TestWithParam<failure_case> {};

TEST_P(SlabFailures, OneLineAndNoResult)
{
    const failure_case& c = GetParam();
    const marchingtet_pars p = testgrid::sphere_grid(12);
    bagoftriangles bag;
    bag.tris.resize(18);
    qorcu_host::fail_allocation(c.failing);
    if (c.kernel_error) qorcu_host::set_last_error(cudaErrorLaunchFailure);
    testing::internal::CaptureStderr();
    long result = 0;
    float area = -1.0f;
    if (c.mode == 1) result = (mt_mode_mesh(p, &bag, 32, 256, 0, mt_engine::slabs) ? 1 : -1);
    if (c.mode == 2) result = mt_mode_count(p, 32, 256, 0, mt_engine::slabs);
    if (c.mode == 3) result = (mt_mode_area(p, 32, 256, area, mt_engine::slabs) ? 1 : -1);
    const std::string out = testing::internal::GetCapturedStderr();
    qorcu_host::fail_allocation(-1);
    cudaGetLastError();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_EQ(bag.tris.length, 18);
    EXPECT_EQ(area, -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Paths, SlabFailures, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

} // namespace
