// Huge-page advice through madvise.
#include "mesh_io/huge_pages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace qorcuda::fractallevelset {

namespace {

// A huge page on x86-64 (and on arm64 with 4 KB pages).
constexpr uintptr_t huge_page_bytes = uintptr_t(1) << 21;

} // namespace

void advise_huge_pages(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const uintptr_t end = (begin + bytes) & ~(huge_page_bytes - 1);
    // A refusal (an old kernel, huge pages switched off) changes nothing.
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefault_range(void* p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    // madvise takes whole pages: the range is widened to them, which the
    // buffer's allocation holds (pages are never shared between mappings).
    const uintptr_t page = uintptr_t(4096);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
    // A refusal changes nothing: the first write faults the pages in.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace qorcuda::fractallevelset
