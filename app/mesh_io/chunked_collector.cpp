// The chunked collector: blocks kept as chunks, copied out in parallel.
#include "mesh_io/chunked_collector.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "mesh_io/huge_pages.hpp"
#include "qorcu_cpupool.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Triangles one task of the final copy moves: about 1 MB, so that every
// core gets several tasks of a mesh of a few blocks.
constexpr int64_t copy_task_triangles = 1L << 15;

} // namespace

bool chunked_collector::put(const mesh_block& block)
{
    given_ += block.ntri;
    if (shortfall_ != shortfall::none) return false;
    if (given_ > max_triangles_) return stop(shortfall::too_many, "too many triangles for one mesh");
    if (block.ntri == 0) return true;
    try {
        chunks_.reserve(chunks_.size() + 1);
        const size_t floats = static_cast<size_t>(block.ntri) * floats_per_triangle;
        // Not value-initialised: every float is written by the copy.
        chunk c{std::unique_ptr<float[]>(new float[floats]), kept_, block.ntri};
        advise_huge_pages(c.tris.get(), sizeof(float) * floats);
        std::memcpy(c.tris.get(), block.tris, sizeof(float) * floats);
        chunks_.push_back(std::move(c));
        kept_ += block.ntri;
        return true;
    } catch (const std::bad_alloc&) {
        return stop(shortfall::no_memory, "not enough memory to hold the mesh");
    }
}

void chunked_collector::move_into(float* out)
{
    if (out == nullptr) {
        std::vector<chunk>().swap(chunks_);
        return;
    }
    // Task t copies triangles [t * copy_task_triangles, ...) of the mesh,
    // from the chunk holding its first triangle on. Allocates nothing.
    const int64_t tasks = (kept_ + copy_task_triangles - 1) / copy_task_triangles;
    advise_huge_pages(out, sizeof(float) * static_cast<size_t>(kept_ * floats_per_triangle));
    qorcuda::util::cpupool_for(tasks, 1, [&](int64_t b, int64_t e) {
        for (int64_t t = b; t < e; ++t) {
            int64_t at = t * copy_task_triangles;
            const int64_t end = std::min(kept_, at + copy_task_triangles);
            auto c = std::upper_bound(chunks_.begin(), chunks_.end(), at,
                                      [](int64_t tri, const chunk& k) { return tri < k.first; }) - 1;
            for (; at < end; ++c) {
                const int64_t n = std::min(end, c->first + c->ntri) - at;
                std::memcpy(out + at * floats_per_triangle, c->tris.get() + (at - c->first) * floats_per_triangle,
                            sizeof(float) * static_cast<size_t>(n * floats_per_triangle));
                at += n;
            }
        }
    });
    std::vector<chunk>().swap(chunks_);
}

bool mesh_collector::take(chunked_collector& from)
{
    given_ += from.given();
    if (shortfall_ != shortfall::none) {
        from.move_into(nullptr);
        return false;
    }
    if (from.short_of() != shortfall::none) {
        shortfall_ = from.short_of();
        std::vector<float>().swap(tris);
        return fail(from.error());
    }
    if (given_ > max_triangles_) {
        from.move_into(nullptr);
        return stop(shortfall::too_many, "too many triangles for one mesh");
    }
    try {
        const size_t at = tris.size(), floats = static_cast<size_t>(from.kept()) * floats_per_triangle;
        if (at + floats > tris.capacity()) {
            // Exactly the room the mesh needs, advised to take huge pages
            // and prefaulted on every core before resize() writes it on one.
            std::vector<float> room;
            room.reserve(at + floats);
            advise_huge_pages(room.data(), sizeof(float) * room.capacity());
            prefault_pages(room.data(), sizeof(float) * room.capacity(),
                           [](int64_t n, int64_t grain, const auto& body) { qorcuda::util::cpupool_for(n, grain, body); });
            room.insert(room.end(), tris.begin(), tris.end());
            tris.swap(room);
        }
        tris.resize(at + floats);
        from.move_into(tris.data() + at);
        return true;
    } catch (const std::bad_alloc&) {
        from.move_into(nullptr);
        return stop(shortfall::no_memory, "not enough memory to hold the mesh");
    }
}

bool chunked_collector::stop(shortfall why, const char* line)
{
    shortfall_ = why;
    std::vector<chunk>().swap(chunks_);
    kept_ = 0;
    return fail(line);
}

} // namespace qorcuda::fractallevelset
