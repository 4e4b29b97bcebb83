// The job of a build without MPI: always one process. Its messages go to
// itself, its queue is a counter, and it writes its files itself.
#include "cluster/cluster.hpp"

#include "cluster/cluster_local.hpp"

namespace qorcuda::fractallevelset {

cluster_session::cluster_session(int*, char***) {}
cluster_session::~cluster_session() = default;

int cluster_rank() { return 0; }
int cluster_size() { return 1; }
int cluster_local_rank() { return 0; }
bool cluster_shares_node_with_rank0() { return true; }
bool cluster_built_with_mpi() { return false; }
std::string cluster_library() { return "one process (built without MPI)"; }

// The only rank is 0, so a failure names rank 0 and carries its line; on success the line is
// dropped and rank stays -1.
cluster_verdict cluster_agree(bool ok, const std::string& line)
{
    cluster_verdict v;
    if (!ok) {
        v.rank = 0;
        v.line = line;
    }
    return v;
}

// Over one rank the sum is the values themselves, so they stay untouched.
void cluster_sum(int64_t*, size_t) {}
void cluster_sum(double*, size_t) {}
double cluster_max(double value) { return value; }
std::string cluster_broadcast(const std::string& text) { return text; }
int64_t cluster_broadcast(int64_t value) { return value; }

// The destination is ignored. The bytes are copied before the call returns, so the caller may
// reuse its buffer and cluster_sends_done has nothing to wait for.
void cluster_send(int, int tag, const void* data, size_t n) { cluster_keep_message(tag, data, n); }
// Does not wait: the send must come first, or the result is empty.
std::vector<char> cluster_recv(int, int tag) { return cluster_take_message(tag); }
void cluster_sends_done() {}

struct cluster_queue::impl {
    int64_t n = 0, counter = 0, finished = 0;
    bool stopped = false, holding = false;
};

cluster_queue::cluster_queue(int64_t n) : impl_(new impl) { impl_->n = n; }
cluster_queue::~cluster_queue() { delete impl_; }

// Asking again means the number held is finished. With n = 2 the calls return 0, 1, -1, and
// finished() reads 0, 1, 2 after them.
int64_t cluster_queue::next()
{
    if (impl_->holding) ++impl_->finished;
    // Cleared before the early return, so further calls after -1 do not count the last item twice.
    impl_->holding = false;
    if (impl_->stopped || impl_->counter >= impl_->n) return -1;
    impl_->holding = true;
    return impl_->counter++;
}

// A number still held is counted by the next call of next(), which then returns -1.
void cluster_queue::stop() { impl_->stopped = true; }
int64_t cluster_queue::finished() const { return impl_->finished; }

// A job of one process writes its file itself, after meshing.
struct cluster_ledger::impl {};
cluster_ledger::cluster_ledger(int64_t) : impl_(nullptr) {}
cluster_ledger::~cluster_ledger() = default;
std::vector<cluster_ledger::placed> cluster_ledger::report(int64_t, int64_t) { return {}; }
void cluster_ledger::close() {}
bool cluster_threads_multiple() { return false; }

// Never opened: a job of one process writes its file itself.
struct cluster_file::impl {};
cluster_file::~cluster_file() = default;

// Keeps the first reason only: after a failed open(), a later write_at() or close() leaves its
// message in place. Returns false so that callers can return the call itself.
bool cluster_file::fail(const std::string& why)
{
    std::lock_guard<std::mutex> lk(m_);
    if (error_.empty()) error_ = why;
    return false;
}

std::string cluster_file::error() const
{
    std::lock_guard<std::mutex> lk(m_);
    return error_;
}

bool cluster_file::open(const std::string&) { return fail("this build writes files from one process only"); }
bool cluster_file::write_at(uint64_t, const void*, size_t) { return fail("the file is not open"); }
bool cluster_file::close() { return fail("the file is not open"); }

} // namespace qorcuda::fractallevelset
