// The distributed mesh file: parts spooled or written straight in, placed
// as their offsets become known, the file written in parallel.
#include "mesh_io/distributed_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_map>

#include "cluster/cluster.hpp"
#include "mesh_io/ply_sink.hpp"
#include "mesh_io/stl_ascii_sink.hpp"
#include "mesh_io/stl_binary_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

namespace {

using vertex_key = mesh_welder::vertex_key;

// A vertex on a plane two parts share: its bits and its number in its part.
struct plane_vertex {
    vertex_key key;
    uint32_t number;
};
static_assert(sizeof(plane_vertex) == 16, "plane vertices travel as 16 bytes");

// Message tags of the PLY matching, per part (tags repeat after a while;
// messages of one pair of ranks keep their order, and both sides go
// through parts in increasing order).
int tag_plane(int64_t p) { return 1000 + int(p % 100000) * 2; }
int tag_numbers(int64_t p) { return 1001 + int(p % 100000) * 2; }

// Bytes moved from a spool to the file at a time, and the size of the
// spool's pieces.
constexpr size_t copy_bytes = size_t(8) << 20;
constexpr uint64_t piece_bytes = copy_bytes;

} // namespace

// The pieces of the STL spool: the part in hand takes them as it grows,
// and a part's pieces come back once it is in the file, for the parts
// after it. The spool grows only when none is free, so it holds about what
// is not placed yet rather than all a process meshed.
class dist_mesh_file_sink::piece_pool {
public:
    uint64_t take()
    {
        std::lock_guard<std::mutex> lk(m_);
        if (free_.empty()) {
            end_ += piece_bytes;
            return end_ - piece_bytes;
        }
        const uint64_t at = free_.back();
        free_.pop_back();
        return at;
    }

    // Without memory for the list the pieces stay unused: the spool grows.
    void give(const std::vector<uint64_t>& pieces) noexcept
    {
        std::lock_guard<std::mutex> lk(m_);
        try {
            free_.insert(free_.end(), pieces.begin(), pieces.end());
        } catch (const std::bad_alloc&) {
        }
    }

private:
    std::mutex m_;
    std::vector<uint64_t> free_;
    uint64_t end_ = 0;
};

// Where the parts go: the file shared by all ranks, or in a job of one
// process the temporary itself.
class dist_mesh_file_sink::part_writer {
public:
    part_writer(outputfile* own, cluster_file* shared) : own_(own), shared_(shared) {}

    bool write_at(uint64_t offset, const void* data, size_t n)
    {
        return own_ != nullptr ? own_->write_at(offset, data, n) : shared_->write_at(offset, data, n);
    }

    bool close() { return own_ != nullptr ? own_->error() == 0 : shared_->close(); }

    std::string error() const { return own_ != nullptr ? outputfile_strerror(own_->error()) : shared_->error(); }

private:
    outputfile* own_;
    cluster_file* shared_;
};

// Copies the first n bytes of a part, spooled in `pieces`, to offset `to`
// of the file.
template <typename Writer>
bool copy_pieces(outputfile& spool, const std::vector<uint64_t>& pieces, uint64_t n, uint64_t to, Writer& f,
                 std::vector<char>& buf)
{
    buf.resize(copy_bytes);
    for (size_t i = 0; uint64_t(i) * piece_bytes < n; ++i) {
        const uint64_t at = uint64_t(i) * piece_bytes;
        const size_t len = size_t(std::min<uint64_t>(piece_bytes, n - at));
        if (!spool.read_at(pieces[i], buf.data(), len) || !f.write_at(to + at, buf.data(), len)) return false;
    }
    return true;
}

// Places STL parts in the file while the meshing goes on. The sink tells
// it when a part begins, so that the part can learn its offset while it is
// still being written (once every part before it is done) and write the
// rest straight into the file; and hands it each part as it ends. Its
// thread reports both to the ledger and copies the spooled bytes of the
// parts whose offsets come back, giving their pieces back to the pool.
// What is not placed when finish() stops it is written there.
class dist_mesh_file_sink::placer {
public:
    placer(outputfile& spool, piece_pool& pool, cluster_file& file, int64_t start)
        : spool_(spool), pool_(pool), file_(file), ledger_(start)
    {
        thread_ = std::thread([this] { run(); });
    }

    ~placer() { stop(); }

    // Part id begins on this process.
    void begin(int64_t id)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            begun_.push_back(id);
        }
        cv_.notify_one();
    }

    // Part id's offset in the file, or -1 while it is not known.
    int64_t offset_of(int64_t id)
    {
        std::lock_guard<std::mutex> lk(m_);
        const auto it = offsets_.find(id);
        return it == offsets_.end() ? -1 : it->second;
    }

    // A finished part: its pieces, the bytes it spooled in them (the rest
    // went into the file) and all its bytes.
    void add(int64_t id, const std::vector<uint64_t>& pieces, uint64_t spooled, uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            ready_.push_back({id, pieces, spooled, bytes});
        }
        cv_.notify_one();
    }

    // Waits for the thread: parts handed over are reported (and placed if
    // their offsets are known by then).
    void stop()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // After stop: whether part id is in the file, and the first failure.
    bool placed(int64_t id) const { return placed_.count(id) > 0; }
    const std::string& error() const { return error_; }

private:
    struct finished {
        int64_t id;
        std::vector<uint64_t> pieces;
        uint64_t spooled, bytes;
    };

    void run()
    {
        std::vector<char> buf;
        std::map<int64_t, finished> waiting;  // reported, offset not yet known
        std::set<int64_t> unknown;            // begun, offset not yet known
        for (;;) {
            std::vector<int64_t> begun;
            std::vector<finished> fresh;
            bool stopping;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait_for(lk, std::chrono::milliseconds(2),
                             [this] { return stop_ || !ready_.empty() || !begun_.empty(); });
                begun.swap(begun_);
                fresh.swap(ready_);
                stopping = stop_;
            }
            std::vector<cluster_ledger::placed> known;
            auto ask = [&](int64_t item, int64_t size) {
                const auto got = ledger_.report(item, size);
                known.insert(known.end(), got.begin(), got.end());
            };
            for (const int64_t id : begun) {
                unknown.insert(id);
                ask(id, -1);
            }
            for (finished& f : fresh) {
                const int64_t id = f.id;
                const int64_t bytes = int64_t(f.bytes);
                waiting[id] = std::move(f);
                ask(id, bytes);
            }
            if (begun.empty() && fresh.empty() && !(waiting.empty() && unknown.empty()) && !stopping) ask(-1, 0);
            if (!known.empty()) {
                std::lock_guard<std::mutex> lk(m_);
                for (const cluster_ledger::placed& k : known) offsets_[k.item] = k.offset;
            }
            for (const cluster_ledger::placed& k : known) unknown.erase(k.item);
            // Every finished part whose offset is known, told now or before.
            for (auto it = waiting.begin(); it != waiting.end();) {
                const int64_t offset = offset_of(it->first);
                if (offset < 0) {
                    ++it;
                    continue;
                }
                const finished& f = it->second;
                if (error_.empty()) {
                    if (copy_pieces(spool_, f.pieces, f.spooled, uint64_t(offset), file_, buf)) {
                        placed_.insert(f.id);
                        pool_.give(f.pieces);
                    } else {
                        error_ = file_.error().empty() ? outputfile_strerror(spool_.error()) : file_.error();
                    }
                }
                it = waiting.erase(it);
            }
            if (stopping) break;
        }
        ledger_.close();
    }

    outputfile& spool_;
    piece_pool& pool_;
    cluster_file& file_;
    cluster_ledger ledger_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int64_t> begun_;
    std::vector<finished> ready_;
    std::map<int64_t, int64_t> offsets_;
    bool stop_ = false;
    std::set<int64_t> placed_;
    std::string error_;
    std::thread thread_;
};

// The bytes of the STL part in hand, from the formatting threads (one at
// a time, in order): into pieces of the spool, or straight into the file
// once the part's offset is known.
class dist_mesh_file_sink::part_stream : public byte_sink {
public:
    part_stream(part& p, outputfile& spool, piece_pool& pool, placer* placing, cluster_file* file)
        : p_(p), spool_(spool), pool_(pool), placer_(placing), file_(file)
    {
    }

    bool write(const void* data, size_t n) override;
    int error() const override { return error_; }
    // Whether the failure was the file's (its line is file->error()).
    bool file_failed() const { return file_failed_; }

private:
    part& p_;
    outputfile& spool_;
    piece_pool& pool_;
    placer* placer_;
    cluster_file* file_;
    int64_t direct_ = -1;  // the part's offset, once known
    int error_ = 0;
    bool file_failed_ = false;
};

struct dist_mesh_file_sink::part {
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
    // PLY: its vertices (numbered from 0 in the part) and faces.
    uint64_t face_offset = 0;
    int64_t vertices = 0, faces = 0, dropped = 0;
    std::vector<plane_vertex> bottom;  // on the plane shared with the part below
    std::vector<plane_vertex> top;     // on the plane shared with the part above
    // Vertices of this part that the part below numbered: this part's
    // number, sorted, and the number in the file.
    std::vector<uint32_t> matched;
    std::vector<int64_t> matched_file;
    std::vector<uint32_t> matched_from;  // position in the part below's top
    int64_t first_vertex = 0;            // the file's number of its first new vertex
    bool handed = false;                 // STL: given to the placer
    bool top_needs_below = false;        // a top vertex is one the part below numbered

    // The file's number of this part's vertex n.
    int64_t file_number(uint32_t n) const
    {
        const auto it = std::lower_bound(matched.begin(), matched.end(), n);
        if (it != matched.end() && *it == n) return matched_file[size_t(it - matched.begin())];
        return first_vertex + int64_t(n) - int64_t(it - matched.begin());
    }
};

bool dist_mesh_file_sink::part_stream::write(const void* data, size_t n)
{
    if (error_ != 0) return false;
    if (direct_ < 0 && placer_ != nullptr) direct_ = placer_->offset_of(p_.id);
    if (direct_ >= 0) {
        if (!file_->write_at(uint64_t(direct_) + p_.bytes, data, n)) {
            file_failed_ = true;
            error_ = EIO;
            return false;
        }
        p_.bytes += n;
        return true;
    }
    const char* c = static_cast<const char*>(data);
    while (n > 0) {
        if (p_.spooled == uint64_t(p_.pieces.size()) * piece_bytes) {
            // Called inside the formatting pool: nothing may throw here.
            try {
                p_.pieces.push_back(pool_.take());
            } catch (const std::bad_alloc&) {
                error_ = ENOMEM;
                return false;
            }
        }
        const uint64_t in = p_.spooled % piece_bytes;
        const size_t len = size_t(std::min<uint64_t>(n, piece_bytes - in));
        if (!spool_.write_at(p_.pieces.back() + in, c, len)) {
            error_ = spool_.error();
            return false;
        }
        c += len;
        n -= len;
        p_.spooled += len;
        p_.bytes += len;
    }
    return true;
}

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
            fail_with(ESPIPE, "cannot write " + path_ + ": a run on several processes needs a regular file");
        } else {
            temp_path_ = out_.temporary_path();
        }
    }
    if (!agree()) return false;
    temp_path_ = cluster_broadcast(temp_path_);
    const size_t slash = temp_path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : temp_path_.substr(0, slash);
    if (!spool_.open_spool(dir)) {
        fail_file(path_, spool_.error());
    } else if (format_ == mesh_format::ply && !faces_.open_spool(dir)) {
        fail_file(path_, faces_.error());
    }
    if (!agree()) return false;
    pool_.reset(new piece_pool);
    if (cluster_distributed()) {
        file_.reset(new cluster_file);
        if (!file_->open(temp_path_)) fail_with(EIO, "cannot write " + path_ + ": " + file_->error());
        if (!agree()) return false;
        // STL parts are placed as they come; a PLY part's size needs its
        // neighbours.
        if (format_ != mesh_format::ply && cluster_threads_multiple()) {
            const int64_t start =
                int64_t(format_ == mesh_format::stl ? stl_ascii_header().size() : stl_binary_header(0).size());
            placer_.reset(new placer(spool_, *pool_, *file_, start));
        }
    }
    open_ = true;
    return true;
}

// The part in hand is complete: its STL bytes may be placed (once).
void dist_mesh_file_sink::hand_to_placer()
{
    if (!placer_ || parts_.empty() || parts_.back()->handed) return;
    const part& p = *parts_.back();
    placer_->add(p.id, p.pieces, p.spooled, p.bytes);
    parts_.back()->handed = true;
}

void dist_mesh_file_sink::end_part()
{
    if (parts_.empty() || !welder_) return;
    part& p = *parts_.back();
    for (const auto& kv : welder_->carried()) p.top.push_back({kv.first, kv.second});
    std::sort(p.top.begin(), p.top.end(), [](const plane_vertex& a, const plane_vertex& b) { return a.number < b.number; });
    welder_.reset();
}

bool dist_mesh_file_sink::put(const mesh_block& block)
{
    if (!ready(path_, open_, mesh_format_name(format_), &block)) return false;
    try {
        const int64_t id = block.part < 0 ? 0 : block.part;
        if (parts_.empty() || parts_.back()->id != id) {
            hand_to_placer();
            end_part();
            parts_.emplace_back(new part);
            part& p = *parts_.back();
            p.id = id;
            p.zbelow = block.zbelow;
            p.offset = spool_.written();
            p.face_offset = faces_.written();
            if (format_ == mesh_format::ply) {
                welder_.reset(new mesh_welder);
            } else {
                stream_.reset(new part_stream(p, spool_, *pool_, placer_.get(), file_.get()));
                if (placer_) placer_->begin(id);
            }
        }
        part& p = *parts_.back();
        // A part without triangles still has its record: its size (0) is
        // what places the parts after it.
        if (block.part_ends) {
            hand_to_placer();
            return true;
        }
        switch (format_) {
        case mesh_format::stl:
        case mesh_format::stlbinary: {
            const int err = format_ == mesh_format::stl ? stl_ascii_write_facets(*stream_, block, nthreads_)
                                                        : stl_binary_write_facets(*stream_, block, nthreads_);
            if (err != 0 && stream_->file_failed()) {
                open_ = false;
                return fail_with(EIO, "cannot write " + path_ + ": " + file_->error());
            }
            if (err != 0) return fail_here(err);
            break;
        }
        case mesh_format::ply: {
            if (block.ntri > mesh_welder::max_block_tris) {
                open_ = false;
                return fail_with(EFBIG, ply_block_limit_line(path_, block.ntri));
            }
            mesh_welder& w = *welder_;
            const bool first_block = w.vertices() == 0 && w.faces() == 0 && w.dropped_triangles() == 0;
            w.weld(block);
            if (uint64_t(w.vertices_after()) > ply_sink::vertex_limit()) {
                open_ = false;
                return fail_with(EFBIG, ply_vertex_limit_line(path_));
            }
            const int err = ply_write_welded(spool_, faces_, w, nthreads_);
            if (err != 0) return fail_here(err);
            // Only the part's first layer touches the plane below.
            if (first_block && !std::isnan(p.zbelow))
                w.for_each_on_plane(p.zbelow, [&p](const vertex_key& k, uint32_t n) { p.bottom.push_back({k, n}); });
            w.done();
            p.vertices = w.vertices();
            p.faces = w.faces();
            p.dropped = w.dropped_triangles();
            break;
        }
        case mesh_format::obj:
        case mesh_format::threemf:
            // open_mesh_output gives these formats no distributed sink.
            open_ = false;
            return fail_with(EINVAL, "cannot write " + path_ + ": " + mesh_format_name(format_) +
                                         " is written by one process");
        }
        p.facets += block.ntri;
        if (format_ == mesh_format::ply) p.bytes = spool_.written() - p.offset;
    } catch (const std::bad_alloc&) {
        return fail_here(ENOMEM);
    }
    return true;
}

// Gives every PLY part the file's numbers of the vertices the part below
// numbered first. Two exchanges between the owners of neighbouring parts:
// the vertices each part kept on its upper plane (then each part knows how
// many vertices are new to it, and so where its numbers start), and the
// file's numbers of those vertices.
bool dist_mesh_file_sink::resolve_ply_vertices(int64_t nparts, const std::vector<int64_t>& owner)
{
    auto above = [&](const part& p) { return p.id + 1 < nparts && owner[size_t(p.id + 1)] >= 0; };
    auto below = [&](const part& p) { return p.id > 0 && owner[size_t(p.id - 1)] >= 0; };

    // The upper planes' vertices, to the owner of the part above.
    for (const auto& pp : parts_)
        if (above(*pp))
            cluster_send(int(owner[size_t(pp->id + 1)]), tag_plane(pp->id), pp->top.data(),
                         pp->top.size() * sizeof(plane_vertex));
    std::vector<int64_t> fresh(size_t(nparts), 0);
    for (const auto& pp : parts_) {
        part& p = *pp;
        if (below(p)) {
            const std::vector<char> bytes = cluster_recv(int(owner[size_t(p.id - 1)]), tag_plane(p.id - 1));
            const size_t n = bytes.size() / sizeof(plane_vertex);
            std::vector<plane_vertex> under(n);
            if (n > 0) std::memcpy(under.data(), bytes.data(), n * sizeof(plane_vertex));
            std::unordered_map<vertex_key, uint32_t, mesh_welder::vertex_key_hash> at;
            at.reserve(n);
            for (size_t i = 0; i < n; ++i) at.emplace(under[i].key, uint32_t(i));
            std::vector<std::pair<uint32_t, uint32_t>> m;  // (number here, position below)
            for (const plane_vertex& v : p.bottom) {
                const auto it = at.find(v.key);
                if (it != at.end()) m.push_back({v.number, it->second});
            }
            std::sort(m.begin(), m.end());
            for (const auto& e : m) {
                p.matched.push_back(e.first);
                p.matched_from.push_back(e.second);
            }
            p.matched_file.assign(p.matched.size(), -1);
        }
        fresh[size_t(p.id)] = p.vertices - int64_t(p.matched.size());
        // A vertex on both planes of a part (a part thinner than rounding)
        // takes its number from below: it is sent up only once known.
        for (const plane_vertex& v : p.top)
            if (std::binary_search(p.matched.begin(), p.matched.end(), v.number)) p.top_needs_below = true;
    }
    cluster_sum(fresh.data(), fresh.size());
    int64_t first = 0;
    std::vector<int64_t> first_vertex(size_t(nparts), 0);
    for (int64_t q = 0; q < nparts; ++q) {
        first_vertex[size_t(q)] = first;
        first += fresh[size_t(q)];
    }
    for (const auto& pp : parts_) pp->first_vertex = first_vertex[size_t(pp->id)];

    // The file's numbers of the upper planes' vertices, in the order sent.
    auto send_numbers = [&](const part& p) {
        std::vector<int64_t> numbers(p.top.size());
        for (size_t i = 0; i < p.top.size(); ++i) numbers[i] = p.file_number(p.top[i].number);
        cluster_send(int(owner[size_t(p.id + 1)]), tag_numbers(p.id), numbers.data(), numbers.size() * sizeof(int64_t));
    };
    for (const auto& pp : parts_)
        if (above(*pp) && !pp->top_needs_below) send_numbers(*pp);
    for (const auto& pp : parts_) {
        part& p = *pp;
        if (below(p)) {
            const std::vector<char> bytes = cluster_recv(int(owner[size_t(p.id - 1)]), tag_numbers(p.id - 1));
            const size_t n = bytes.size() / sizeof(int64_t);
            for (size_t i = 0; i < p.matched.size(); ++i) {
                const uint32_t at = p.matched_from[i];
                if (at >= n) return fail_with(EIO, "cannot write " + path_ + ": the parts' shared vertices disagree");
                std::memcpy(&p.matched_file[i], bytes.data() + size_t(at) * sizeof(int64_t), sizeof(int64_t));
            }
        }
        if (above(p) && p.top_needs_below) send_numbers(p);
    }
    cluster_sends_done();
    return true;
}

// Copies this rank's parts from the spools to the file: part p's facets
// or vertices at offset_a[p], its faces at offset_b[p].
bool dist_mesh_file_sink::write_parts(const std::vector<int64_t>& offset_a, const std::vector<int64_t>& offset_b,
                                      part_writer& f)
{
    std::vector<char> buf(copy_bytes), out;
    for (const auto& pp : parts_) {
        const part& p = *pp;
        if (format_ != mesh_format::ply) {
            if (placer_ && placer_->placed(p.id)) continue;  // in the file already
            if (!copy_pieces(spool_, p.pieces, p.spooled, uint64_t(offset_a[size_t(p.id)]), f, buf)) {
                if (spool_.error() != 0) return fail_here(spool_.error());
                return fail_with(EIO, "cannot write " + path_ + ": " + f.error());
            }
            continue;
        }
        // Vertices: the part's own, less those the part below numbered.
        const size_t per = copy_bytes / ply_vertex_bytes;
        uint64_t to = uint64_t(offset_a[size_t(p.id)]);
        size_t skip = 0;  // next entry of p.matched
        out.resize(per * ply_vertex_bytes);
        for (int64_t v0 = 0; v0 < p.vertices; v0 += int64_t(per)) {
            const size_t n = size_t(std::min<int64_t>(int64_t(per), p.vertices - v0));
            if (!spool_.read_at(p.offset + uint64_t(v0) * ply_vertex_bytes, buf.data(), n * ply_vertex_bytes))
                return fail_here(spool_.error());
            size_t kept = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t number = uint32_t(v0 + int64_t(i));
                if (skip < p.matched.size() && p.matched[skip] == number) {
                    ++skip;
                    continue;
                }
                std::memcpy(out.data() + kept * ply_vertex_bytes, buf.data() + i * ply_vertex_bytes, ply_vertex_bytes);
                ++kept;
            }
            if (kept > 0 && !f.write_at(to, out.data(), kept * ply_vertex_bytes))
                return fail_with(EIO, "cannot write " + path_ + ": " + f.error());
            to += uint64_t(kept) * ply_vertex_bytes;
        }
        // Faces, renumbered to the file's vertices.
        const size_t fper = copy_bytes / ply_face_bytes;
        for (int64_t f0 = 0; f0 < p.faces; f0 += int64_t(fper)) {
            const size_t n = size_t(std::min<int64_t>(int64_t(fper), p.faces - f0));
            if (!faces_.read_at(p.face_offset + uint64_t(f0) * ply_face_bytes, buf.data(), n * ply_face_bytes))
                return fail_here(faces_.error());
            for (size_t i = 0; i < n; ++i) {
                char* rec = buf.data() + i * ply_face_bytes + 1;
                for (int c = 0; c < 3; ++c) {
                    int32_t local;
                    std::memcpy(&local, rec + 4 * c, 4);
                    const int32_t global = int32_t(p.file_number(uint32_t(local)));
                    std::memcpy(rec + 4 * c, &global, 4);
                }
            }
            if (!f.write_at(uint64_t(offset_b[size_t(p.id)]) + uint64_t(f0) * ply_face_bytes, buf.data(),
                            n * ply_face_bytes))
                return fail_with(EIO, "cannot write " + path_ + ": " + f.error());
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
            fail_with(EIO, "cannot write " + path_ + ": " + placer_->error());
    }
    if (!open_) ready(path_, open_, mesh_format_name(format_));
    if (!agree()) return false;

    // Which rank holds which part.
    int64_t last = -1;
    for (const auto& pp : parts_) last = std::max(last, pp->id);
    const int64_t nparts = int64_t(cluster_max(double(last))) + 1;
    std::vector<int64_t> owner(size_t(nparts), 0);
    for (const auto& pp : parts_) owner[size_t(pp->id)] = cluster_rank() + 1;
    cluster_sum(owner.data(), owner.size());
    for (int64_t& o : owner) o -= 1;

    try {
        if (format_ == mesh_format::ply) resolve_ply_vertices(nparts, owner);
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
    if (!agree()) return false;

    // Where every part goes.
    std::vector<int64_t> size_a(size_t(nparts), 0), size_b(size_t(nparts), 0), dropped(size_t(nparts), 0);
    for (const auto& pp : parts_) {
        const part& p = *pp;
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
    std::string head, tail;
    uint64_t start_a = 0, unit_a = 1, start_b = 0;
    switch (format_) {
    case mesh_format::stl:
        head = stl_ascii_header();
        tail = stl_ascii_footer();
        start_a = head.size();
        break;
    case mesh_format::stlbinary:
        if (uint64_t(total_a) > stl_binary_sink::facet_limit()) fail_with(EFBIG, stl_binary_facet_limit_line(path_));
        head = stl_binary_header(uint32_t(total_a));
        start_a = head.size();
        unit_a = stl_binary_facet_bytes;
        break;
    case mesh_format::ply:
        if (uint64_t(total_a) > ply_sink::vertex_limit()) fail_with(EFBIG, ply_vertex_limit_line(path_));
        head = ply_header(total_a, total_b);
        start_a = head.size();
        unit_a = ply_vertex_bytes;
        start_b = start_a + uint64_t(total_a) * ply_vertex_bytes;
        break;
    case mesh_format::obj:
    case mesh_format::threemf:
        fail_with(EINVAL, "cannot write " + path_ + ": " + mesh_format_name(format_) + " is written by one process");
        break;
    }
    // Every rank finds the same limit passed: rank 0, the first, speaks.
    if (!agree()) return false;
    std::vector<int64_t> offset_a(size_t(nparts), 0), offset_b(size_t(nparts), 0);
    uint64_t at_a = start_a, at_b = start_b;
    for (int64_t q = 0; q < nparts; ++q) {
        offset_a[size_t(q)] = int64_t(at_a);
        offset_b[size_t(q)] = int64_t(at_b);
        at_a += uint64_t(size_a[size_t(q)]) * unit_a;
        at_b += uint64_t(size_b[size_t(q)]) * ply_face_bytes;
    }

    // Every rank writes its parts; rank 0 the header and the end. A job of
    // one process writes through its own temporary.
    part_writer f(file_ ? nullptr : &out_, file_.get());
    try {
        write_parts(offset_a, offset_b, f);
    } catch (const std::bad_alloc&) {
        fail_here(ENOMEM);
    }
    if (error().empty() && cluster_rank() == 0 &&
        !(f.write_at(0, head.data(), head.size()) && (tail.empty() || f.write_at(at_a, tail.data(), tail.size()))))
        fail_with(EIO, "cannot write " + path_ + ": " + f.error());
    if (!f.close()) fail_with(EIO, "cannot write " + path_ + ": " + f.error());  // on every rank
    if (!agree()) return false;
    spool_.abort();
    faces_.abort();
    open_ = false;
    if (cluster_rank() == 0 && !out_.commit()) fail_file(path_, out_.error());
    return agree();
}

} // namespace fractallevelset
} // namespace qorcuda
