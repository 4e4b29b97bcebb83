// The STL placer's thread and the stream of the part in hand.
#include "distributed/stl_placer.hpp"

#include <cerrno>
#include <chrono>
#include <new>

namespace qorcuda::fractallevelset {

// Copies finished STL parts from the spool into the shared file on a thread of its own, while the
// caller goes on with the next part. begin and add queue a part's start and its final size; run
// reports both to the ledger, publishes the offsets that come back and copies the parts they
// belong to. stl_part_stream::write looks up the same offsets and bypasses the spool once it has
// one. The queues, offsets and stop flag are guarded by m_.
stl_placer::stl_placer(outputfile& spool, spool_pieces& pool, cluster_file& file, int64_t start)
    : spool_(spool), pool_(pool), file_(file), ledger_(start)
{
    thread_ = std::thread([this] { run(); });
}

stl_placer::~stl_placer() { stop(); }

void stl_placer::begin(int64_t id)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        begun_.push_back(id);
    }
    cv_.notify_one();
}

int64_t stl_placer::offset_of(int64_t id)
{
    std::lock_guard<std::mutex> lk(m_);
    const auto it = offsets_.find(id);
    return it == offsets_.end() ? -1 : it->second;
}

void stl_placer::add(int64_t id, const std::vector<uint64_t>& pieces, uint64_t spooled, uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        ready_.push_back({id, pieces, spooled, bytes});
    }
    cv_.notify_one();
}

// The thread still takes what is queued and makes a last round; parts whose offset is unknown even
// then stay in the spool, absent from placed_.
void stl_placer::stop()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void stl_placer::place_known(std::map<int64_t, finished>& waiting, std::vector<char>& buf)
{
    for (auto it = waiting.begin(); it != waiting.end();) {
        const int64_t offset = offset_of(it->first);
        if (offset < 0) {
            ++it;
            continue;
        }
        const finished& f = it->second;
        // After the first failure the remaining parts leave the list uncopied, without entering
        // placed_ or returning their pieces.
        if (error_.empty()) {
            if (copy_spooled(spool_, f.pieces, f.spooled, uint64_t(offset), file_, buf)) {
                placed_.insert(f.id);
                // Only after the copy, since a returned piece can be taken and overwritten at once
                // by the part in hand.
                pool_.give(f.pieces);
            } else {
                error_ = file_.error().empty() ? outputfile_strerror(spool_.error()) : file_.error();
            }
        }
        it = waiting.erase(it);
    }
}

void stl_placer::run()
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
            cv_.wait_for(lk, std::chrono::milliseconds(2), [this] { return stop_ || !ready_.empty() || !begun_.empty(); });
            begun.swap(begun_);
            fresh.swap(ready_);
            stopping = stop_;
        }
        std::vector<cluster_ledger::placed> known;
        auto ask = [&](int64_t item, int64_t size) {
            const auto got = ledger_.report(item, size);
            known.insert(known.end(), got.begin(), got.end());
        };
        // Starts go before sizes, because a part may have begun and finished within one round; -1
        // means the size is not known yet.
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
        // With nothing new to report but offsets still awaited, an empty report on each timeout
        // collects those that have become known.
        if (begun.empty() && fresh.empty() && !(waiting.empty() && unknown.empty()) && !stopping) ask(-1, 0);
        if (!known.empty()) {
            // This lock must be released before place_known, whose offset_of takes m_ again.
            std::lock_guard<std::mutex> lk(m_);
            for (const cluster_ledger::placed& k : known) offsets_[k.item] = k.offset;
        }
        for (const cluster_ledger::placed& k : known) unknown.erase(k.item);
        place_known(waiting, buf);
        if (stopping) break;
    }
    ledger_.close();
}

bool stl_part_stream::write(const void* data, size_t n)
{
    if (error_ != 0) return false;
    // A found offset is kept for the rest of the part. With 10 MiB already spooled, the next bytes
    // land at the offset plus 10 MiB, and the gap before them is filled from the pieces.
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
        // True at the first spooled byte and whenever the last piece is full: after 10 MiB in two
        // pieces of 8 MiB it is false, and writing goes on 2 MiB into the second.
        if (p_.spooled == uint64_t(p_.pieces.size()) * spool_piece_bytes) {
            // Called inside the formatting pool: nothing may throw here.
            try {
                p_.pieces.push_back(pool_.take());
            } catch (const std::bad_alloc&) {
                error_ = ENOMEM;
                return false;
            }
        }
        const uint64_t in = p_.spooled % spool_piece_bytes;
        const size_t len = size_t(std::min<uint64_t>(n, spool_piece_bytes - in));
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

} // namespace qorcuda::fractallevelset
