// The simplifying sink's rounds: gather, weld, simplify the union with the
// band, write what is final, keep the band.
#include "simplify/simplify_sink.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "mesh_io/output_file.hpp"
#include "mesh_io/welded_sink.hpp"
#include "qorcu_cpupool.hpp"
#include "qorcufracls_tetrahedron.hpp"
#include "simplify/round_pieces.hpp"
#include "simplify/tiled_simplify.hpp"

namespace qorcuda::fractallevelset {

namespace {
// The grid edge of a vertex welded by coordinates: it has none.
constexpr uint64_t no_grid_id = ~uint64_t(0);
} // namespace

namespace simplify_internal {

void band_lookup::build(const std::vector<int64_t>& welded_no)
{
    table_.clear();
    sorted_.clear();
    if (welded_no.empty()) return;
    const auto [lo, hi] = std::minmax_element(welded_no.begin(), welded_no.end());
    base_ = *lo;
    const uint64_t range = uint64_t(*hi - *lo) + 1;
    if (range <= 16 * uint64_t(welded_no.size()) + 1024) {
        table_.assign(size_t(range), none);
        for (size_t v = 0; v < welded_no.size(); ++v) table_[size_t(welded_no[v] - base_)] = uint32_t(v);
        return;
    }
    sorted_.resize(welded_no.size());
    for (size_t v = 0; v < welded_no.size(); ++v) sorted_[v] = {welded_no[v], uint32_t(v)};
    std::sort(sorted_.begin(), sorted_.end());
}

uint32_t band_lookup::find(int64_t welded) const
{
    if (!table_.empty() || sorted_.empty()) {
        const int64_t at = welded - base_;
        return at >= 0 && at < int64_t(table_.size()) ? table_[size_t(at)] : none;
    }
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(welded, uint32_t(0)));
    return it != sorted_.end() && it->first == welded ? it->second : none;
}

} // namespace simplify_internal

simplify_sink::simplify_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded,
                             const simplify_request& req)
    : target_(std::move(target)), welded_(welded), req_(req)
{
}

simplify_sink::~simplify_sink()
{
    if (round_thread_.joinable()) round_thread_.join();
}

bool simplify_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    open_ = target_ != nullptr;
    return open_ || fail_with(EBADF, write_failure(path_) + "the mesh file is not open");
}

bool simplify_sink::target_failed()
{
    const int code = target_->error_code() != 0 ? target_->error_code() : EIO;
    const std::string line = target_->error().empty() ? write_failure(path_) + "the file's sink failed" : target_->error();
    open_ = false;
    target_.reset();
    return fail_with(code, line);
}

bool simplify_sink::failed_with(int code, const std::string& line)
{
    open_ = false;
    target_.reset();
    return fail_with(code, line);
}

bool simplify_sink::round_fails(int code, const std::string& line)
{
    round_code_ = code;
    round_line_ = line;
    return false;
}

bool simplify_sink::round_failed()
{
    if (round_code_ == 0) return target_failed();
    return failed_with(round_code_, round_line_);
}

bool simplify_sink::wait_round()
{
    if (!round_thread_.joinable()) return true;
    round_thread_.join();
    in_flight_ = round_input();
    if (round_threw_) {
        const std::exception_ptr e = round_threw_;
        round_threw_ = nullptr;
        std::rethrow_exception(e);
    }
    return round_ok_ || round_failed();
}

bool simplify_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "mesh", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    if (block.ntri > mesh_welder::max_block_tris) return failed_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    try {
        // Each block is welded as it comes, so the welder's work space is
        // one block's and the round holds welded vertices and faces only.
        // A block whose non-finite triangles were left out has lost the
        // match of its ids to its corners: it is welded by coordinates.
        mesh_block b;
        b.tris = block.tris;
        b.ntri = block.ntri;
        b.zshared = block.zshared;
        if (block.ids != nullptr && block.tris == whole.tris) {
            b.ids = block.ids;
            b.cell_end = block.cell_end;
            std::copy(block.id_grid, block.id_grid + 3, b.id_grid);
        }
        if (block.ntri > 0) {
            // While a round is in flight its tiles hold the side pool.
            if (round_thread_.joinable()) {
                const util::cpupool_alone alone;
                weld_block(b);
            } else {
                weld_block(b);
            }
        }
        gathered_tris_ += block.ntri;
        last_zshared_ = block.zshared;
        if (!have_round_z0_) {
            for (size_t i = 2; i < size_t(block.ntri) * floats_per_triangle; i += 3)
                round_z0_ = std::min(round_z0_, double(block.tris[i]));
            have_round_z0_ = block.ntri > 0;
        }
        const bool last = !(block.zshared == block.zshared);
        const bool enough = gathered_tris_ >= req_.accumulate_tris &&
                            (!have_round_z0_ || double(block.zshared) - round_z0_ >= req_.round_cells * req_.cell_size);
        if (last || enough) {
            round_z0_ = double(block.zshared);
            have_round_z0_ = true;
            return flush(block.zshared);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
}

bool simplify_sink::finish()
{
    if (!ready(path_, open_, "mesh")) return false;
    try {
        if (!wait_round()) return false;
        if ((gathered_tris_ > 0 || !band_faces_.empty() || !pos_.empty()) &&
            !flush(std::numeric_limits<float>::quiet_NaN()))
            return false;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
    open_ = false;
    report_.budget = budget_;
    if (req_.keep < 1) report_.over_budget = std::max<int64_t>(0, report_.triangles_out - std::llround(budget_));
    if (!target_->finish()) return target_failed();
    return true;
}

// Welds one block onto what the round has gathered: its new vertices (and
// their grid edges) and its faces, by welded number.
void simplify_sink::weld_block(const mesh_block& b)
{
    welder_.weld(b);
    if (gathered_before_ < 0) gathered_before_ = welder_.vertices_before();
    gather_welded(welder_, block_vertices_, block_faces_);
    new_vertices_.insert(new_vertices_.end(), block_vertices_.begin(), block_vertices_.end());
    new_faces_.insert(new_faces_.end(), block_faces_.begin(), block_faces_.end());
    if (req_.grid_ids) {
        // Each new vertex's grid edge: the id of a corner that welded onto
        // it.
        const int64_t before = welder_.vertices_before();
        const size_t at = new_grid_ids_.size();
        new_grid_ids_.resize(at + block_vertices_.size() / 3, no_grid_id);
        if (b.ids != nullptr)
            for (int64_t c = 0; c < welder_.chunks(); ++c)
                welder_.faces_chunk_with_triangle(c, [&](const int32_t* v, int64_t t) {
                    for (int k = 0; k < 3; ++k)
                        if (v[k] >= before) new_grid_ids_[at + size_t(v[k] - before)] = b.ids[3 * t + k];
                });
    }
    welder_.done();
}

// Runs a round on the blocks welded since the last (a round without a new
// block when nothing is gathered: finish writes the band out).
bool simplify_sink::flush(float zshared)
{
    if (!wait_round()) return false;
    round_input in;
    in.welded_before = gathered_before_ >= 0 ? gathered_before_ : welder_.vertices_after();
    in.zshared = zshared;
    in.last_zshared = last_zshared_;
    budget_ += req_.keep * double(req_.of_meshed ? gathered_tris_ : int64_t(new_faces_.size() / 3));
    in.vertices.swap(new_vertices_);
    in.faces.swap(new_faces_);
    in.grid_ids.swap(new_grid_ids_);
    gathered_tris_ = 0;
    gathered_before_ = -1;
    // The last round has nothing to overlap: it runs here.
    if (!(zshared == zshared)) return round(in) || round_failed();
    in_flight_ = std::move(in);
    round_ok_ = true;
    try {
        round_thread_ = std::thread([this] {
            try {
                round_ok_ = round(in_flight_);
            } catch (...) {
                round_threw_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the round runs here, as the last one does.
        const bool ok = round(in_flight_) || round_failed();
        in_flight_ = round_input();
        return ok;
    }
    return true;
}

// ROUND: the band and the new block as one submesh, simplified with its
// border locked; the final faces written, the rest kept as the band.
bool simplify_sink::round(const round_input& in)
{
    const float zshared = in.zshared;
    const int64_t welded_before = in.welded_before;
    const uint32_t nband = uint32_t(pos_.size() / 3);
    const int64_t nnew = int64_t(in.vertices.size() / 3);
    pos_.insert(pos_.end(), in.vertices.begin(), in.vertices.end());
    for (int64_t i = 0; i < nnew; ++i) {
        welded_no_.push_back(welded_before + i);
        file_no_.push_back(-1);
    }
    if (req_.grid_ids) grid_id_.insert(grid_id_.end(), in.grid_ids.begin(), in.grid_ids.end());
    std::vector<uint32_t>& idx = band_faces_;  // grows into the union's faces
    const int64_t band_faces = int64_t(idx.size() / 3);
    const int64_t new_faces = int64_t(in.faces.size() / 3);
    idx.reserve(idx.size() + in.faces.size());
    for (int32_t g : in.faces) {
        if (g >= welded_before) {
            idx.push_back(nband + uint32_t(g - welded_before));
            continue;
        }
        const uint32_t v = band_index_.find(g);
        if (v == simplify_internal::band_lookup::none)
            return round_fails(EIO, write_failure(path_) + "a vertex of the seam between two blocks was lost");
        idx.push_back(v);
    }
    report_.triangles_in += new_faces;
    const bool last = !(zshared == zshared);
    // A part of a larger mesh: its planes are its lower one and the one
    // above it so far (the block's upper plane, at the end the last
    // block's, which is the part's). None for a whole mesh.
    const float part_top =
        !req_.part_of_mesh ? std::numeric_limits<float>::quiet_NaN() : last ? in.last_zshared : zshared;
    auto on_part_plane = [&](float z) {
        return mesh_on_shared_plane(z, req_.tie_below) || mesh_on_shared_plane(z, part_top);
    };
    const bool simplifies = (req_.keep < 1 || req_.max_error > 0) && !idx.empty();
    // Small pieces go under a budget alone: a bound asks every full vertex
    // to stay near the simplified surface, which a removed piece is not.
    simplify_internal::round_pieces pieces;
    if (simplifies) {
        std::vector<uint8_t> tied(pos_.size() / 3, 0);
        // A part of a larger mesh also keeps what lies on its own planes:
        // the next part goes on from there.
        for (size_t v = 0; v < tied.size(); ++v) {
            const float z = pos_[3 * v + 2];
            tied[v] = file_no_[v] >= 0 || (!last && v >= nband && mesh_on_shared_plane(z, zshared)) || on_part_plane(z);
        }
        pieces = simplify_internal::find_round_pieces(idx, size_t(3 * band_faces), tied);
        if (req_.max_error <= 0) {
            const auto removed = simplify_internal::remove_small_pieces(idx, size_t(3 * band_faces), pieces, req_.keep);
            report_.pieces_removed += removed.first;
            report_.piece_faces_removed += removed.second;
        }
    }
    // The full surface's normal at each vertex: the new block's faces are
    // the full mesh's, the band's already simplified, so only the new ones
    // add to it; a vertex on the plane between blocks gets both sides'.
    normal_.resize(pos_.size(), 0.0);
    for (size_t f = size_t(3 * band_faces); f < idx.size(); f += 3) {
        const uint32_t* c = &idx[f];
        double n[3];
        simplify_internal::face_normal(pos_, c, n);
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) normal_[3 * size_t(c[k]) + j] += n[j];
    }

    const size_t nv = pos_.size() / 3;
    double pass_error = 0;
    std::vector<uint8_t> fault_of, kept_of;
    if (simplifies && !idx.empty()) {
        const float scale = meshopt_simplifyScale(pos_.data(), nv, 3 * sizeof(float));
        // A bound alone (the whole fraction kept) asks for as few faces as
        // the bound allows.
        const bool bound_alone = req_.keep >= 1 && req_.max_error > 0;
        // The budget so far less what is written: a round that ends above
        // or below its share is made up by the next.
        const int64_t want =
            bound_alone ? 0 : std::max<int64_t>(0, std::llround(budget_) - report_.triangles_out);
        const size_t target = std::min(idx.size(), size_t(3 * want));
        // Each face may pass twice (as new, then in the band): half the
        // bound each time.
        float rel = FLT_MAX;
        if (req_.max_error > 0 && scale > 0) rel = float(0.5 * req_.max_error * req_.cell_size / double(scale));
        // The tiles' lattice is the first round's: later rounds cut at the
        // same places or half a tile away, whatever their extent.
        if (!have_lattice_) {
            double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
            for (size_t v = 0; v < nv; ++v)
                for (int j = 0; j < 2; ++j) {
                    lo[j] = std::min(lo[j], double(pos_[3 * v + j]));
                    hi[j] = std::max(hi[j], double(pos_[3 * v + j]));
                }
            lattice_.x0 = lo[0];
            lattice_.y0 = lo[1];
            const bool cut = req_.tiles > 1 && req_.cell_size > 0;
            lattice_.width_x = cut ? std::max((hi[0] - lo[0]) / double(req_.tiles), req_.min_tile_cells * req_.cell_size) : 0.0;
            lattice_.width_y = cut ? std::max((hi[1] - lo[1]) / double(req_.tiles), req_.min_tile_cells * req_.cell_size) : 0.0;
            have_lattice_ = true;
        }
        simplify_internal::tile_lattice lattice = lattice_;
        lattice.phase = (rounds_ % 2) * 0.5;
        ++rounds_;
        simplify_internal::tiled_request sr;
        sr.target = target;
        sr.rel = rel;
        sr.last_round = last;
        // A face may go through pass B when it is written now (see the
        // split below) and none of its corners came from the band the
        // round before, which went through a pass there already: no part
        // of the surface passes more than twice.
        const double split_at = last ? 0.0 : double(zshared) - req_.hold_cells * req_.cell_size;
        sr.settles = [&](const uint32_t* c) {
            for (int k = 0; k < 3; ++k)
                if (c[k] < nband || (!last && double(pos_[3 * size_t(c[k]) + 2]) >= split_at)) return false;
            return true;
        };
        // A part of a larger mesh keeps the faces at its planes as meshed:
        // the neighbouring part, simplified elsewhere, could join two
        // plane vertices by the same new edge. Taken out of the pass like
        // written faces (their edges frozen), they lock the ring around
        // the planes, and no collapse reaches a plane vertex. The block's
        // own upper plane counts too: it may turn out to be the part's.
        std::vector<uint32_t> given, at_planes;
        std::vector<uint64_t> frozen_given;
        size_t band_given = size_t(band_faces);
        const bool part_planes = req_.part_of_mesh;
        if (part_planes) {
            auto on_plane = [&](uint32_t v) { return on_part_plane(pos_[3 * size_t(v) + 2]); };
            frozen_given = frozen_;
            band_given = 0;
            for (size_t f = 0; f < idx.size(); f += 3) {
                const uint32_t* c = &idx[f];
                if (on_plane(c[0]) || on_plane(c[1]) || on_plane(c[2])) {
                    at_planes.insert(at_planes.end(), c, c + 3);
                    for (int k = 0; k < 3; ++k) frozen_given.push_back(simplify_internal::edge_key(c[k], c[(k + 1) % 3]));
                    continue;
                }
                given.insert(given.end(), c, c + 3);
                if (f < size_t(3 * band_faces)) ++band_given;
            }
        }
        // The faces at the planes count against the round's target.
        if (!bound_alone) sr.target = sr.target > at_planes.size() ? sr.target - at_planes.size() : 0;
        simplify_internal::tiled_result res;
        simplify_internal::tiled_simplify({pos_, normal_, scale}, part_planes ? given : idx, band_given,
                                          part_planes ? frozen_given : frozen_, lattice, sr, res);
        simplified_.swap(res.faces);
        fault_of.swap(res.fault_of);
        kept_of.swap(res.kept_of);
        simplified_.insert(simplified_.end(), at_planes.begin(), at_planes.end());
        fault_of.resize(simplified_.size() / 3, 0);
        kept_of.resize(simplified_.size() / 3, 0);
        const auto vanished = simplify_internal::vanished_pieces(idx, pieces, simplified_);
        report_.pieces_removed += vanished.first;
        report_.piece_faces_removed += vanished.second;
        // A face passes at most twice: pass A then pass B, or pass A in
        // this round and in the next.
        pass_error = double(res.pass_a_error) * double(scale);
        report_.error = std::max(report_.error, double(res.pass_a_error + res.pass_b_error) * double(scale));
    } else {
        simplified_.assign(idx.begin(), idx.end());
        fault_of.assign(simplified_.size() / 3, 0);
        kept_of.assign(simplified_.size() / 3, 0);
    }
    report_.error = std::max(report_.error, pass_error + (band_faces > 0 ? band_error_ : 0.0));

    // The split: final faces out, the rest into the band.
    const double split = last ? 0.0 : double(zshared) - req_.hold_cells * req_.cell_size;
    std::vector<uint32_t> final_faces, held;
    final_faces.reserve(simplified_.size());
    for (size_t f = 0; f < simplified_.size(); f += 3) {
        const uint32_t* c = &simplified_[f];
        bool old = true, low = true;
        for (int k = 0; k < 3; ++k) {
            old = old && c[k] < nband;
            low = low && double(pos_[3 * size_t(c[k]) + 2]) < split;
        }
        const bool final = last || old || low;
        (final ? final_faces : held).insert((final ? final_faces : held).end(), c, c + 3);
        // A held face is checked again in the next round; a final one's
        // fault stays.
        if (final && fault_of[f / 3]) ++report_.faults;
        if (final && kept_of[f / 3]) ++report_.kept_for_manifold;
    }
    if (!emit(final_faces)) return false;

    // The next band: the vertices the held faces use, and every new vertex
    // on the upper plane, which the next block welds onto.
    std::vector<uint32_t> remap(nv, UINT32_MAX);
    std::vector<float> pos;
    std::vector<int64_t> welded_no, file_no;
    std::vector<uint64_t> grid_id;
    std::vector<double> normal;
    auto keep_vertex = [&](uint32_t v) {
        if (remap[v] != UINT32_MAX) return remap[v];
        remap[v] = uint32_t(welded_no.size());
        pos.insert(pos.end(), &pos_[3 * size_t(v)], &pos_[3 * size_t(v)] + 3);
        normal.insert(normal.end(), &normal_[3 * size_t(v)], &normal_[3 * size_t(v)] + 3);
        welded_no.push_back(welded_no_[v]);
        file_no.push_back(file_no_[v]);
        if (req_.grid_ids) grid_id.push_back(grid_id_[v]);
        return remap[v];
    };
    for (uint32_t& c : held) c = keep_vertex(c);
    if (!last)
        for (size_t v = nband; v < nv; ++v)
            if (mesh_on_shared_plane(pos_[3 * v + 2], zshared)) keep_vertex(uint32_t(v));
    // Directed edges of written faces between two vertices that stay: a
    // later face must not use them again.
    std::vector<uint64_t> frozen;
    auto keep_edge = [&](uint32_t a, uint32_t b) {
        if (remap[a] != UINT32_MAX && remap[b] != UINT32_MAX) frozen.push_back(simplify_internal::edge_key(remap[a], remap[b]));
    };
    for (uint64_t e : frozen_) keep_edge(uint32_t(e >> 32), uint32_t(e));
    for (size_t f = 0; f < final_faces.size(); f += 3)
        for (int k = 0; k < 3; ++k) keep_edge(final_faces[f + k], final_faces[f + (k + 1) % 3]);
    frozen_.swap(frozen);
    band_index_.build(welded_no);
    pos_.swap(pos);
    normal_.swap(normal);
    welded_no_.swap(welded_no);
    grid_id_.swap(grid_id);
    file_no_.swap(file_no);
    band_faces_.swap(held);
    band_error_ = pass_error;
    return true;
}

// Writes the final faces, numbering in the file the vertices they are the
// first to use.
bool simplify_sink::emit(const std::vector<uint32_t>& faces)
{
    const size_t n = faces.size() / 3;
    if (n == 0) return true;
    report_.triangles_out += int64_t(n);
    if (welded_ == nullptr) {
        // Triangles, with their vertices' welded numbers (or grid edges)
        // for ids: a sink after this one that welds (the piece filter, a
        // distributed part) keeps apart what the simplification kept
        // apart. Without the grid those ids do not say when a vertex is
        // done (cell_end 0), so such a welder keeps every vertex: the
        // simplified mesh's, not the full one's.
        out_tris_.resize(n * floats_per_triangle);
        out_ids_.resize(faces.size());
        bool ids = true;
        for (size_t i = 0; i < faces.size(); ++i) {
            std::memcpy(&out_tris_[3 * i], &pos_[3 * size_t(faces[i])], 12);
            out_ids_[i] = req_.grid_ids ? grid_id_[faces[i]] : uint64_t(welded_no_[faces[i]]);
            ids = ids && out_ids_[i] != no_grid_id;
        }
        mesh_block b;
        b.tris = out_tris_.data();
        b.ntri = int64_t(n);
        b.ids = ids || !req_.grid_ids ? out_ids_.data() : nullptr;
        b.cell_end = b.ids != nullptr ? 0 : -1;
        if (!target_->put(b)) return round_fails(0, std::string());
        return true;
    }
    out_vertices_.clear();
    out_faces_.resize(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        const uint32_t v = faces[i];
        if (file_no_[v] < 0) {
            file_no_[v] = written_vertices_++;
            out_vertices_.insert(out_vertices_.end(), &pos_[3 * size_t(v)], &pos_[3 * size_t(v)] + 3);
        }
        out_faces_[i] = int32_t(file_no_[v]);
    }
    if (!out_vertices_.empty() && !welded_->add_vertices(out_vertices_.data(), int64_t(out_vertices_.size() / 3)))
        return round_fails(0, std::string());
    if (!welded_->add_faces(out_faces_.data(), int64_t(n))) return round_fails(0, std::string());
    return true;
}

} // namespace qorcuda::fractallevelset
