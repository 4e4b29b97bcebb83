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

#include "mesh_io/output_file.hpp"
#include "mesh_io/welded_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Removes the folds edge collapse can leave on a closed surface: two faces
// on the same three vertices, back to back. Each pair covers no area and
// uses each of its edges once in each direction, so the surface without
// the pair is closed wherever it was with it.
void drop_folds(std::vector<uint32_t>& faces)
{
    struct key_hash {
        size_t operator()(const std::array<uint32_t, 3>& k) const
        {
            return size_t(k[0]) * 0x9E3779B97F4A7C15ull ^ size_t(k[1]) * 0xC2B2AE3D27D4EB4Full ^ size_t(k[2]);
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, std::vector<size_t>, key_hash> by_vertices;
    const size_t n = faces.size() / 3;
    for (size_t f = 0; f < n; ++f) {
        std::array<uint32_t, 3> k = {faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
        std::sort(k.begin(), k.end());
        by_vertices[k].push_back(f);
    }
    std::vector<uint8_t> gone(n, 0);
    bool any = false;
    for (auto& entry : by_vertices) {
        // Named, not a structured binding: C++17 lambdas cannot capture those.
        const std::array<uint32_t, 3>& k = entry.first;
        const std::vector<size_t>& fs = entry.second;
        if (fs.size() < 2) continue;
        // Pairs of opposite winding cancel; faces of one winding stay.
        auto even = [&](size_t f) {
            const uint32_t* c = &faces[3 * f];
            return (c[0] == k[0] && c[1] == k[1]) || (c[1] == k[0] && c[2] == k[1]) || (c[2] == k[0] && c[0] == k[1]);
        };
        std::vector<size_t> a, b;
        for (size_t f : fs) (even(f) ? a : b).push_back(f);
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            gone[a[i]] = gone[b[i]] = 1;
            any = true;
        }
    }
    if (!any) return;
    size_t w = 0;
    for (size_t f = 0; f < n; ++f) {
        if (gone[f]) continue;
        for (int k = 0; k < 3; ++k) faces[3 * w + k] = faces[3 * f + k];
        ++w;
    }
    faces.resize(3 * w);
}

inline uint64_t edge_key(uint32_t a, uint32_t b) { return uint64_t(a) << 32 | b; }

// A face by its corners, turned to start at the smallest (the winding kept).
inline std::array<uint32_t, 3> face_key(const uint32_t* c)
{
    const int m = c[0] < c[1] ? (c[0] < c[2] ? 0 : 2) : (c[1] < c[2] ? 1 : 2);
    return {c[m], c[(m + 1) % 3], c[(m + 2) % 3]};
}

// Whether a face of normal n (not normalised) turned over against the full
// surface at its corners c: a face without area has; else it must not point
// away, by more than a right angle (cosine below -turn_cosine), from the
// mean of its corners' normals, where those agree (their unit vectors' sum
// at least 3/2 long). On a rough surface the corners of a large face may
// face anywhere; there the face's side is not defined by them. Slivers
// standing across the surface (a cell face cutting it) sit near a right
// angle in the full mesh itself.
constexpr double turn_cosine = 0.1;

inline bool turned_over(const double n[3], const std::vector<double>& vn, const uint32_t* c)
{
    const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (nn == 0) return true;
    double m[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const double* v = &vn[3 * size_t(c[k])];
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l == 0) return false;
        for (int j = 0; j < 3; ++j) m[j] += v[j] / l;
    }
    const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (ml < 1.5) return false;
    return n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < -turn_cosine * nn * ml;
}

// Tries before the faces that still go wrong are written as they are.
constexpr int max_attempts = 12;
// Faces set aside stay as the full mesh has them: at most this share of
// the target, or of the faces given if more (a small round), so the budget
// holds; faults beyond it are left and counted.
constexpr double max_aside_share = 0.2;
constexpr double max_aside_share_given = 0.03;

// meshopt_simplify of the faces `idx` over the vertices `pos` to `target`
// corners and relative error `rel`, checked: a face that turned over or
// lost its area (turned_over, against the full surface's normal at its
// corners `vn`: the area-weighted normal of the full mesh's faces there) or
// that uses a directed edge another face uses already (a face written
// earlier: `frozen`, or one of this result) is a fault. The faces given around a fault's corners are then set aside
// (kept as given) and the rest simplified again: their vertices are now
// the border, locked, so no collapse can reach the place again. The faces
// of idx from corner full_from on are the full mesh's own: one of them that
// comes out as it went in is no fault. fault_of gets, per face of the
// result, whether it is a fault after the last try (or once the faces set
// aside reach their share).
void checked_simplify(const std::vector<uint32_t>& idx, size_t full_from, const std::vector<float>& pos,
                      const std::vector<double>& vn, size_t target, float rel, const std::vector<uint64_t>& frozen,
                      std::vector<uint32_t>& out, std::vector<uint8_t>& fault_of, float* result_error)
{
    const size_t nv = pos.size() / 3, nf = idx.size() / 3;
    auto normal = [&](const uint32_t* c, double n[3]) {
        const float* a = &pos[3 * size_t(c[0])];
        const float* b = &pos[3 * size_t(c[1])];
        const float* d = &pos[3 * size_t(c[2])];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
    };
    // The full mesh's faces given, by their corners in order, sorted (sorted
    // arrays rather than hash sets: 8 or 12 bytes an entry).
    std::vector<std::array<uint32_t, 3>> given;
    given.reserve(nf - full_from / 3);
    for (size_t f = full_from / 3; f < nf; ++f) given.push_back(face_key(&idx[3 * f]));
    std::sort(given.begin(), given.end());
    // Directed edges the faces given (and those written) use more than once
    // already (a pinch of a mesh welded by coordinates): using them again is
    // no new fault.
    std::vector<uint64_t> repeated(frozen);
    repeated.reserve(frozen.size() + idx.size());
    for (size_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k) repeated.push_back(edge_key(idx[3 * f + k], idx[3 * f + (k + 1) % 3]));
    std::sort(repeated.begin(), repeated.end());
    {
        size_t w = 0;
        for (size_t i = 1; i < repeated.size(); ++i)
            if (repeated[i] == repeated[i - 1] && (w == 0 || repeated[w - 1] != repeated[i])) repeated[w++] = repeated[i];
        repeated.resize(w);
    }
    std::vector<uint8_t> aside(nf, 0), bad(nv, 0);
    std::vector<uint32_t> input, result;
    size_t naside = 0;
    int64_t faults = 0;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        input.clear();
        for (size_t f = 0; f < nf; ++f)
            if (!aside[f]) input.insert(input.end(), &idx[3 * f], &idx[3 * f] + 3);
        result.resize(input.size());
        const size_t want = target > 3 * naside ? target - 3 * naside : 0;
        const size_t n = meshopt_simplify(result.data(), input.data(), input.size(), pos.data(), nv,
                                          3 * sizeof(float), want, rel, meshopt_SimplifyLockBorder, result_error);
        result.resize(n);
        drop_folds(result);
        // The set-aside faces join the result; then every face is checked.
        for (size_t f = 0; f < nf; ++f)
            if (aside[f]) result.insert(result.end(), &idx[3 * f], &idx[3 * f] + 3);
        // Every directed edge of the result and of the faces written, by
        // key and face (-1 for a written one), sorted: a key twice is a
        // fault of the later face unless the faces given repeat it too.
        std::vector<std::pair<uint64_t, int64_t>> edges;
        edges.reserve(frozen.size() + result.size());
        for (uint64_t e : frozen) edges.emplace_back(e, -1);
        for (size_t f = 0; f < result.size(); f += 3)
            for (int k = 0; k < 3; ++k) edges.emplace_back(edge_key(result[f + k], result[f + (k + 1) % 3]), int64_t(f / 3));
        std::sort(edges.begin(), edges.end());
        faults = 0;
        fault_of.assign(result.size() / 3, 0);
        for (size_t i = 1; i < edges.size(); ++i)
            if (edges[i].first == edges[i - 1].first && edges[i].second >= 0 &&
                !std::binary_search(repeated.begin(), repeated.end(), edges[i].first))
                fault_of[size_t(edges[i].second)] = 1;
        std::vector<std::pair<uint64_t, int64_t>>().swap(edges);
        const size_t simplified_end = result.size() - 3 * naside;
        for (size_t f = 0; f < result.size(); f += 3) {
            const uint32_t* c = &result[f];
            bool fault = fault_of[f / 3] != 0;
            if (!fault && f < simplified_end && !std::binary_search(given.begin(), given.end(), face_key(c))) {
                double n[3];
                normal(c, n);
                fault = turned_over(n, vn, c);
            }
            if (!fault) continue;
            ++faults;
            fault_of[f / 3] = 1;
            for (int k = 0; k < 3; ++k) bad[c[k]] = 1;
        }
        if (faults == 0 || attempt + 1 == max_attempts) break;
        size_t more = 0;
        for (size_t f = 0; f < nf; ++f) {
            const uint32_t* c = &idx[3 * f];
            if (!aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]])) ++more;
        }
        if (double(3 * (naside + more)) >
            std::max(max_aside_share * double(target), max_aside_share_given * double(idx.size())))
            break;
        for (size_t f = 0; f < nf; ++f) {
            const uint32_t* c = &idx[3 * f];
            if (!aside[f] && (bad[c[0]] || bad[c[1]] || bad[c[2]])) {
                aside[f] = 1;
                ++naside;
            }
        }
    }
    out.swap(result);
}

} // namespace

simplify_sink::simplify_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded,
                             const simplify_request& req)
    : target_(std::move(target)), welded_(welded), req_(req)
{
}

simplify_sink::~simplify_sink() = default;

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

bool simplify_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "mesh", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    if (block.ntri > mesh_welder::max_block_tris) return failed_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    try {
        const int64_t gathered = int64_t(gathered_tris_.size()) / floats_per_triangle;
        // The welder takes a bounded block: what is gathered goes first.
        if (gathered > 0 && gathered + block.ntri > mesh_welder::max_block_tris && !flush(last_zshared_))
            return false;
        const size_t nfloats = size_t(block.ntri) * floats_per_triangle;
        gathered_tris_.insert(gathered_tris_.end(), block.tris, block.tris + nfloats);
        // A block whose non-finite triangles were left out has lost the
        // match of its ids to its corners: the welder then goes by
        // coordinates for the whole gathered block.
        const bool ids = block.ids != nullptr && block.tris == whole.tris;
        if (ids && gathered_have_ids_)
            gathered_ids_.insert(gathered_ids_.end(), block.ids, block.ids + 3 * size_t(block.ntri));
        else if (block.ntri > 0)
            gathered_have_ids_ = false;
        gathered_cell_end_ = block.cell_end;
        last_zshared_ = block.zshared;
        const bool last = !(block.zshared == block.zshared);
        if (last || int64_t(gathered_tris_.size()) / floats_per_triangle >= req_.accumulate_tris)
            return flush(block.zshared);
        return true;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
}

bool simplify_sink::finish()
{
    if (!ready(path_, open_, "mesh")) return false;
    try {
        if ((!gathered_tris_.empty() || !band_faces_.empty() || !pos_.empty()) &&
            !flush(std::numeric_limits<float>::quiet_NaN()))
            return false;
    } catch (const std::bad_alloc&) {
        return failed_with(ENOMEM, write_failure(path_) + outputfile_strerror(ENOMEM));
    }
    open_ = false;
    if (!target_->finish()) return target_failed();
    return true;
}

// Welds what is gathered and runs a round on it (a round without a new
// block when nothing is gathered: finish writes the band out).
bool simplify_sink::flush(float zshared)
{
    new_vertices_.clear();
    new_faces_.clear();
    int64_t before = welder_.vertices_after();
    const int64_t ntri = int64_t(gathered_tris_.size()) / floats_per_triangle;
    if (ntri > 0) {
        mesh_block b;
        b.tris = gathered_tris_.data();
        b.ntri = ntri;
        b.zshared = zshared;
        b.ids = gathered_have_ids_ && int64_t(gathered_ids_.size()) == 3 * ntri ? gathered_ids_.data() : nullptr;
        b.cell_end = b.ids != nullptr ? gathered_cell_end_ : -1;
        welder_.weld(b);
        before = welder_.vertices_before();
        gather_welded(welder_, new_vertices_, new_faces_);
        welder_.done();
    }
    gathered_tris_.clear();
    gathered_ids_.clear();
    gathered_have_ids_ = true;
    gathered_cell_end_ = -1;
    budget_ += req_.keep * double(req_.of_meshed ? ntri : int64_t(new_faces_.size() / 3));
    return round(zshared, before);
}

// ROUND: the band and the new block as one submesh, simplified with its
// border locked; the final faces written, the rest kept as the band.
bool simplify_sink::round(float zshared, int64_t welded_before)
{
    const uint32_t nband = uint32_t(pos_.size() / 3);
    const int64_t nnew = int64_t(new_vertices_.size() / 3);
    pos_.insert(pos_.end(), new_vertices_.begin(), new_vertices_.end());
    for (int64_t i = 0; i < nnew; ++i) {
        welded_no_.push_back(welded_before + i);
        file_no_.push_back(-1);
    }
    std::vector<uint32_t>& idx = band_faces_;  // grows into the union's faces
    const int64_t band_faces = int64_t(idx.size() / 3);
    const int64_t new_faces = int64_t(new_faces_.size() / 3);
    idx.reserve(idx.size() + new_faces_.size());
    for (int32_t g : new_faces_) {
        if (g >= welded_before) {
            idx.push_back(nband + uint32_t(g - welded_before));
            continue;
        }
        const auto it = band_index_.find(g);
        if (it == band_index_.end())
            return failed_with(EIO, write_failure(path_) + "a vertex of the seam between two blocks was lost");
        idx.push_back(it->second);
    }
    report_.triangles_in += new_faces;
    // The full surface's normal at each vertex: the new block's faces are
    // the full mesh's, the band's already simplified, so only the new ones
    // add to it; a vertex on the plane between blocks gets both sides'.
    normal_.resize(pos_.size(), 0.0);
    for (size_t f = size_t(3 * band_faces); f < idx.size(); f += 3) {
        const uint32_t* c = &idx[f];
        const float* a = &pos_[3 * size_t(c[0])];
        const float* b = &pos_[3 * size_t(c[1])];
        const float* d = &pos_[3 * size_t(c[2])];
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double v[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) normal_[3 * size_t(c[k]) + j] += n[j];
    }

    const size_t nv = pos_.size() / 3;
    double pass_error = 0;
    std::vector<uint8_t> fault_of;
    if ((req_.keep < 1 || req_.max_error > 0) && !idx.empty()) {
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
        float result_error = 0;
        checked_simplify(idx, size_t(3 * band_faces), pos_, normal_, target, rel, frozen_, simplified_, fault_of,
                         &result_error);
        pass_error = double(result_error) * double(scale);
    } else {
        simplified_.assign(idx.begin(), idx.end());
        fault_of.assign(simplified_.size() / 3, 0);
    }
    report_.error = std::max(report_.error, pass_error + (band_faces > 0 ? band_error_ : 0.0));

    // The split: final faces out, the rest into the band.
    const bool last = !(zshared == zshared);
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
    }
    if (!emit(final_faces)) return false;

    // The next band: the vertices the held faces use, and every new vertex
    // on the upper plane, which the next block welds onto.
    std::vector<uint32_t> remap(nv, UINT32_MAX);
    std::vector<float> pos;
    std::vector<int64_t> welded_no, file_no;
    std::vector<double> normal;
    auto keep_vertex = [&](uint32_t v) {
        if (remap[v] != UINT32_MAX) return remap[v];
        remap[v] = uint32_t(welded_no.size());
        pos.insert(pos.end(), &pos_[3 * size_t(v)], &pos_[3 * size_t(v)] + 3);
        normal.insert(normal.end(), &normal_[3 * size_t(v)], &normal_[3 * size_t(v)] + 3);
        welded_no.push_back(welded_no_[v]);
        file_no.push_back(file_no_[v]);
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
        if (remap[a] != UINT32_MAX && remap[b] != UINT32_MAX) frozen.push_back(edge_key(remap[a], remap[b]));
    };
    for (uint64_t e : frozen_) keep_edge(uint32_t(e >> 32), uint32_t(e));
    for (size_t f = 0; f < final_faces.size(); f += 3)
        for (int k = 0; k < 3; ++k) keep_edge(final_faces[f + k], final_faces[f + (k + 1) % 3]);
    frozen_.swap(frozen);
    band_index_.clear();
    for (size_t v = 0; v < welded_no.size(); ++v) band_index_.emplace(welded_no[v], uint32_t(v));
    pos_.swap(pos);
    normal_.swap(normal);
    welded_no_.swap(welded_no);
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
        out_tris_.resize(n * floats_per_triangle);
        for (size_t i = 0; i < faces.size(); ++i) std::memcpy(&out_tris_[3 * i], &pos_[3 * size_t(faces[i])], 12);
        mesh_block b;
        b.tris = out_tris_.data();
        b.ntri = int64_t(n);
        if (!target_->put(b)) return target_failed();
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
        return target_failed();
    if (!welded_->add_faces(out_faces_.data(), int64_t(n))) return target_failed();
    return true;
}

} // namespace qorcuda::fractallevelset
