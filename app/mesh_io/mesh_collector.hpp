// The in-memory triangle collector: keeps every triangle it is given, in
// order, for callers that want the whole mesh in memory (the bag entries,
// tests, benchmarks, arrays handed to another program). Memory grows with
// the mesh, unlike the file sinks.
#ifndef QORCUFRACLS_MESH_COLLECTOR_HPP
#define QORCUFRACLS_MESH_COLLECTOR_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "mesh_io/huge_pages.hpp"
#include "mesh_io/mesh_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

class chunked_collector;

class mesh_collector : public mesh_sink {
public:
    // Why the collector stopped keeping triangles.
    enum class shortfall { none, too_many, no_memory };

    // At most max_triangles triangles are kept; more is a failure.
    explicit mesh_collector(int64_t max_triangles = std::numeric_limits<int64_t>::max() / floats_per_triangle)
        : max_triangles_(max_triangles)
    {
    }

    std::vector<float> tris;  // 9 floats per triangle

    // Takes a block. After a failure it keeps nothing more (the triangles
    // kept so far are released) but goes on counting what it is given.
    bool put(const mesh_block& block) override
    {
        given_ += block.ntri;
        if (shortfall_ != shortfall::none) return false;
        if (given_ > max_triangles_) return stop(shortfall::too_many, "too many triangles for one mesh");
        try {
            const size_t floats = static_cast<size_t>(floats_per_triangle * block.ntri);
            if (tris.size() + floats > tris.capacity()) grow(tris.size() + floats);
            tris.insert(tris.end(), block.tris, block.tris + floats);
            return true;
        } catch (const std::bad_alloc&) {
            return stop(shortfall::no_memory, "not enough memory to hold the mesh");
        }
    }

    bool finish() override { return shortfall_ == shortfall::none; }
    bool takes_partial_layers() const override { return true; }

    // Triangles given so far, kept or not.
    int64_t given() const { return given_; }
    shortfall short_of() const { return shortfall_; }

    // Triangles it may still be given before it fails with too_many.
    int64_t room() const { return max_triangles_ - given_; }

    // Takes every triangle a chunked collector was given, as put() would
    // have taken its blocks one by one (the same contents, count, failure
    // and line), copying them into tris once, on the pool; `from` is left
    // empty. For a run the caller does not look at until it ends (the
    // library entry): tris then never doubles and copies as the mesh grows.
    // Defined with chunked_collector.
    bool take(chunked_collector& from);

private:
    // Doubles the room (at least to `floats`) as the vector would, but
    // advises the new buffer to take huge pages before the triangles are
    // copied in: the buffer is fresh memory, and a page fault per 4 KB costs
    // more than the copy (mesh_io/huge_pages.hpp).
    void grow(size_t floats)
    {
        std::vector<float> bigger;
        bigger.reserve(std::max(floats, 2 * tris.capacity()));
        advise_huge_pages(bigger.data(), sizeof(float) * bigger.capacity());
        bigger.insert(bigger.end(), tris.begin(), tris.end());
        tris.swap(bigger);
    }

    bool stop(shortfall why, const char* line)
    {
        shortfall_ = why;
        std::vector<float>().swap(tris);
        return fail(line);
    }

    int64_t max_triangles_;
    int64_t given_ = 0;
    shortfall shortfall_ = shortfall::none;
};

} // namespace qorcuda::fractallevelset

#endif
