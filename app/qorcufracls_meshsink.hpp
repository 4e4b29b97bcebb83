// Where a mesh goes while it is produced.
//
// An engine hands its triangles to a sink in blocks, in the order the engine
// defines (the CPU path: cell order, one block per block of layers, while the
// next block is being computed; the kernel path: its whole thread-major
// buffer as one block), then finishes it. A sink writes a file, renders a
// picture, collects arrays, or several of these at once; it either completes
// as a whole or fails as a whole (a file sink then leaves nothing behind).
#ifndef QORCUFRACLS_MESHSINK_HPP
#define QORCUFRACLS_MESHSINK_HPP

#include <cstdint>
#include <limits>
#include <string>

namespace qorcuda {
namespace fractallevelset {

// One block of triangles, 9 floats each (first, second, third vertex, each
// x, y, z), valid only during the call that receives it.
struct mesh_block {
    const float* tris = nullptr;
    int64_t ntri = 0;
    // Later blocks can share only those vertices of this block whose z is
    // bit-equal to zshared (the upper plane of the block's layers). NaN when
    // no later block shares any vertex: the last block, or a whole mesh.
    float zshared = std::numeric_limits<float>::quiet_NaN();
};

class mesh_sink {
public:
    virtual ~mesh_sink() = default;

    // Takes the next block. Returns false on failure; the sink then takes
    // nothing more and error() says why.
    virtual bool put(const mesh_block& block) = 0;

    // Called once after the last block: completes the output (a file is
    // renamed over its target only here). Returns false on failure.
    virtual bool finish() = 0;

    // One line naming the first failure, empty while there is none.
    const std::string& error() const { return error_; }

protected:
    // Records the first failure only; later ones are consequences.
    bool fail(const std::string& why)
    {
        if (error_.empty()) error_ = why;
        return false;
    }

private:
    std::string error_;
};

} // namespace fractallevelset
} // namespace qorcuda

#endif
