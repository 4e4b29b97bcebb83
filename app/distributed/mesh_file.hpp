// One mesh file written by every process of a distributed run, byte for
// byte the file one process writes.
//
// Each process gets the blocks of its parts of the grid (mesh_block::part),
// part after part, and keeps what they become in spools of its own: files
// beside the target that have no name from the start, so they vanish with
// the process on every path. STL facets do not depend on where they land,
// so a part's facets are spooled as the file will hold them. PLY numbers
// vertices by their first appearance in grid order, which a process learns
// only at the end: a part's vertices are welded among themselves, spooled
// with the part's own numbers, and the vertices on the plane it shares with
// the part below are matched, at finish, with those the part below kept on
// that plane, exactly as one process welds across the blocks of its sweep.
//
// STL parts are placed while the meshing goes on (when the MPI library
// lets several threads call it): a thread of each process reports every
// part it begins and every part it finished (mesh_block::part_ends) to
// rank 0's ledger, learns a part's offset once the sizes of all parts
// before it are known, and writes it through MPI-IO into the temporary
// rank 0 created at open. A part whose offset is known while it is still
// being meshed (the lowest part in progress) writes the rest of its bytes
// straight into the file. A part's spooled bytes sit in pieces of the
// spool, which are used again once the part is placed, so the spool holds
// about what is not placed yet. finish() is collective: with every part's
// size known, each process writes the parts still in its spools (all of
// them for PLY, whose sizes are known only then); rank 0 writes the header
// (with the counts) and renames the temporary over the target. A failure
// on any process fails every process's finish, with that process's line
// and rank, and leaves nothing behind.
#ifndef QORCUFRACLS_DISTWRITER_HPP
#define QORCUFRACLS_DISTWRITER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/output_file.hpp"
#include "mesh_io/mesh_welder.hpp"

namespace qorcuda {
namespace fractallevelset {

class dist_mesh_file_sink : public mesh_file_sink {
public:
    // nthreads: formatting threads, as for the format's sink.
    explicit dist_mesh_file_sink(mesh_format format, int nthreads = 0);
    ~dist_mesh_file_sink() override;

    // Collective: rank 0 creates the temporary beside `path`, every rank
    // its spools in that directory. False on every rank if any failed.
    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;

    // After finish: the collapsed triangles PLY left out, over all parts.
    int64_t dropped_triangles() const override { return dropped_; }

    struct part;
    class part_writer;
    class piece_pool;
    class placer;
    class part_stream;

private:
    bool fail_here(int code);
    bool fail_agreed(const std::string& line, int rank);
    bool agree();
    void end_part();
    void hand_to_placer();
    bool resolve_ply_vertices(int64_t nparts, const std::vector<int64_t>& owner);
    bool write_parts(const std::vector<int64_t>& offset_a, const std::vector<int64_t>& offset_b, part_writer& f);

    mesh_format format_;
    int nthreads_;
    std::string path_, temp_path_;
    outputfile out_;     // rank 0: the temporary the file becomes
    outputfile spool_;   // STL facets in pieces, or PLY vertices
    outputfile faces_;   // PLY faces, numbered within their part
    std::vector<std::unique_ptr<part>> parts_;
    std::unique_ptr<class cluster_file> file_;  // the temporary, shared by all ranks
    std::unique_ptr<piece_pool> pool_;          // the STL spool's pieces
    std::unique_ptr<placer> placer_;            // STL parts into the file while meshing goes on
    std::unique_ptr<part_stream> stream_;       // the STL part in hand
    std::unique_ptr<mesh_welder> welder_;
    bool open_ = false;
    int64_t dropped_ = 0;
};

} // namespace fractallevelset
} // namespace qorcuda

#endif
