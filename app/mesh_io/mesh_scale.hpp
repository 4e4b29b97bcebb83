// Real sizes: the mesh scaled so that the box's longest side has a given
// length in millimetres, the box's lower corner moved to the origin (every
// coordinate then lies between 0 and that length, as slicers expect of a
// part placed on the bed).
//
// The map is applied where coordinates are written, never before welding:
// the welder compares the coordinates as the engines computed them, and a
// scaled vertex is the same float wherever it appears, so scaled and
// unscaled files have the same vertices and faces.
#ifndef QORCUFRACLS_MESHSCALE_HPP
#define QORCUFRACLS_MESHSCALE_HPP

#include <memory>
#include <vector>

#include "mesh_io/mesh_formats.hpp"

namespace qorcuda::fractallevelset {

struct mesh_scale {
    bool on = false;
    double lo[3] = {0, 0, 0};
    double factor = 1;

    // The map that gives the box [lo, hi] a longest side of mm; off when the
    // box has no side longer than 0.
    static mesh_scale to_size(const float lo[3], const float hi[3], double mm);

    // out = (in - lo) * factor, in double, rounded once to float. in and out
    // may be the same three floats.
    void apply(const float* in, float* out) const
    {
        for (int k = 0; k < 3; ++k) out[k] = float((double(in[k]) - lo[k]) * factor);
    }
};

// Scales every triangle before the sink it wraps takes it: for sinks that
// do not weld (the STL formats), so no block's shared plane matters.
class scaling_sink : public mesh_file_sink {
public:
    scaling_sink(std::unique_ptr<mesh_file_sink> inner, const mesh_scale& scale)
        : inner_(std::move(inner)), scale_(scale)
    {
    }

    bool put(const mesh_block& block) override;
    bool finish() override;
    int64_t dropped_triangles() const override { return inner_->dropped_triangles(); }
    // Scaling keeps each corner's id and the block's order.
    bool wants_vertex_ids() const override { return inner_->wants_vertex_ids(); }
    bool takes_partial_layers() const override { return inner_->takes_partial_layers(); }

private:
    bool inner_failed();

    std::unique_ptr<mesh_file_sink> inner_;
    mesh_scale scale_;
    std::vector<float> tris_;
};

} // namespace qorcuda::fractallevelset

#endif
