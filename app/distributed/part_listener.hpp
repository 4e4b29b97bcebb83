// What the distributed engine tells the writer of the one file besides the
// blocks: where each part of the grid begins and ends on this process.
//
// A process meshes the parts it is handed, one after another; between
// part_begins and part_ends of a part every block it puts into its sink
// belongs to that part. The sinks of one process never hear of parts.
#ifndef QORCUFRACLS_DISTRIBUTED_PART_LISTENER_HPP
#define QORCUFRACLS_DISTRIBUTED_PART_LISTENER_HPP

#include <cstdint>

namespace qorcuda::fractallevelset {

class part_listener {
public:
    virtual ~part_listener() = default;

    // Part `part` (its number in grid order) begins; zbelow is the plane it
    // shares with the part below, NaN for the lowest part. Called before the
    // part's first block. A failure here is the listener's own: it refuses
    // the next block or its finish, with its line.
    virtual void part_begins(int64_t part, float zbelow) noexcept = 0;

    // The part's last block was put: its size is known and it may be
    // placed. Called also for a part that had no triangles.
    virtual void part_ends(int64_t part) noexcept = 0;
};

} // namespace qorcuda::fractallevelset

#endif
