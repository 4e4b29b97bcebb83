// Advice for large buffers that are written once, at once: the triangles an
// in-memory collector keeps. Fresh memory costs the system a page fault per
// page on its first touch; with 4 KB pages that is a fault per 4 KB of
// triangles, which costs more than copying them.
#ifndef QORCUFRACLS_HUGE_PAGES_HPP
#define QORCUFRACLS_HUGE_PAGES_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorcuda::fractallevelset {

// Asks the system to back the whole huge pages (2 MB) inside [p, p + bytes)
// with huge pages where it grants them on request (Linux's transparent huge
// pages in their "madvise" mode; "always" does so anyway), before they are
// first touched. Only advice: contents never change, and where the system
// declines nothing does. Buffers smaller than a huge page are left alone.
void advise_huge_pages(void* p, size_t bytes);

// Backs the pages of [p, p + bytes) with memory now, as a first write
// would, a huge page's worth at a time on the threads of `loop` (a
// parallel_for: the pool that is free). The first write of a fresh buffer
// (a vector's resize, which writes zeros on one thread) then finds its
// pages there: one thread taking every page fault of tens of megabytes
// costs several times its writing. Contents never change; where the system
// cannot do it (before Linux 5.14) the first write does as before.
void prefault_range(void* p, size_t bytes);  // the part of one thread
constexpr size_t prefault_piece_bytes = size_t(1) << 21;
template <typename Loop>
void prefault_pages(void* p, size_t bytes, Loop&& loop)
{
    char* const begin = static_cast<char*>(p);
    const int64_t pieces = int64_t((bytes + prefault_piece_bytes - 1) / prefault_piece_bytes);
    loop(pieces, 1, [begin, bytes](int64_t b, int64_t e) {
        const size_t from = size_t(b) * prefault_piece_bytes;
        const size_t to = std::min(bytes, size_t(e) * prefault_piece_bytes);
        prefault_range(begin + from, to - from);
    });
}

// Resizes v to n elements; when that needs more room, the new buffer (at
// least twice the old one, as the vector would grow, or `room` when more)
// is advised to take huge pages, and its first n elements are prefaulted on
// `loop`, before anything is copied into it.
template <typename T, typename Loop>
void resize_advised(std::vector<T>& v, size_t n, size_t room, Loop&& loop)
{
    if (n > v.capacity()) {
        std::vector<T> bigger;
        bigger.reserve(std::max({n, 2 * v.capacity(), room}));
        advise_huge_pages(bigger.data(), sizeof(T) * bigger.capacity());
        prefault_pages(bigger.data(), sizeof(T) * n, loop);
        bigger.insert(bigger.end(), v.begin(), v.end());
        v.swap(bigger);
    }
    v.resize(n);
}

} // namespace qorcuda::fractallevelset

#endif
