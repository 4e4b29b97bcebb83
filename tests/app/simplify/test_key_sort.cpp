// The simplifier's key sort against the standard library's stable sort:
// keys of every width up to 64 bits, ties kept in order, and the sizes at
// the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "simplify/key_sort.hpp"

namespace si = qorcuda::fractallevelset::simplify_internal;

TEST(KeySort, KeyBitsCoverEveryKeyBelowTheBound)
{
    const std::pair<uint64_t, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {2048, 11}, {2049, 12},
                                              {uint64_t(1) << 32, 32}, {(uint64_t(1) << 32) + 1, 33}, {~uint64_t(0), 64}};
    for (const auto& c : cases) EXPECT_EQ(si::key_bits(c.first), c.second) << c.first;
}

TEST(KeySort, MatchesAStableSortAtEveryWidthAndSize)
{
    std::mt19937_64 rng(7);
    for (const int bits : {1, 5, 11, 12, 22, 23, 33, 64})
        for (const size_t n : {size_t(0), size_t(1), size_t(2), size_t(2047), size_t(20000)}) {
            // A payload of the first place of each element shows whether
            // equal keys kept their order; few distinct keys make many ties.
            const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
            std::vector<std::pair<uint64_t, uint32_t>> v(n);
            for (size_t i = 0; i < n; ++i) v[i] = {(rng() & mask) & (i % 3 == 0 ? mask : uint64_t(0xff)), uint32_t(i)};
            auto expected = v;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::pair<uint64_t, uint32_t>> scratch;
            si::key_sort(v, scratch, bits, [](const std::pair<uint64_t, uint32_t>& x) { return x.first; });
            EXPECT_EQ(v, expected) << bits << " bits, " << n << " elements";
        }
}
