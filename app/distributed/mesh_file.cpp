// The distributed mesh file: opened by every rank, fed part by part, laid
// out and written in parallel at finish.
#include "distributed/mesh_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include "cluster/cluster.hpp"
#include "distributed/range_record.hpp"
#include "distributed/ply_renumbering.hpp"
#include "distributed/shared_target.hpp"
#include "distributed/spool.hpp"
#include "distributed/stl_placer.hpp"
#include "mesh_io/ply_sink.hpp"
#include "mesh_io/stl_ascii_sink.hpp"
#include "mesh_io/stl_binary_sink.hpp"

namespace qorcuda::fractallevelset {

dist_mesh_file_sink::dist_mesh_file_sink(mesh_format format, int nthreads) : format_(format), nthreads_(nthreads) {}

// The placer goes first: it reads the spool and writes the file.
dist_mesh_file_sink::~dist_mesh_file_sink()
{
    placer_.reset();
    stream_.reset();
}

bool dist_mesh_file_sink::fail_here(int code)
{
    open_ = false;
    return fail_file(path_, code);
}

bool dist_mesh_file_sink::fail_agreed(const std::string& line, int rank)
{
    open_ = false;
    placer_.reset();
    stream_.reset();
    out_.abort();
    spool_.abort();
    faces_.abort();
    if (rank == cluster_rank()) return false;  // error() holds the line already
    return fail_with(EIO, line + " (rank " + std::to_string(rank) + ")");
}

// Every rank's step agreed (a step failed where error() has a line): false
// on all ranks, each with the first failing rank's line, when one failed.
bool dist_mesh_file_sink::agree()
{
    const cluster_verdict v = cluster_agree(error().empty(), error());
    if (v.ok()) return true;
    return fail_agreed(v.line, v.rank);
}

bool dist_mesh_file_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    if (cluster_rank() == 0) {
        if (!out_.open(path)) {
            fail_file(path_, out_.error());
        } else if (out_.in_place()) {
            out_.abort();
            fail_with(ESPIPE, write_failure(path_) + "a run on several processes needs a regular file");
        } else {
            temp_path_ = out_.temporary_path();
        }
    }
    if (!agree()) return false;
    temp_path_ = cluster_broadcast(temp_path_);
    // Before anything collective on the file: every rank must reach it.
    if (cluster_distributed()) {
        const std::string why = check_shared_target(temp_path_);
        if (!why.empty()) fail_with(EIO, write_failure(path_) + why);
        if (!agree()) return false;
    }
    const size_t slash = temp_path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : temp_path_.substr(0, slash);
    if (!spool_.open_spool(dir)) {
        fail_file(path_, spool_.error());
    } else if (format_ == mesh_format::ply && !faces_.open_spool(dir)) {
        fail_file(path_, faces_.error());
    }
    if (!agree()) return false;
    pool_.reset(new spool_pieces);
    if (cluster_distributed()) {
        file_.reset(new cluster_file);
        if (!file_->open(temp_path_)) fail_with(EIO, write_failure(path_) + file_->error());
        if (!agree()) return false;
        // STL parts are placed as they come; a PLY part's size needs its
        // neighbours.
        if (format_ != mesh_format::ply && cluster_threads_multiple()) {
            const int64_t start =
                int64_t(format_ == mesh_format::stl ? stl_ascii_header().size() : stl_binary_header(0).size());
            placer_.reset(new stl_placer(spool_, *pool_, *file_, start));
        }
    }
    open_ = true;
    return true;
}

// The part in hand is complete: its STL bytes may be placed (once).
void dist_mesh_file_sink::hand_to_placer()
{
    if (!placer_ || parts_.empty() || parts_.back()->handed) return;
    const dist_range& p = *parts_.back();
    placer_->add(p.id, p.pieces, p.spooled, p.bytes);
    parts_.back()->handed = true;
}

// PLY: the part in hand keeps the vertices on its upper plane.
void dist_mesh_file_sink::end_part()
{
    if (parts_.empty() || !welder_) return;
    dist_range& p = *parts_.back();
    for (const auto& kv : welder_->carried()) p.top.push_back({kv.first, kv.second});
    std::sort(p.top.begin(), p.top.end(), [](const plane_vertex& a, const plane_vertex& b) { return a.number < b.number; });
    welder_.reset();
}

void dist_mesh_file_sink::begin_part(int64_t id, float zbelow)
{
    hand_to_placer();
    end_part();
    parts_.emplace_back(new dist_range);
    dist_range& p = *parts_.back();
    p.id = id;
    p.zbelow = zbelow;
    p.offset = spool_.written();
    p.face_offset = faces_.written();
    if (format_ == mesh_format::ply) {
        welder_.reset(new mesh_welder);
    } else {
        stream_.reset(new stl_part_stream(p, spool_, *pool_, placer_.get(), file_.get()));
        if (placer_) placer_->begin(id);
    }
}

// A part without triangles still has its record: its size (0) is what
// places the parts after it.
void dist_mesh_file_sink::range_begins(int64_t part, float zbelow) noexcept
{
    if (!open_) return;
    try {
        begin_part(part, zbelow);
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
}

void dist_mesh_file_sink::range_ends(int64_t) noexcept
{
    if (!open_ || parts_.empty()) return;
    try {
        parts_.back()->ended = true;
        hand_to_placer();
        end_part();
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
}

bool dist_mesh_file_sink::put_ply(dist_range& p, const mesh_block& block)
{
    if (block.ntri > mesh_welder::max_block_tris) {
        open_ = false;
        return fail_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    }
    mesh_welder& w = *welder_;
    w.weld(block);
    if (uint64_t(w.vertices_after()) > ply_sink::vertex_limit()) {
        open_ = false;
        return fail_with(EFBIG, ply_vertex_limit_line(path_));
    }
    const int err = ply_write_welded(spool_, faces_, w, nthreads_);
    if (err != 0) return fail_here(err);
    // Only the part's first layer touches the plane below, but that layer
    // may come in several blocks; each names only the vertices new in it.
    if (!std::isnan(p.zbelow))
        w.for_each_on_plane(p.zbelow, [&p](const mesh_welder::vertex_key& k, uint32_t n) { p.bottom.push_back({k, n}); });
    w.done();
    p.vertices = w.vertices();
    p.faces = w.faces();
    p.dropped = w.dropped_triangles();
    return true;
}

bool dist_mesh_file_sink::put(const mesh_block& block)
{
    if (!ready(path_, open_, mesh_format_name(format_), &block)) return false;
    try {
        // Blocks before any part began are those of a run of one part.
        if (parts_.empty()) begin_part(0, std::numeric_limits<float>::quiet_NaN());
        dist_range& p = *parts_.back();
        if (p.ended) {
            open_ = false;
            return fail_with(EINVAL, write_failure(path_) + "a block after the end of its part");
        }
        if (format_ == mesh_format::ply) {
            if (!put_ply(p, block)) return false;
        } else {
            const int err = format_ == mesh_format::stl ? stl_ascii_write_facets(*stream_, block, nthreads_)
                                                        : stl_binary_write_facets(*stream_, block, nthreads_);
            if (err != 0 && stream_->file_failed()) {
                open_ = false;
                return fail_with(EIO, write_failure(path_) + file_->error());
            }
            if (err != 0) return fail_here(err);
        }
        p.facets += block.ntri;
        if (format_ == mesh_format::ply) p.bytes = spool_.written() - p.offset;
    } catch (const std::bad_alloc&) {
        return fail_here(ENOMEM);
    }
    return true;
}

// Which rank holds which part (-1: none); returns the number of parts.
int64_t dist_mesh_file_sink::gather_owners(std::vector<int64_t>& owner)
{
    int64_t last = -1;
    for (const auto& pp : parts_) last = std::max(last, pp->id);
    const int64_t nparts = int64_t(cluster_max(double(last))) + 1;
    owner.assign(size_t(nparts), 0);
    for (const auto& pp : parts_) owner[size_t(pp->id)] = cluster_rank() + 1;
    cluster_sum(owner.data(), owner.size());
    for (int64_t& o : owner) o -= 1;
    return nparts;
}

// The sizes of all parts, summed over ranks, give every part's offset and
// the header's counts. False (the same on every rank) when the file would
// pass a limit of its format.
bool dist_mesh_file_sink::plan_layout(int64_t nparts, layout& at)
{
    std::vector<int64_t> size_a(size_t(nparts), 0), size_b(size_t(nparts), 0), dropped(size_t(nparts), 0);
    for (const auto& pp : parts_) {
        const dist_range& p = *pp;
        if (format_ == mesh_format::ply) {
            size_a[size_t(p.id)] = p.vertices - int64_t(p.matched.size());
            size_b[size_t(p.id)] = p.faces;
            dropped[size_t(p.id)] = p.dropped;
        } else {
            size_a[size_t(p.id)] = format_ == mesh_format::stl ? int64_t(p.bytes) : p.facets;
        }
    }
    cluster_sum(size_a.data(), size_a.size());
    cluster_sum(size_b.data(), size_b.size());
    cluster_sum(dropped.data(), dropped.size());
    int64_t total_a = 0, total_b = 0;
    for (int64_t q = 0; q < nparts; ++q) {
        total_a += size_a[size_t(q)];
        total_b += size_b[size_t(q)];
        dropped_ += dropped[size_t(q)];
    }
    uint64_t start_a = 0, unit_a = 1, start_b = 0;
    switch (format_) {
    case mesh_format::stl:
        at.head = stl_ascii_header();
        at.tail = stl_ascii_footer();
        start_a = at.head.size();
        break;
    case mesh_format::stlbinary:
        if (uint64_t(total_a) > stl_binary_sink::facet_limit()) fail_with(EFBIG, stl_binary_facet_limit_line(path_));
        at.head = stl_binary_header(uint32_t(total_a));
        start_a = at.head.size();
        unit_a = stl_binary_facet_bytes;
        break;
    case mesh_format::ply:
        if (uint64_t(total_a) > ply_sink::vertex_limit()) fail_with(EFBIG, ply_vertex_limit_line(path_));
        at.head = ply_header(total_a, total_b);
        start_a = at.head.size();
        unit_a = ply_vertex_bytes;
        start_b = start_a + uint64_t(total_a) * ply_vertex_bytes;
        break;
    case mesh_format::obj:
    case mesh_format::threemf:
        // open_dist_mesh_output opens no sink of these formats.
        fail_with(EINVAL, write_failure(path_) + mesh_format_name(format_) + " is written by one process");
        break;
    }
    // Every rank finds the same limit passed: rank 0, the first, speaks.
    if (!agree()) return false;
    at.offset_a.assign(size_t(nparts), 0);
    at.offset_b.assign(size_t(nparts), 0);
    uint64_t at_a = start_a, at_b = start_b;
    for (int64_t q = 0; q < nparts; ++q) {
        at.offset_a[size_t(q)] = int64_t(at_a);
        at.offset_b[size_t(q)] = int64_t(at_b);
        at_a += uint64_t(size_a[size_t(q)]) * unit_a;
        at_b += uint64_t(size_b[size_t(q)]) * ply_face_bytes;
    }
    at.tail_at = at_a;
    return true;
}

// Copies this rank's parts from the spools to the file: part p's facets
// or vertices at offset_a[p], its faces at offset_b[p].
bool dist_mesh_file_sink::write_parts(const layout& at, part_target& f)
{
    std::vector<char> buf;
    for (const auto& pp : parts_) {
        const dist_range& p = *pp;
        const uint64_t to_a = uint64_t(at.offset_a[size_t(p.id)]);
        if (format_ == mesh_format::ply) {
            int spool_code = 0;
            if (!ply_write_part(p, spool_, faces_, to_a, uint64_t(at.offset_b[size_t(p.id)]), f, &spool_code)) {
                if (spool_code != 0) return fail_here(spool_code);
                return fail_with(EIO, write_failure(path_) + f.error());
            }
            continue;
        }
        if (placer_ && placer_->placed(p.id)) continue;  // in the file already
        if (!copy_spooled(spool_, p.pieces, p.spooled, to_a, f, buf)) {
            if (spool_.error() != 0) return fail_here(spool_.error());
            return fail_with(EIO, write_failure(path_) + f.error());
        }
    }
    return true;
}

bool dist_mesh_file_sink::finish()
{
    if (open_) {
        try {
            end_part();
        } catch (const std::bad_alloc&) {
            fail_here(ENOMEM);
        }
    }
    // The parts placed while meshing, and the first failure of that.
    if (placer_) {
        placer_->stop();
        if (!placer_->error().empty() && error().empty())
            fail_with(EIO, write_failure(path_) + placer_->error());
    }
    if (!open_) ready(path_, open_, mesh_format_name(format_));
    if (!agree()) return false;

    std::vector<int64_t> owner;
    const int64_t nparts = gather_owners(owner);
    try {
        std::string why;
        if (format_ == mesh_format::ply && !ply_resolve_vertices(parts_, nparts, owner, why))
            fail_with(EIO, write_failure(path_) + why);
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
    if (!agree()) return false;
    layout at;
    if (!plan_layout(nparts, at)) return false;

    // Every rank writes its parts; rank 0 the header and the end. A job of
    // one process writes through its own temporary.
    part_target f(file_ ? nullptr : &out_, file_.get());
    try {
        write_parts(at, f);
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
    if (error().empty() && cluster_rank() == 0 &&
        !(f.write_at(0, at.head.data(), at.head.size()) &&
          (at.tail.empty() || f.write_at(at.tail_at, at.tail.data(), at.tail.size()))))
        fail_with(EIO, write_failure(path_) + f.error());
    if (!f.close()) fail_with(EIO, write_failure(path_) + f.error());  // on every rank
    if (!agree()) return false;
    spool_.abort();
    faces_.abort();
    open_ = false;
    if (cluster_rank() == 0 && !out_.commit()) fail_file(path_, out_.error());
    return agree();
}

std::unique_ptr<dist_mesh_file_sink> open_dist_mesh_output(mesh_format f, const char* path, std::string& err)
{
    err.clear();
    // The welded text and zip formats are not written in parts.
    if (f == mesh_format::obj || f == mesh_format::threemf) {
        err = write_failure(path != nullptr ? path : "") +
              (f == mesh_format::obj ? "OBJ" : "3MF") + " is written by one process; this run has " +
              std::to_string(cluster_size());
        return nullptr;
    }
    std::unique_ptr<dist_mesh_file_sink> sink(new dist_mesh_file_sink(f));
    if (sink->open(path)) return sink;
    err = sink->error();
    return nullptr;
}

} // namespace qorcuda::fractallevelset
