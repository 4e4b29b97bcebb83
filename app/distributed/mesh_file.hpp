// One mesh file written by every process of a distributed run, byte for
// byte the file one process writes.
//
// Each process gets the blocks of its parts of the grid, part after part
// (the engine says where each begins and ends: range_listener), and keeps
// what they become in spools of its own: files beside the target that
// have no name from the start, so they vanish with the process on every
// path. STL parts are placed while the meshing goes on (stl_placer.hpp);
// PLY parts are renumbered across ranks at the end (ply_renumbering.hpp).
//
// finish() is collective: with every part's size known, each process
// writes the parts still in its spools (all of them for PLY, whose sizes
// are known only then); rank 0 writes the header (with the counts) and
// renames the temporary over the target. A failure on any process fails
// every process's finish, with that process's line and rank, and leaves
// nothing behind.
#ifndef QORCUFRACLS_DISTRIBUTED_MESH_FILE_HPP
#define QORCUFRACLS_DISTRIBUTED_MESH_FILE_HPP

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distributed/range_listener.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

class cluster_file;
class part_target;
class spool_pieces;
class stl_placer;
class stl_part_stream;
struct dist_range;

class dist_mesh_file_sink : public mesh_file_sink, public range_listener {
public:
    // nthreads: formatting threads, as for the format's sink.
    explicit dist_mesh_file_sink(mesh_format format, int nthreads = 0);
    ~dist_mesh_file_sink() override;

    // Collective: rank 0 creates the temporary beside `path`, every rank
    // checks that it reaches that same file and opens its spools in that
    // directory. False on every rank if any failed.
    bool open(const char* path);
    // The blocks of the part begun last.
    bool put(const mesh_block& block) override;
    bool finish() override;

    // PLY welds by id (mesh_io/mesh_welder.hpp), each part's vertices on
    // its planes matched by id; with ids and cell_end its blocks may end
    // within a layer, as STL's independent facets may.
    bool wants_vertex_ids() const override { return format_ == mesh_format::ply; }
    bool takes_partial_layers() const override { return true; }

    // A failure of the sink that feeds this one (a part's simplification),
    // taken as this sink's own: finish then fails on every rank with it.
    void fail_from(int code, const std::string& line)
    {
        open_ = false;
        fail_with(code != 0 ? code : EIO, line);
    }

    void range_begins(int64_t part, float zbelow) noexcept override;
    void range_ends(int64_t part) noexcept override;

    // After finish: the collapsed triangles PLY left out, over all parts.
    int64_t dropped_triangles() const override { return dropped_; }

private:
    // Where every part goes in the file, and what rank 0 writes around them.
    struct layout {
        std::string head, tail;
        std::vector<int64_t> offset_a, offset_b;  // facets or vertices; PLY faces
        uint64_t tail_at = 0;
    };

    bool fail_here(int code);
    bool fail_agreed(const std::string& line, int rank);
    bool agree();
    void begin_part(int64_t id, float zbelow);
    void end_part();
    void hand_to_placer();
    bool put_ply(dist_range& p, const mesh_block& block);
    // Steps of finish(), each agreed by every rank before the next.
    int64_t gather_owners(std::vector<int64_t>& owner);
    bool plan_layout(int64_t nparts, layout& at);
    bool write_parts(const layout& at, part_target& f);

    mesh_format format_;
    int nthreads_;
    std::string path_, temp_path_;
    outputfile out_;     // rank 0: the temporary the file becomes
    outputfile spool_;   // STL facets in pieces, or PLY vertices
    outputfile faces_;   // PLY faces, numbered within their part
    std::vector<std::unique_ptr<dist_range>> parts_;
    std::unique_ptr<cluster_file> file_;      // the temporary, shared by all ranks
    std::unique_ptr<spool_pieces> pool_;      // the STL spool's pieces
    std::unique_ptr<stl_placer> placer_;      // STL parts into the file while meshing goes on
    std::unique_ptr<stl_part_stream> stream_; // the STL part in hand
    std::unique_ptr<mesh_welder> welder_;
    bool open_ = false;
    int64_t dropped_ = 0;
};

// Opens the writer of a run spread over processes (collective). Null on
// failure, on every rank, with one line in err; nothing is created then.
std::unique_ptr<dist_mesh_file_sink> open_dist_mesh_output(mesh_format f, const char* path, std::string& err);

} // namespace qorcuda::fractallevelset

#endif
