// What the distributed engine tells the writer of the one file besides the
// blocks: where each range of layers it meshes begins and ends on this
// process.
//
// A process meshes the ranges it is handed, one after another; between
// range_begins and range_ends of a range every block it puts into its sink
// lies in that range. The sinks of a run of one process never hear of them.
#ifndef QORCUFRACLS_DISTRIBUTED_RANGE_LISTENER_HPP
#define QORCUFRACLS_DISTRIBUTED_RANGE_LISTENER_HPP

#include <cstdint>

namespace qorcuda::fractallevelset {

class range_listener {
public:
    virtual ~range_listener() = default;

    // The range numbered `range` (in grid order) begins; zbelow is the plane
    // it shares with the range below, NaN for the lowest one. Called before
    // the range's first block. A failure here is the listener's own: it
    // refuses the next block or its finish, with its line.
    virtual void range_begins(int64_t range, float zbelow) noexcept = 0;

    // The range's last block was put: its size is known and it may be
    // placed in the file. Called also for a range that had no triangles.
    virtual void range_ends(int64_t range) noexcept = 0;

    // Whether the listener wants the grid cut into as few ranges as there
    // are processes, of equal layers, rather than ranges that thin out
    // towards the top to keep the processes busy to the end: a writer that
    // treats each range's planes as seams (a simplified file) does.
    virtual bool wants_thick_ranges() const noexcept { return false; }
};

} // namespace qorcuda::fractallevelset

#endif
