// The chunked collector gives back every triangle in the order given, across
// block sizes that put a copy task's range over several chunks or a chunk
// over several tasks; past its limit, or once memory ran out, it keeps
// nothing and still counts what it was given.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_io/chunked_collector.hpp"

using namespace qorcuda::fractallevelset;

namespace {

// Blocks of the given sizes whose floats count up from 0, and the whole of
// them as one array.
struct numbered_blocks {
    std::vector<std::vector<float>> tris;
    std::vector<float> whole;
    explicit numbered_blocks(const std::vector<int>& sizes)
    {
        for (int n : sizes) {
            std::vector<float> t;
            for (int i = 0; i < 9 * n; ++i) t.push_back(static_cast<float>(whole.size() + t.size()));
            whole.insert(whole.end(), t.begin(), t.end());
            tris.push_back(std::move(t));
        }
    }
    mesh_block block(size_t b) const
    {
        mesh_block m;
        m.tris = tris[b].data();
        m.ntri = static_cast<int64_t>(tris[b].size() / 9);
        return m;
    }
};

TEST(ChunkedCollector, GivesBackEveryTriangleInOrder)
{
    const struct {
        const char* name;
        std::vector<int> blocks;
    } cases[] = {
        {"no blocks", {}},
        {"empty blocks between", {0, 3, 0, 5, 0}},
        {"one block", {7}},
        // A copy task moves 32768 triangles: tasks that start inside a
        // chunk, end inside the next, or span several small chunks.
        {"chunks across task bounds", {30000, 1, 40000, 2, 2, 70000, 5}},
        {"a chunk of exactly one task", {32768, 32768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const numbered_blocks given(c.blocks);
        chunked_collector collector(1L << 30);
        for (size_t b = 0; b < c.blocks.size(); ++b) ASSERT_TRUE(collector.put(given.block(b)));
        EXPECT_TRUE(collector.finish());
        ASSERT_EQ(collector.kept() * 9, static_cast<int64_t>(given.whole.size()));
        EXPECT_EQ(collector.given(), collector.kept());
        std::vector<float> out(given.whole.size() + 1, -1.0f);
        collector.move_into(out.data());
        EXPECT_EQ(out.back(), -1.0f) << "nothing past the mesh is written";
        out.pop_back();
        EXPECT_EQ(out, given.whole);
    }
}

TEST(ChunkedCollector, PastItsLimitKeepsNothingAndCountsOn)
{
    const numbered_blocks given({2, 3, 5});
    chunked_collector collector(4);
    EXPECT_TRUE(collector.put(given.block(0)));
    EXPECT_FALSE(collector.put(given.block(1)));
    EXPECT_FALSE(collector.put(given.block(2)));
    EXPECT_FALSE(collector.finish());
    EXPECT_EQ(collector.given(), 10);
    EXPECT_EQ(collector.kept(), 0) << "what was kept is released";
    EXPECT_EQ(collector.short_of(), chunked_collector::shortfall::too_many);
    EXPECT_EQ(collector.error(), "too many triangles for one mesh");
}

} // namespace
