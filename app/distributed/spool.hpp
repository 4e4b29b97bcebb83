// What a process keeps its parts in until they are placed, and where they
// go: pieces of a spool file used again once placed, the file the parts
// are written into, and the copy from one to the other.
#ifndef QORCUFRACLS_DISTRIBUTED_SPOOL_HPP
#define QORCUFRACLS_DISTRIBUTED_SPOOL_HPP

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cluster/cluster.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// Bytes moved from a spool to the file at a time, and the size of the
// spool's pieces.
constexpr size_t spool_copy_bytes = size_t(8) << 20;
constexpr uint64_t spool_piece_bytes = spool_copy_bytes;

// The pieces of the STL spool: the part in hand takes them as it grows,
// and a part's pieces come back once it is in the file, for the parts
// after it. The spool grows only when none is free, so it holds about what
// is not placed yet rather than all a process meshed.
class spool_pieces {
public:
    // The offset of a free piece; may throw std::bad_alloc.
    uint64_t take()
    {
        std::lock_guard<std::mutex> lk(m_);
        if (free_.empty()) {
            end_ += spool_piece_bytes;
            return end_ - spool_piece_bytes;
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
class part_target {
public:
    part_target(outputfile* own, cluster_file* shared) : own_(own), shared_(shared) {}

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
// of the file (a part_target or a cluster_file).
template <typename Writer>
bool copy_spooled(outputfile& spool, const std::vector<uint64_t>& pieces, uint64_t n, uint64_t to, Writer& f,
                  std::vector<char>& buf)
{
    buf.resize(spool_copy_bytes);
    for (size_t i = 0; uint64_t(i) * spool_piece_bytes < n; ++i) {
        const uint64_t at = uint64_t(i) * spool_piece_bytes;
        const size_t len = size_t(std::min<uint64_t>(spool_piece_bytes, n - at));
        if (!spool.read_at(pieces[i], buf.data(), len) || !f.write_at(to + at, buf.data(), len)) return false;
    }
    return true;
}

} // namespace qorcuda::fractallevelset

#endif
