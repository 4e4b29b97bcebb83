// Huge-page advice is only advice: whatever the range, every byte of the
// buffer and of the memory around it keeps its contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh_io/huge_pages.hpp"

using namespace qorcuda::fractallevelset;

namespace {

TEST(HugePages, AdviceKeepsEveryByteInAndAroundTheRange)
{
    constexpr size_t mb2 = size_t(1) << 21;
    const struct {
        size_t offset, bytes;
    } cases[] = {
        {0, 0}, {4, 100}, {0, mb2 - 1}, {12, mb2 + 4096}, {4096 + 12, 3 * mb2 + 5}, {mb2, 2 * mb2},
    };
    // An arena of touched memory with room for every range and a margin.
    std::vector<uint32_t> arena(8 * mb2 / sizeof(uint32_t));
    for (size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<uint32_t>(i * 2654435761u);
    const std::vector<uint32_t> before = arena;
    char* base = reinterpret_cast<char*>(arena.data()) + mb2 / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.bytes));
        advise_huge_pages(base + c.offset, c.bytes);
        EXPECT_EQ(arena, before);
    }
}

} // namespace
