// Advice for large buffers that are written once, at once: the triangles an
// in-memory collector keeps. Fresh memory costs the system a page fault per
// page on its first touch; with 4 KB pages that is a fault per 4 KB of
// triangles, which costs more than copying them.
#ifndef QORCUFRACLS_HUGE_PAGES_HPP
#define QORCUFRACLS_HUGE_PAGES_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qorcuda::fractallevelset {

// Asks the system to back the whole huge pages (2 MB) inside [p, p + bytes)
// with huge pages where it grants them on request (Linux's transparent huge
// pages in their "madvise" mode; "always" does so anyway), before they are
// first touched. Only advice: contents never change, and where the system
// declines nothing does. Buffers smaller than a huge page are left alone.
void advise_huge_pages(void* p, size_t bytes);

// Resizes v to n elements; when that needs more room, the new buffer (at
// least twice the old one, as the vector would grow, or `room` when more)
// is advised to take huge pages before anything is copied into it.
template <typename T>
void resize_advised(std::vector<T>& v, size_t n, size_t room = 0)
{
    if (n > v.capacity()) {
        std::vector<T> bigger;
        bigger.reserve(std::max({n, 2 * v.capacity(), room}));
        advise_huge_pages(bigger.data(), sizeof(T) * bigger.capacity());
        bigger.insert(bigger.end(), v.begin(), v.end());
        v.swap(bigger);
    }
    v.resize(n);
}

} // namespace qorcuda::fractallevelset

#endif
