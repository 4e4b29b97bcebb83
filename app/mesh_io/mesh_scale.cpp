// The scale map and the scaling sink.
#include "mesh_io/mesh_scale.hpp"

#include <cerrno>
#include <cmath>
#include <new>

#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

mesh_scale mesh_scale::to_size(const float lo[3], const float hi[3], double mm)
{
    mesh_scale s;
    double side = 0;
    for (int k = 0; k < 3; ++k) side = std::fmax(side, double(hi[k]) - double(lo[k]));
    // Written as negations so that a NaN mm is refused too; the map returned is then the identity
    // with on false.
    if (!(side > 0) || !std::isfinite(side) || !(mm > 0)) return s;
    s.on = true;
    for (int k = 0; k < 3; ++k) s.lo[k] = lo[k];
    // A box of sides 2, 4 and 1 with mm = 100 gives 100 / 4 = 25 for all three axes, so
    // proportions hold.
    s.factor = mm / side;
    return s;
}

// An inner failure without a code becomes EIO, so a failure is not recorded with code 0.
bool scaling_sink::inner_failed() { return fail_with(inner_->error_code() != 0 ? inner_->error_code() : EIO, inner_->error()); }

bool scaling_sink::put(const mesh_block& whole)
{
    if (!error().empty()) return false;
    const mesh_block& block = finite_part(whole);
    // Copies only the pointer and counts; the caller's const floats stay unscaled.
    mesh_block scaled = block;
    if (block.ntri > 0 && block.tris != nullptr) {
        try {
            tris_.assign(block.tris, block.tris + floats_per_triangle * block.ntri);
        } catch (const std::bad_alloc&) {
            return fail_with(ENOMEM, "not enough memory to scale the mesh");
        }
        for (size_t i = 0; i < tris_.size(); i += 3) scale_.apply(&tris_[i], &tris_[i]);
        scaled.tris = tris_.data();
    }
    // The plane goes through the same map and rounding as the vertices; NaN stays NaN, meaning
    // nothing is shared.
    if (!std::isnan(block.zshared)) {
        const float p[3] = {0, 0, block.zshared};
        float q[3];
        scale_.apply(p, q);
        scaled.zshared = q[2];
    }
    if (!inner_->put(scaled)) return inner_failed();
    return true;
}

bool scaling_sink::finish()
{
    // After a failed put the inner sink is not finished, so no partial mesh gets completed.
    if (!error().empty()) return false;
    if (!inner_->finish()) return inner_failed();
    return true;
}

} // namespace qorcuda::fractallevelset
