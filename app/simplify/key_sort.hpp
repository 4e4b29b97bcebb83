// A stable sort by a small unsigned key: least significant digit first, 11
// bits a digit, in a scratch array the caller keeps. The simplifier sorts
// edges and corners of a tile by numbers below the tile's vertex count many
// times a try; a comparison sort of them cost as much as meshoptimizer's
// own pass did.
#ifndef QORCUFRACLS_KEY_SORT_HPP
#define QORCUFRACLS_KEY_SORT_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qorcuda::fractallevelset::simplify_internal {

// The bits a key below n needs (0 for n <= 1).
inline int key_bits(uint64_t n)
{
    int bits = 0;
    for (uint64_t m = n > 0 ? n - 1 : 0; m != 0; m >>= 1) ++bits;
    return bits;
}

// Sorts v by key(element), which must be below 2^bits, keeping the order of
// equal keys; scratch is resized and clobbered.
template <class T, class Key>
void key_sort(std::vector<T>& v, std::vector<T>& scratch, int bits, Key key)
{
    constexpr int digit = 11;
    constexpr size_t radix = size_t(1) << digit;
    if (v.size() < 2 || bits <= 0) return;
    scratch.resize(v.size());
    std::vector<size_t> count(radix);
    for (int shift = 0; shift < bits; shift += digit) {
        std::fill(count.begin(), count.end(), 0);
        for (const T& x : v) ++count[(uint64_t(key(x)) >> shift) & (radix - 1)];
        size_t at = 0;
        for (size_t& c : count) {
            const size_t here = c;
            c = at;
            at += here;
        }
        for (const T& x : v) scratch[count[(uint64_t(key(x)) >> shift) & (radix - 1)]++] = x;
        v.swap(scratch);
    }
}

} // namespace qorcuda::fractallevelset::simplify_internal

#endif
