// STL parts placed in the one file while the meshing goes on.
//
// STL facets do not depend on where they land, so a part's bytes are final
// as they are formatted: they go into pieces of the process's spool, or,
// once the part's offset is known (every part before it is done), straight
// into the file. A thread of each process reports every part it begins and
// ends to rank 0's ledger, learns offsets as they become known, and copies
// the spooled bytes of finished parts into the file, giving their pieces
// back for the parts after them.
#ifndef QORCUFRACLS_DISTRIBUTED_STL_PLACER_HPP
#define QORCUFRACLS_DISTRIBUTED_STL_PLACER_HPP

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster/cluster.hpp"
#include "distributed/range_record.hpp"
#include "distributed/spool.hpp"
#include "mesh_io/byte_sink.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// The sink tells the placer when a part begins, so that the part can learn
// its offset while it is still being written, and hands it each part as it
// ends. What is not placed when stop() returns is written by finish.
class stl_placer {
public:
    // start: the offset of the first part (the header's size).
    stl_placer(outputfile& spool, spool_pieces& pool, cluster_file& file, int64_t start);
    ~stl_placer();
    stl_placer(const stl_placer&) = delete;
    stl_placer& operator=(const stl_placer&) = delete;

    // Part id begins on this process.
    void begin(int64_t id);

    // Part id's offset in the file, or -1 while it is not known.
    int64_t offset_of(int64_t id);

    // A finished part: its pieces, the bytes it spooled in them (the rest
    // went into the file) and all its bytes.
    void add(int64_t id, const std::vector<uint64_t>& pieces, uint64_t spooled, uint64_t bytes);

    // Waits for the thread: parts handed over are reported (and placed if
    // their offsets are known by then).
    void stop();

    // After stop: whether part id is in the file, and the first failure.
    bool placed(int64_t id) const { return placed_.count(id) > 0; }
    const std::string& error() const { return error_; }

private:
    struct finished {
        int64_t id;
        std::vector<uint64_t> pieces;
        uint64_t spooled, bytes;
    };

    void run();
    // Copies every finished part whose offset is known, told now or before.
    void place_known(std::map<int64_t, finished>& waiting, std::vector<char>& buf);

    outputfile& spool_;
    spool_pieces& pool_;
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
class stl_part_stream : public byte_sink {
public:
    stl_part_stream(dist_range& p, outputfile& spool, spool_pieces& pool, stl_placer* placing, cluster_file* file)
        : p_(p), spool_(spool), pool_(pool), placer_(placing), file_(file)
    {
    }

    bool write(const void* data, size_t n) override;
    int error() const override { return error_; }
    // Whether the failure was the file's (its line is file->error()).
    bool file_failed() const { return file_failed_; }

private:
    dist_range& p_;
    outputfile& spool_;
    spool_pieces& pool_;
    stl_placer* placer_;
    cluster_file* file_;
    int64_t direct_ = -1;  // the part's offset, once known
    int error_ = 0;
    bool file_failed_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
