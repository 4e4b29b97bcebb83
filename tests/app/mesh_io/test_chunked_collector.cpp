// The chunked collector gives back every triangle in the order given, across
// block sizes that put a copy task's range over several chunks or a chunk
// over several tasks; past its limit, or once memory ran out, it keeps
// nothing and still counts what it was given. A mesh_collector that takes
// what one kept ends as if it had been put the blocks itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// Against a mesh_collector put the same blocks one by one: the same
// triangles after what it held, the same count, failure and line, with a
// limit met before, within or after the blocks, and for a collector that
// had failed already.
TEST(ChunkedCollector, MeshCollectorTakesItAsIfPutTheBlocks)
{
    const struct {
        const char* name;
        int64_t limit;
        std::vector<int> before;  // put straight into the collector first
        std::vector<int> blocks;  // through the chunked collector
    } cases[] = {
        {"into an empty collector", 1L << 30, {}, {3, 0, 5}},
        {"after what it held, across copy tasks", 1L << 30, {2}, {4, 40000, 1}},
        {"nothing to take", 1L << 30, {2}, {}},
        {"exactly at the limit", 14, {2}, {4, 8}},
        {"past the limit", 9, {2}, {4, 8}},
        {"failed before", 1, {2}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> all = c.before;
        all.insert(all.end(), c.blocks.begin(), c.blocks.end());
        const numbered_blocks given(all);
        mesh_collector reference(c.limit), taker(c.limit);
        bool reference_ok = true;
        for (size_t b = 0; b < all.size(); ++b) reference_ok = reference.put(given.block(b)) && reference_ok;
        bool taker_ok = true;
        for (size_t b = 0; b < c.before.size(); ++b) taker_ok = taker.put(given.block(b)) && taker_ok;
        chunked_collector chunks(std::max<int64_t>(0, taker.room()));
        for (size_t b = c.before.size(); b < all.size(); ++b) chunks.put(given.block(b));
        taker_ok = taker.take(chunks) && taker_ok;
        EXPECT_EQ(taker_ok, reference_ok);
        EXPECT_EQ(taker.tris, reference.tris);
        EXPECT_EQ(taker.given(), reference.given());
        EXPECT_EQ(taker.short_of(), reference.short_of());
        EXPECT_EQ(taker.error(), reference.error());
        EXPECT_EQ(taker.finish(), reference.finish());
    }
}

} // namespace
