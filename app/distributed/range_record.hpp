// What a process keeps of each range of layers it meshed for the one file:
// where its bytes are, and for PLY its vertices on the planes it shares
// with the neighbouring ranges and the file's numbers of those that the
// range below numbered.
#ifndef QORCUFRACLS_DISTRIBUTED_RANGE_RECORD_HPP
#define QORCUFRACLS_DISTRIBUTED_RANGE_RECORD_HPP

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "mesh_io/mesh_welder.hpp"

namespace qorcuda::fractallevelset {

// A vertex on a plane two ranges of layers share: its key (its id, or its
// bits for a block without ids) and its number in its range.
struct plane_vertex {
    mesh_welder::vertex_key key;
    uint32_t number;
    uint32_t unused = 0;  // sent as bytes: no padding of unknown value
};
static_assert(sizeof(plane_vertex) == 24, "plane vertices travel as 24 bytes");

struct dist_range {
    int64_t id = -1;
    float zbelow = std::numeric_limits<float>::quiet_NaN();
    // Its bytes in the file. STL: the first `spooled` of them are in
    // `pieces` of the spool, the rest went straight into the file. PLY: its
    // vertices begin at `offset` of the spool, its faces at face_offset of
    // their own spool.
    uint64_t bytes = 0;
    std::vector<uint64_t> pieces;
    uint64_t spooled = 0;
    uint64_t offset = 0;
    int64_t facets = 0;
    // PLY: its vertices (numbered from 0 in the range) and faces.
    uint64_t face_offset = 0;
    int64_t vertices = 0, faces = 0, dropped = 0;
    std::vector<plane_vertex> bottom;  // on the plane shared with the range below
    std::vector<plane_vertex> top;     // on the plane shared with the range above
    // Vertices of this range that the range below numbered: this range's
    // number, sorted, and the number in the file.
    std::vector<uint32_t> matched;
    std::vector<int64_t> matched_file;
    std::vector<uint32_t> matched_from;  // position in the range below's top
    int64_t first_vertex = 0;            // the file's number of its first new vertex
    bool ended = false;                  // its last block was put
    bool handed = false;                 // STL: given to the placer
    bool top_needs_below = false;        // a top vertex is one the range below numbered

    // The file's number of this range's vertex n.
    int64_t file_number(uint32_t n) const
    {
        const auto it = std::lower_bound(matched.begin(), matched.end(), n);
        if (it != matched.end() && *it == n) return matched_file[size_t(it - matched.begin())];
        return first_vertex + int64_t(n) - int64_t(it - matched.begin());
    }
};

} // namespace qorcuda::fractallevelset

#endif
