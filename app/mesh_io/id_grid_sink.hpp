// Gives every block with vertex ids the grid that numbers them
// (mesh_block::id_grid) on its way to a sink, for a producer that names
// the ids but not the grid. With the grid a welder can tell which vertices
// a later cell can touch and which ids name sample points; without it, it
// must keep every vertex of blocks that end within a layer.
#ifndef QORCUFRACLS_ID_GRID_SINK_HPP
#define QORCUFRACLS_ID_GRID_SINK_HPP

#include <cstdint>

#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class id_grid_sink : public mesh_sink {
public:
    id_grid_sink(mesh_sink& inner, long nx, long ny, long nz) : inner_(inner), grid_{nx, ny, nz} {}

    bool put(const mesh_block& block) override
    {
        if (!error().empty()) return false;
        mesh_block b = block;
        if (b.ids != nullptr && b.id_grid[0] == 0)
            for (int a = 0; a < 3; ++a) b.id_grid[a] = grid_[a];
        return inner_.put(b) || fail(inner_.error());
    }
    bool finish() override { return inner_.finish() || fail(inner_.error()); }
    bool takes_partial_layers() const override { return inner_.takes_partial_layers(); }
    bool wants_vertex_ids() const override { return inner_.wants_vertex_ids(); }

private:
    mesh_sink& inner_;
    int64_t grid_[3];
};

} // namespace qorcuda::fractallevelset

#endif
