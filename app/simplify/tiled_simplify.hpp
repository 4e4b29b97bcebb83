// A round's union simplified on every core: cut into a lattice of small
// tiles in x and y, each tile simplified on its own with its cut locked
// (PASS A), then the faces that settle in this round simplified again on
// the same lattice shifted by half a tile (PASS B), so that pass A's cuts
// lie inside pass B's tiles (tiled_simplify.cpp).
#ifndef QORCUFRACLS_TILED_SIMPLIFY_HPP
#define QORCUFRACLS_TILED_SIMPLIFY_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "simplify/checked_simplify.hpp"

namespace qorcuda::fractallevelset::simplify_internal {

// Where a round cuts: tile (i, j) holds the faces whose centroid has
// x in [x0 + (i + phase) * width_x, x0 + (i + 1 + phase) * width_x) and y
// likewise; a width of 0 cuts nowhere along that axis. The lattice comes
// from the mesh alone, never from the threads there are, so the result is
// the same on any number of them.
struct tile_lattice {
    double x0 = 0;
    double y0 = 0;
    double width_x = 0;
    double width_y = 0;
    double phase = 0;  // in tiles, both axes
};

// What a round asks of the two passes.
struct tiled_request {
    size_t target = 0;  // corners in all
    float rel = 0;      // meshoptimizer's bound, relative to the union's scale
    bool last_round = false;  // no later round makes up for faces over the target
    // Per face of pass A's result: whether it may be simplified again in
    // this round (a face that goes on to the next round is not: the next
    // round's tiles, cut elsewhere, free it).
    std::function<bool(const uint32_t* corners)> settles;
};

struct tiled_result {
    std::vector<uint32_t> faces;
    std::vector<uint8_t> fault_of;
    float pass_a_error = 0;  // the largest of pass A's tiles' errors
    float pass_b_error = 0;  // the largest of pass B's tiles' errors
    // Per face: one of the full mesh's set aside beyond the share to
    // repair a break (kept at full resolution by the last pass it went
    // through).
    std::vector<uint8_t> kept_of;
};

// PASS A, then PASS B over `faces` (corners into u), the first band_faces
// of them already simplified once, the rest the full mesh's; `frozen` the
// directed edges of faces written before.
void tiled_simplify(const union_vertices& u, const std::vector<uint32_t>& faces, size_t band_faces,
                    const std::vector<uint64_t>& frozen, const tile_lattice& lattice, const tiled_request& req,
                    tiled_result& out);

} // namespace qorcuda::fractallevelset::simplify_internal

#endif
