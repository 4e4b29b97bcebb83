// PLY vertices renumbered across the parts of a distributed run.
//
// PLY numbers vertices by their first appearance in grid order, which a
// process learns only at the end: each part's vertices are welded among
// themselves and spooled with the part's own numbers, and the vertices on
// the plane a part shares with the part below are matched, at finish, with
// those the part below kept on that plane, exactly as one process welds
// across the blocks of its sweep. Then every part's vertices but the
// matched ones, and its faces renumbered, are copied into the file.
#ifndef QORCUFRACLS_DISTRIBUTED_PLY_RENUMBERING_HPP
#define QORCUFRACLS_DISTRIBUTED_PLY_RENUMBERING_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distributed/range_record.hpp"
#include "distributed/spool.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// Gives every part of this process the file's numbers of the vertices the
// part below numbered first (range_record's matched, matched_file and
// first_vertex). Collective; owner[q] is the rank holding part q (-1:
// none). False with the reason in `why` when the parts disagree.
bool ply_resolve_vertices(const std::vector<std::unique_ptr<dist_range>>& parts, int64_t nparts,
                          const std::vector<int64_t>& owner, std::string& why);

// Copies part p from the spools to the file: its new vertices at
// vertex_at, its faces, renumbered to the file's vertices, at face_at.
// False on failure: *spool_code is the failing spool's error, 0 when the
// file's write failed (its line is f.error()).
bool ply_write_part(const dist_range& p, outputfile& vertices, outputfile& faces, uint64_t vertex_at, uint64_t face_at,
                    part_target& f, int* spool_code);

} // namespace qorcuda::fractallevelset

#endif
