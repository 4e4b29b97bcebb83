// The in-memory collector keeps blocks in order up to its limit; past it,
// or once memory ran out, it keeps nothing, refuses further blocks, and
// still counts what it was given, so that a failure can name the count.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_io/mesh_collector.hpp"

using namespace qorcuda::fractallevelset;

namespace {

// A block of n triangles whose floats count up from `first`.
struct numbered_block {
    std::vector<float> tris;
    mesh_block block;
    numbered_block(int n, float first)
    {
        for (int i = 0; i < 9 * n; ++i) tris.push_back(first + static_cast<float>(i));
        block.tris = tris.data();
        block.ntri = n;
    }
};

TEST(MeshCollector, KeepsBlocksInOrderUpToItsLimit)
{
    const struct {
        const char* name;
        int64_t limit;
        int blocks[3];
        bool ok;
        int64_t given;
    } cases[] = {
        {"within", 10, {2, 3, 5}, true, 10},
        {"empty blocks", 10, {0, 4, 0}, true, 4},
        {"past the limit", 6, {2, 3, 5}, false, 10},
        {"first block too many", 1, {2, 3, 5}, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mesh_collector collector(c.limit);
        std::vector<float> want;
        bool all_taken = true;
        float first = 0.0f;
        for (int n : c.blocks) {
            numbered_block b(n, first);
            first += 9.0f * static_cast<float>(n);
            want.insert(want.end(), b.tris.begin(), b.tris.end());
            all_taken = collector.put(b.block) && all_taken;
        }
        EXPECT_EQ(collector.given(), c.given);
        EXPECT_EQ(all_taken, c.ok);
        EXPECT_EQ(collector.finish(), c.ok);
        if (c.ok) {
            EXPECT_EQ(collector.tris, want);
            EXPECT_EQ(collector.short_of(), mesh_collector::shortfall::none);
            EXPECT_EQ(collector.error(), "");
        } else {
            EXPECT_TRUE(collector.tris.empty()) << "what was kept is released";
            EXPECT_EQ(collector.short_of(), mesh_collector::shortfall::too_many);
            EXPECT_EQ(collector.error(), "too many triangles for one mesh");
        }
    }
}

} // namespace
