// The collector for a mesh that ends up in one array of its exact size (the
// triangle bag): every block is kept as a chunk of its own, so taking a
// block never moves what came before, and the chunks are copied into the
// caller's array once, at the end, on every core.
//
// A growing vector copies the mesh again at each doubling and touches about
// twice its size in fresh pages, all on the thread that takes the blocks;
// the engine then waits for that thread. A chunk is written once, while the
// engine computes the next block.
#ifndef QORCUFRACLS_CHUNKED_COLLECTOR_HPP
#define QORCUFRACLS_CHUNKED_COLLECTOR_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh_io/mesh_collector.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class chunked_collector : public mesh_sink {
public:
    using shortfall = mesh_collector::shortfall;

    // At most max_triangles triangles are kept; more is a failure.
    explicit chunked_collector(int64_t max_triangles) : max_triangles_(max_triangles) {}

    // Takes a block, as mesh_collector::put does: after a failure it keeps
    // nothing more (the chunks kept so far are released) but goes on
    // counting what it is given.
    bool put(const mesh_block& block) override;

    bool finish() override { return shortfall_ == shortfall::none; }
    bool takes_partial_layers() const override { return true; }

    // Triangles given so far, kept or not; triangles kept.
    int64_t given() const { return given_; }
    int64_t kept() const { return kept_; }
    shortfall short_of() const { return shortfall_; }

    // Copies the kept triangles, in the order they were given, to `out`
    // (room for 9 * kept() floats; fresh memory is advised to take huge
    // pages first) on the pool and releases the chunks. Allocates nothing.
    // Null only releases them.
    void move_into(float* out);

private:
    struct chunk {
        std::unique_ptr<float[]> tris;
        int64_t first, ntri;  // its first triangle in the mesh, its triangles
    };

    bool stop(shortfall why, const char* line);

    int64_t max_triangles_;
    int64_t given_ = 0, kept_ = 0;
    shortfall shortfall_ = shortfall::none;
    std::vector<chunk> chunks_;
};

} // namespace qorcuda::fractallevelset

#endif
