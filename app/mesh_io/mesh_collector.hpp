// The in-memory triangle collector: keeps every triangle it is given, in
// order, for callers that want the whole mesh in memory (the bag entries,
// tests, benchmarks, arrays handed to another program). Memory grows with
// the mesh, unlike the file sinks.
#ifndef QORCUFRACLS_MESH_COLLECTOR_HPP
#define QORCUFRACLS_MESH_COLLECTOR_HPP

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "mesh_io/mesh_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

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
            tris.insert(tris.end(), block.tris, block.tris + floats_per_triangle * block.ntri);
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

private:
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
