// A round's small pieces: the connected pieces of its faces, which of them
// lie wholly in the round, and the removal of those too small for the
// budget to keep closed (round_pieces.cpp). The simplifying sink calls
// these around a round's pass.
#ifndef QORCUFRACLS_ROUND_PIECES_HPP
#define QORCUFRACLS_ROUND_PIECES_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qorcuda::fractallevelset::simplify_internal {

// The pieces of a round's faces (the band's and the full ones) and whether
// each lies wholly in the round: none of its vertices is `tied`, used by a
// face written already or on the block's upper plane (where the next block
// welds on), so no face of it came before or comes later.
struct round_pieces {
    std::vector<uint32_t> of_vertex;  // piece of each vertex (UINT32_MAX: no face uses it)
    std::vector<int64_t> full_faces;  // the full mesh's faces of each piece
    std::vector<int64_t> faces;       // all its faces
    std::vector<uint8_t> whole;       // whether the piece lies wholly in the round
};

// The pieces of `idx`, whose faces from corner full_from on are the full
// mesh's; `tied` per vertex.
round_pieces find_round_pieces(const std::vector<uint32_t>& idx, size_t full_from, const std::vector<uint8_t>& tied);

// A closed piece needs four faces: a piece of full faces lying wholly in
// the round whose share of the budget (`keep` of its faces) is below that
// is removed from the round's faces before the pass, whole, rather than
// left to collapse into scraps; its faces go back to the budget of the
// rest. Returns the pieces and faces removed.
std::pair<int64_t, int64_t> remove_small_pieces(std::vector<uint32_t>& idx, size_t full_from, const round_pieces& p,
                                                double keep);

// The pieces lying wholly in the round that the pass collapsed to nothing
// (folds dropped to the last face): gone all the same, and counted with
// their faces of the round.
std::pair<int64_t, int64_t> vanished_pieces(const std::vector<uint32_t>& idx, const round_pieces& p,
                                            const std::vector<uint32_t>& result);

} // namespace qorcuda::fractallevelset::simplify_internal

#endif
