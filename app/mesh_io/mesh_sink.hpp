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
#include <cstring>
#include <limits>
#include <string>

namespace qorcuda::fractallevelset {

// One block of triangles, 9 floats each (first, second, third vertex, each
// x, y, z), valid only during the call that receives it.
struct mesh_block {
    const float* tris = nullptr;
    int64_t ntri = 0;
    // Later blocks can share only those vertices of this block that lie on
    // the upper plane of its layers, z = zshared: mesh_on_shared_plane tells
    // them. NaN when no later block shares any vertex: the last block, or a
    // whole mesh.
    float zshared = std::numeric_limits<float>::quiet_NaN();
    // The identity of each corner, 3 per triangle in corner order, or null
    // when the producer gives none. Corners with equal ids are one vertex
    // (and have the same coordinates); corners with different ids are
    // different vertices even where their coordinates coincide. The engines
    // give the grid edge a vertex lies on (engines/vertex_ids.hpp) to a sink
    // that asks for ids (mesh_sink::wants_vertex_ids); ids are the same in
    // every block and every part of a run.
    const uint64_t* ids = nullptr;
    // With ids: the cells of the grid, in cell order (x fastest, then y,
    // then z), whose triangles are in this block or earlier ones are those
    // numbered below cell_end; -1 when the producer does not say. A vertex
    // can recur in a later block only if a cell from cell_end on touches
    // it, which its id tells (engines/vertex_ids.hpp), so a welder knows
    // exactly what to remember even for blocks that end within a layer.
    int64_t cell_end = -1;
    // With ids: the grid whose edges they name, cells along x, y and z (0
    // when the producer does not say). It lets a welder decode an id: tell
    // whether a later cell can touch it (with cell_end) and whether it names
    // a sample point.
    int64_t id_grid[3] = {0, 0, 0};
};

// Whether a vertex at height z may be shared with later blocks. A vertex on
// an edge that lies in the plane is interpolated with weights whose sum is
// 1 only to rounding, so its z can be a few units in the last place off the
// plane's; both blocks compute it from the same edge and get the same bits.
// Vertices merely close to the plane pass too, which costs only memory.
inline bool mesh_on_shared_plane(float z, float zshared)
{
    if (!(z == z) || !(zshared == zshared)) return false;
    // Distance in units in the last place: floats of one sign are ordered
    // like their bit patterns.
    auto ordered = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof(i));
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    const int64_t d = ordered(z) - ordered(zshared);
    return d >= -4 && d <= 4;
}

class mesh_sink {
public:
    virtual ~mesh_sink() = default;

    // Takes the next block. Returns false on failure; the sink then takes
    // nothing more and error() says why.
    virtual bool put(const mesh_block& block) = 0;

    // Called once after the last block: completes the output (a file is
    // renamed over its target only here). Returns false on failure.
    virtual bool finish() = 0;

    // Whether the sink takes blocks that end within a layer: a block then
    // shares vertices with the next in ways zshared does not tell, and the
    // sink must not rely on it. True for sinks that take triangles one by
    // one (a file of independent facets, a picture, an array); a sink that
    // welds vertices across blocks keeps the default and gets blocks of
    // whole layers only.
    virtual bool takes_partial_layers() const { return false; }

    // Whether the sink wants each corner's vertex id (mesh_block::ids): a
    // sink that welds vertices does; the engines then give them, at 8 bytes
    // a corner.
    virtual bool wants_vertex_ids() const { return false; }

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

} // namespace qorcuda::fractallevelset

#endif
