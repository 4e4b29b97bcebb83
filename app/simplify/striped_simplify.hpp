// A round's union simplified on every core: cut into stripes along x,
// each stripe simplified on its own (its cut locked), then the bands along
// the cuts simplified again, each band on its own (striped_simplify.cpp).
#ifndef QORCUFRACLS_STRIPED_SIMPLIFY_HPP
#define QORCUFRACLS_STRIPED_SIMPLIFY_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "simplify/checked_simplify.hpp"

namespace qorcuda::fractallevelset::simplify_internal {

// Where a round cuts: at x0 + (i + phase) * width for every integer i
// whose cut falls inside the union; width 0 cuts nowhere. The positions
// come from the mesh alone, never from the threads there are, so the
// result is the same on any number of them.
struct stripe_cuts {
    double x0 = 0;
    double width = 0;
    double phase = 0;
    // A band along a cut: the faces with a corner nearer the cut than this.
    double band = 0;
};

// What a round asks of the two passes.
struct striped_request {
    size_t target = 0;  // corners in all
    float rel = 0;      // meshoptimizer's bound, relative to the union's scale
    // Per face of the first pass's result: whether it may be simplified
    // again along a cut in this round (a face that goes on to the next
    // round is not: the next round's stripes, cut elsewhere, free it).
    std::function<bool(const uint32_t* corners)> settles;
};

struct striped_result {
    std::vector<uint32_t> faces;
    std::vector<uint8_t> fault_of;
    float stripe_error = 0;  // the largest of the stripes' errors
    float band_error = 0;    // the largest of the bands' errors
    // Faces set aside beyond the share to repair breaks, over both passes.
    int64_t kept_for_manifold = 0;
};

// PASS STRIPES, then PASS BANDS over `faces` (corners into u), the first
// band_faces of them already simplified once, the rest the full mesh's;
// `frozen` the directed edges of faces written before.
void striped_simplify(const union_vertices& u, const std::vector<uint32_t>& faces, size_t band_faces,
                      const std::vector<uint64_t>& frozen, const stripe_cuts& cuts, const striped_request& req,
                      striped_result& out);

} // namespace qorcuda::fractallevelset::simplify_internal

#endif
