// Each part simplified on its own into the distributed file's writer.
#include "distributed/simplified_ranges.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include "cluster/cluster.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// A part's simplified triangles into the file's writer, which stays open
// for the parts after it: finish() completes nothing.
class part_forward : public mesh_file_sink {
public:
    explicit part_forward(dist_mesh_file_sink& file) : file_(file) {}
    bool put(const mesh_block& block) override
    {
        if (file_.put(block)) return true;
        return fail_with(file_.error_code() != 0 ? file_.error_code() : EIO, file_.error());
    }
    bool finish() override { return true; }
    bool wants_vertex_ids() const override { return file_.wants_vertex_ids(); }

private:
    dist_mesh_file_sink& file_;
};

dist_simplify_sink::dist_simplify_sink(std::unique_ptr<dist_mesh_file_sink> file, const std::string& path,
                                       const simplify_request& req)
    : file_(std::move(file)), path_(path), req_(req)
{
    // The grid edges as ids: the file's PLY parts match the vertices on
    // their planes by them.
    req_.grid_ids = true;
    req_.part_of_mesh = true;
}

dist_simplify_sink::~dist_simplify_sink() = default;

void dist_simplify_sink::set_keep(double keep)
{
    req_.keep = keep;
    req_.of_meshed = true;
}

int64_t dist_simplify_sink::dropped_triangles() const { return dropped_; }

// The part's failure, or its file's, becomes the file's: finish fails on
// every rank with its line.
bool dist_simplify_sink::failed(const mesh_sink& by)
{
    if (!failed_) {
        failed_ = true;
        const auto* f = dynamic_cast<const mesh_file_sink*>(&by);
        const int code = f != nullptr ? f->error_code() : EIO;
        if (error().empty()) fail_with(code != 0 ? code : EIO, by.error());
        file_->fail_from(code, by.error());
    }
    part_.reset();
    return false;
}

bool dist_simplify_sink::begin(float zbelow)
{
    simplify_request r = req_;
    r.tie_below = zbelow;
    part_.reset(new simplify_sink(std::unique_ptr<mesh_file_sink>(new part_forward(*file_)), nullptr, r));
    if (!part_->open(path_.c_str())) return failed(*part_);
    return true;
}

// The part's last round written, its report added.
bool dist_simplify_sink::end()
{
    if (!part_) return true;
    if (!part_->finish()) return failed(*part_);
    const simplify_report& r = part_->report();
    report_.triangles_in += r.triangles_in;
    report_.triangles_out += r.triangles_out;
    report_.error = std::max(report_.error, r.error);
    report_.faults += r.faults;
    report_.kept_for_manifold += r.kept_for_manifold;
    report_.budget += r.budget;
    report_.pieces_removed += r.pieces_removed;
    report_.piece_faces_removed += r.piece_faces_removed;
    dropped_ += part_->dropped_triangles();
    part_.reset();
    return true;
}

void dist_simplify_sink::range_begins(int64_t part, float zbelow) noexcept
{
    if (failed_) return;
    try {
        if (!end()) return;
        file_->range_begins(part, zbelow);
        begin(zbelow);
    } catch (const std::bad_alloc&) {
        fail_with(ENOMEM, outputfile_strerror(ENOMEM));
        failed(*this);
    }
}

void dist_simplify_sink::range_ends(int64_t part) noexcept
{
    if (failed_) return;
    try {
        if (end()) file_->range_ends(part);
    } catch (const std::bad_alloc&) {
        fail_with(ENOMEM, outputfile_strerror(ENOMEM));
        failed(*this);
    }
}

bool dist_simplify_sink::put(const mesh_block& block)
{
    if (failed_) return false;
    // Blocks before any part began are those of a run of one part.
    if (!part_ && !begin(std::numeric_limits<float>::quiet_NaN())) return false;
    if (!part_->put(block)) return failed(*part_);
    return true;
}

bool dist_simplify_sink::finish()
{
    if (!failed_) {
        try {
            end();
        } catch (const std::bad_alloc&) {
            fail_with(ENOMEM, outputfile_strerror(ENOMEM));
            failed(*this);
        }
    }
    // Collective: every rank goes through the file's finish, which fails
    // everywhere when one rank's part failed.
    const bool ok = file_->finish();
    int64_t counts[6] = {report_.triangles_in, report_.triangles_out,  report_.faults,
                         report_.kept_for_manifold, report_.pieces_removed, report_.piece_faces_removed};
    cluster_sum(counts, 6);
    report_.triangles_in = counts[0];
    report_.triangles_out = counts[1];
    report_.faults = counts[2];
    report_.kept_for_manifold = counts[3];
    report_.pieces_removed = counts[4];
    report_.piece_faces_removed = counts[5];
    cluster_sum(&report_.budget, 1);
    report_.error = cluster_max(report_.error);
    // Over the budget of the whole mesh: a part under its share makes up
    // for one over it.
    if (req_.keep < 1) report_.over_budget = std::max<int64_t>(0, report_.triangles_out - std::llround(report_.budget));
    cluster_sum(&dropped_, 1);
    if (!ok) {
        if (error().empty() || !failed_) fail_with(file_->error_code() != 0 ? file_->error_code() : EIO, file_->error());
        return false;
    }
    return !failed_;
}

} // namespace qorcuda::fractallevelset
