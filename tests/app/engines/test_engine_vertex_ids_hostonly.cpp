// The device buffer of the vertex ids is one more allocation of the engines
// that run on the device: when it fails, the run ends with one line and the
// sink gets nothing. Without ids there is no such buffer.
#include <gtest/gtest.h>

#include <string>

#define QORCU_HOSTRUNTIME_DIRECT_INCLUDE
#include "qorcu_hostruntime.hpp"
#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

class id_counting_sink : public mesh_sink {
public:
    int blocks = 0, finished = 0;
    bool put(const mesh_block&) override
    {
        ++blocks;
        return true;
    }
    bool finish() override
    {
        ++finished;
        return true;
    }
    bool wants_vertex_ids() const override { return true; }
};

TEST(EngineVertexIdsFailures, IdBufferThatCannotBeHadEndsTheRun)
{
    const struct {
        const char* name;
        mt_engine engine;
        int failing;  // the ids' allocation, after the engine's own
    } cases[] = {{"slabs", mt_engine::slabs, 4}, {"kernels", mt_engine::kernels, 3}};
    const marchingtet_pars p = testgrid::sphere_grid(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        id_counting_sink ok;
        ASSERT_TRUE(mt_mode_mesh(p, ok, 32, 256, 0, c.engine));
        id_counting_sink sink;
        qorcu_host::fail_allocation(c.failing);
        testing::internal::CaptureStderr();
        const bool result = mt_mode_mesh(p, sink, 32, 256, 0, c.engine);
        const std::string out = testing::internal::GetCapturedStderr();
        qorcu_host::fail_allocation(-1);
        EXPECT_FALSE(result);
        EXPECT_EQ(out.rfind("marchingtets_gpu error: failed to allocate the triangle buffer", 0), 0u) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        EXPECT_EQ(sink.blocks, 0);
        EXPECT_EQ(sink.finished, 0);
        // A sink without ids makes no such allocation.
        bagoftriangles bag;
        qorcu_host::fail_allocation(c.failing);
        EXPECT_TRUE(mt_mode_mesh(p, &bag, 32, 256, 0, c.engine));
        qorcu_host::fail_allocation(-1);
        EXPECT_GT(bag.tris.length, 0);
    }
}

} // namespace
