// Advice for large buffers that are written once, at once: the triangles an
// in-memory collector keeps. Fresh memory costs the system a page fault per
// page on its first touch; with 4 KB pages that is a fault per 4 KB of
// triangles, which costs more than copying them.
#ifndef QORCUFRACLS_HUGE_PAGES_HPP
#define QORCUFRACLS_HUGE_PAGES_HPP

#include <cstddef>

namespace qorcuda::fractallevelset {

// Asks the system to back the whole huge pages (2 MB) inside [p, p + bytes)
// with huge pages where it grants them on request (Linux's transparent huge
// pages in their "madvise" mode; "always" does so anyway), before they are
// first touched. Only advice: contents never change, and where the system
// declines nothing does. Buffers smaller than a huge page are left alone.
void advise_huge_pages(void* p, size_t bytes);

} // namespace qorcuda::fractallevelset

#endif
