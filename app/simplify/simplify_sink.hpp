// Fewer triangles: a mesh file that gets the mesh simplified while it is
// made (--simplify, --triangles, --max-error), block by block, in memory
// bounded by the blocks in flight.
//
// Each block is welded (mesh_io/mesh_welder.hpp) and simplified with
// meshoptimizer's edge collapse (meshopt_simplify) with the border locked:
// vertices on an edge that only one triangle of the submesh uses do not
// move. Those are the box's cut (where the box cuts the surface, so the
// boundary stays on the box) and the cut between the part simplified and
// the part still to come, so the pieces always fit.
//
// Seams, staggered: a ROUND takes the new block's faces together with the
// PENDING band left by the round before, simplifies their union, then
//   - writes out as final every face whose corners all came before this
//     block, or all lie below the split height (the block's upper plane
//     less hold_cells cell sizes), and
//   - keeps the rest as the pending band of the next round, with every
//     vertex on the block's upper plane (the next block welds onto them).
// The upper plane of block k lies inside the union of round k+1, so the
// vertices of that plane are free to collapse there; what stays locked
// for good is the line between a final face and a pending one, which runs
// through a mesh already simplified once, so it is about as dense as the
// simplified mesh. The band is simplified twice: its deviation from the
// full surface is at most the sum of the two passes' errors, and each pass
// is given half of --max-error. The last block (no later plane) and finish
// write everything out.
//
// Accumulation: engine blocks of a few layers make seams every few layers;
// whole-layer blocks are gathered until accumulate_tris triangles (and,
// when asked, round_cells cell sizes in z) or the last block, and
// simplified as one.
//
// Every core: a round's union is cut into a lattice of TILES in x and y
// (by the faces' centroids), simplified side by side on the CPU pool, each
// with its border locked, the cut between tiles included (PASS A,
// tiled_simplify.hpp). The faces that settle in this round are then
// simplified again on the same lattice shifted by half a tile (PASS B), so
// pass A's cuts lie inside pass B's tiles; the faces held for the next
// round are not, since the next round shifts its lattice by half a tile
// and frees them there. So a face passes at most twice, as a held one
// does: half of --max-error each time still holds. The tiles are a few
// thousand faces each: there are tens to hundreds a round, which keeps
// every core busy and a repair local. The lattice comes from the first
// round's extent and the round's parity, never from the number of
// threads: the file is the same on any -j.
//
// Checks: meshoptimizer checks each collapse against the faces as they are
// then, so a face can turn over through several; it does not know the
// faces written already; and where two sheets come close it can make an
// edge of more than two faces. After each pass a face using a directed edge
// another face uses breaks the manifold, and one turned over or flattened
// is a fault too; the full mesh's faces around it are set aside (kept,
// their vertices now locked border) and the rest simplified again, tile by
// tile (checked_simplify.hpp); two tiles that use the same edge are
// repaired against each other. Breaks are repaired until none is left,
// whatever that costs; turned-over faces within a share of the budget.
// Vertices at one point reach meshoptimizer moved apart by a few units in
// the last place (it would take them for a seam).
//
// Small pieces: under a budget alone, a piece lying wholly in a round that
// its share of the budget could not keep closed (fewer than four faces) is
// removed whole before the pass; a piece the pass collapses to nothing is
// removed too; both are counted in the report (round_pieces.hpp).
//
// The target of a round is the budget so far (the fraction of every block
// welded so far) less the faces written: every part of the mesh keeps about
// the fraction, and a round that misses its share is made up by the next.
//
// Output: vertices are numbered in the order the final faces first use
// them, for a welded format through add_vertices/add_faces, for STL (or a
// piece filter, which then writes the file) as the final faces' triangles
// with their vertices' numbers as ids. Orientation is the mesh's: a collapse keeps each
// surviving face's winding.
//
// Overlap: a round runs on a thread of its own, its tiles on the side
// pool, while put() goes on welding the next round's blocks on the
// caller's thread without the pool (util::cpupool_alone). A round
// starts only once the one before has finished, and its inputs are fixed
// when it starts, so the file is the same as with one thread; a round's
// failure is reported by the next put() or finish(). At 256 cells a side
// this took the bulb to 1 M triangles from 3.24 s to 2.8 s; the heap's peak
// stayed at 163 MB, the resident peak rose from about 175 to 200 MB: freed
// memory that malloc keeps, as the allocations of the two threads
// interleave (one arena, or buffers reused from round to round, changed
// nothing; trimming at every free gave 159 MB in 3.56 s).
//
// Memory per round: its blocks welded as they come (the welder's work
// space is one engine block's; the round keeps 12 bytes a face and 12 a
// new vertex), the union's indices, positions and normals, the tiles'
// copies of their faces,
// meshoptimizer's work space and the checks' sorted edges for the tiles in
// flight, plus the band; never the mesh.
#ifndef QORCUFRACLS_SIMPLIFY_SINK_HPP
#define QORCUFRACLS_SIMPLIFY_SINK_HPP

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "simplify/tiled_simplify.hpp"

namespace qorcuda::fractallevelset {

class welded_file_sink;

namespace simplify_internal {

// Welded number -> band vertex, for the corners a new block shares with
// the band. The band's welded numbers span the last few rounds' vertices,
// so a table over their range is the rule (a hash map of the band cost a
// tenth of a round); a range more than 16 times the band (a vertex held
// for many rounds) falls back to the numbers sorted.
class band_lookup {
public:
    static constexpr uint32_t none = UINT32_MAX;
    void build(const std::vector<int64_t>& welded_no);
    uint32_t find(int64_t welded) const;

private:
    int64_t base_ = 0;
    std::vector<uint32_t> table_;
    std::vector<std::pair<int64_t, uint32_t>> sorted_;
};

} // namespace simplify_internal

// What a run asks of the simplification. A cell size is the longest side
// of one grid cell.
struct simplify_request {
    // The fraction of the triangles kept, 0 < keep <= 1; 1 with max_error 0
    // leaves the mesh as it is.
    double keep = 1;
    // The most a simplified surface may deviate from the full one, in cell
    // sizes; 0: no bound (the budget alone decides).
    double max_error = 0;
    // The longest side of a cell, in box units.
    double cell_size = 0;
    // Whether keep is a share of the triangles meshed (a budget from the
    // full count, which counts the triangles that welding drops too) rather
    // than of the welded faces.
    bool of_meshed = false;
    // Whole-layer blocks are gathered to at least this many triangles and
    // at least round_cells cell sizes in z before a round (fewer seams, and
    // the held band a smaller share of a round); both 0: every block is a
    // round of its own. Rounds of 16 cell sizes did not pay on the bulb
    // (the same time at 256 cells a side, more faces over the budget and
    // nearly three times the memory at 512), so the count alone decides by
    // default. A quarter of a million triangles: on the bulb at 256 cells a
    // side 5.9 s and 181 MB against 7.1 s and 254 MB for half a million
    // (within the budget both); at 512, 3.7 M triangles for 2 M asked
    // against 3.5 M, in 38 s and 374 MB against 45 s and 483 MB. An eighth
    // of a million went 2.5 times over the budget at 512.
    int64_t accumulate_tris = int64_t(1) << 18;
    double round_cells = 0;
    // The band held back below a block's upper plane, in cell sizes.
    double hold_cells = 8;
    // A round is cut into tiles in x and y: the first round's extent in
    // this many per axis, each at least min_tile_cells cell sizes wide,
    // simplified side by side; 1: no cut.
    int tiles = 8;
    double min_tile_cells = 16;
    // One part of a mesh that other parts continue across planes z (a part
    // of a distributed run): the vertices on the part's lower plane
    // tie_below (NaN: none) and, at finish, on the last block's upper
    // plane stay tied like those on a block's shared plane (a small piece
    // there is not removed: it goes on in the next part). The planes are
    // the part's open border, so they stay as meshed and the parts fit.
    float tie_below = std::numeric_limits<float>::quiet_NaN();
    bool part_of_mesh = false;
    // The ids given with the triangles written (a sink that takes
    // triangles): the vertices' grid edges as the engines gave them, the
    // same in every part of a run, rather than their welded numbers; a
    // block with a vertex welded by coordinates goes without ids.
    bool grid_ids = false;
};

// What the simplification did, for the summary line.
struct simplify_report {
    int64_t triangles_in = 0;   // faces of the welded full mesh
    int64_t triangles_out = 0;  // faces written
    // The largest deviation bound over the rounds, meshoptimizer's measure
    // (the distance a collapse moves the surface from the one it was given,
    // from its quadrics) summed over the two passes a band goes through;
    // in box units.
    double error = 0;
    // Faces written that still turned over after every try (see
    // checked_simplify.cpp); 0 is the rule. A break of the manifold is always
    // repaired.
    int64_t faults = 0;
    // Full-mesh faces written as they were meshed because the last pass
    // they went through set them aside to keep the manifold beyond the
    // share the repairs may take, and the faces written beyond the budget
    // (under a budget; the rounds make up for those set aside where they
    // can).
    int64_t kept_for_manifold = 0;
    int64_t over_budget = 0;
    // The faces the budget allows in all (under a budget).
    double budget = 0;
    // Pieces of the full mesh removed whole: too small for the budget to
    // keep a closed piece (four faces), or collapsed to nothing by the
    // pass; and their full faces.
    int64_t pieces_removed = 0;
    int64_t piece_faces_removed = 0;
};

// What the run asks of a simplifying sink besides the blocks: the fraction
// kept, once the full count is known (--triangles), and what it did.
class simplify_control {
public:
    virtual ~simplify_control() = default;
    // Before the first block.
    virtual void set_keep(double keep) = 0;
    virtual const simplify_report& report() const = 0;
};

class simplify_sink : public mesh_file_sink, public simplify_control {
public:
    // target: the file's opened sink; `welded` the same sink when it takes
    // numbered vertices and faces, else null (it then takes triangles).
    simplify_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded, const simplify_request& req);
    ~simplify_sink() override;

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    bool wants_vertex_ids() const override { return true; }

    // The fraction kept, for a budget known only once the full count is
    // (--triangles); before the first block.
    void set_keep(double keep) override
    {
        req_.keep = keep;
        req_.of_meshed = true;
    }

    int64_t dropped_triangles() const override { return welder_.dropped_triangles(); }
    // A piece filter after this sink (--largest, --min-piece) counts the
    // pieces of the simplified mesh it leaves out.
    int64_t dropped_pieces() const override { return target_ ? target_->dropped_pieces() : -1; }
    int64_t dropped_piece_triangles() const override { return target_ ? target_->dropped_piece_triangles() : -1; }
    const simplify_report& report() const override { return report_; }

private:
    // The blocks welded for one round, and where they end.
    struct round_input {
        std::vector<float> vertices;
        std::vector<int32_t> faces;  // by welded number
        std::vector<uint64_t> grid_ids;
        int64_t welded_before = 0;  // welded number of the first new vertex
        float zshared = 0;          // the last block's upper plane (NaN: the last)
        float last_zshared = 0;     // the last block's, for the part's planes
    };

    void weld_block(const mesh_block& b);
    bool flush(float zshared);
    bool round(const round_input& in);
    bool emit(const std::vector<uint32_t>& final_faces);
    bool target_failed();
    bool failed_with(int code, const std::string& line);
    // A round's failure is recorded on the round's thread and reported on
    // this one (round_failed), where the sink's state may change.
    bool round_fails(int code, const std::string& line);
    bool round_failed();
    // Waits for the round in flight; false (the failure reported) when it
    // failed. Rethrows what the round threw.
    bool wait_round();

    std::unique_ptr<mesh_file_sink> target_;
    welded_file_sink* welded_;

    // The round in flight: rounds run on their own thread while the next
    // blocks are welded on the caller's, without the side pool (the round's
    // tiles hold it). One at a time, in order: a round starts once the one
    // before has finished.
    std::thread round_thread_;
    round_input in_flight_;
    bool round_ok_ = true;
    std::exception_ptr round_threw_;
    int round_code_ = 0;         // its failure: errno-like code, 0 for the target's own
    std::string round_line_;
    simplify_request req_;
    std::string path_;
    bool open_ = false;

    // The blocks welded for the next round: their triangles as meshed, and
    // the welded number of the first vertex new in them (-1: none yet).
    int64_t gathered_tris_ = 0;
    int64_t gathered_before_ = -1;
    std::vector<float> block_vertices_;
    std::vector<int32_t> block_faces_;
    float last_zshared_ = 0;
    // Where the gathering of the next round began in z (the last round's
    // upper plane, or the lowest corner of the first block).
    double round_z0_ = HUGE_VAL;
    bool have_round_z0_ = false;

    mesh_welder welder_;
    std::vector<float> new_vertices_;
    std::vector<int32_t> new_faces_;

    // The union of a round: the band's vertices first, then the block's new
    // ones. Per vertex its position, its welded number and its number in
    // the file (-1: not written yet).
    std::vector<float> pos_;
    std::vector<double> normal_;  // the full surface's normal at each vertex (area-weighted)
    std::vector<int64_t> welded_no_;
    std::vector<uint64_t> grid_id_;  // its grid edge; no_grid_id: welded by coordinates
    std::vector<uint64_t> new_grid_ids_;
    std::vector<int64_t> file_no_;
    std::vector<uint32_t> band_faces_;  // corners into the band's vertices
    simplify_internal::band_lookup band_index_;
    std::vector<uint64_t> frozen_;  // directed edges of written faces within the band
    double band_error_ = 0;  // the error of the pass the band went through, box units
    // The tiles' lattice, from the first round, and the rounds so far.
    bool have_lattice_ = false;
    simplify_internal::tile_lattice lattice_;
    int64_t rounds_ = 0;
    double budget_ = 0;  // faces the rounds so far may write in all

    int64_t written_vertices_ = 0;
    std::vector<float> out_vertices_;
    std::vector<int32_t> out_faces_;
    std::vector<float> out_tris_;
    std::vector<uint64_t> out_ids_;
    std::vector<uint32_t> simplified_;
    simplify_report report_;
};

} // namespace qorcuda::fractallevelset

#endif
