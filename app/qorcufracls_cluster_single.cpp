// The job of a build without MPI: always one process. Nothing here is ever
// asked to talk to another rank; the file and the queue work locally, so a
// distributed run of one process would still be correct.
#include "qorcufracls_cluster.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorcuda {
namespace fractallevelset {

// Collective calls come down to identities here: sums leave their arrays as they are, and a
// maximum or broadcast returns its argument. Messages go through one process-wide list, so a send
// has to come before its receive. The queue hands out indices from a counter, and the file writes
// at explicit offsets through one descriptor, holding on to its first error until close reports
// it.
cluster_session::cluster_session(int*, char***) {}
cluster_session::~cluster_session() = default;

int cluster_rank() { return 0; }
int cluster_size() { return 1; }
int cluster_local_rank() { return 0; }
bool cluster_built_with_mpi() { return false; }

cluster_verdict cluster_agree(bool ok, const std::string& line)
{
    cluster_verdict v;
    if (!ok) {
        v.rank = 0;
        v.line = line;
    }
    return v;
}

void cluster_sum(int64_t*, size_t) {}
void cluster_sum(double*, size_t) {}
double cluster_max(double value) { return value; }
std::string cluster_broadcast(const std::string& text) { return text; }
int64_t cluster_broadcast(int64_t value) { return value; }

// A job of one has no one to send to: a message to itself is kept until
// it is received.
namespace {
struct kept_message {
    int tag;
    std::vector<char> bytes;
};
std::vector<kept_message> kept;
} // namespace

void cluster_send(int, int tag, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    kept.push_back({tag, std::vector<char>(p, p + n)});
}

// Takes the oldest message with this tag, so equal tags come out in sending order. Without a match
// it returns empty at once instead of waiting, just as for a message of zero bytes.
std::vector<char> cluster_recv(int, int tag)
{
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].tag != tag) continue;
        // The bytes are moved out first because the erase destroys this entry.
        std::vector<char> out = std::move(kept[i].bytes);
        kept.erase(kept.begin() + static_cast<long>(i));
        return out;
    }
    return {};
}

void cluster_sends_done() {}

struct cluster_queue::impl {
    int64_t n = 0, counter = 0, finished = 0;
    bool stopped = false, holding = false;
};

cluster_queue::cluster_queue(int64_t n) : impl_(new impl) { impl_->n = n; }
cluster_queue::~cluster_queue() { delete impl_; }

int64_t cluster_queue::next()
{
    // Asking for the next index marks the previous one as finished, even after stop(). With n = 2
    // the calls return 0, 1, -1 and finished reads 0, 1, 2 after them; holding keeps further calls
    // from counting again.
    if (impl_->holding) ++impl_->finished;
    impl_->holding = false;
    if (impl_->stopped || impl_->counter >= impl_->n) return -1;
    impl_->holding = true;
    return impl_->counter++;
}

void cluster_queue::stop() { impl_->stopped = true; }
int64_t cluster_queue::finished() const { return impl_->finished; }

struct cluster_file::impl {
    int fd = -1;
};

cluster_file::~cluster_file()
{
    if (impl_ != nullptr && impl_->fd >= 0) ::close(impl_->fd);
    delete impl_;
}

bool cluster_file::fail(const std::string& why)
{
    // The first reason stays, so later failures can't hide the cause.
    if (error_.empty()) error_ = why;
    return false;
}

bool cluster_file::open(const std::string& path)
{
    if (impl_ == nullptr) impl_ = new impl;
    // Without O_CREAT or O_TRUNC the file must already exist and keeps its contents; O_NOFOLLOW
    // refuses a symlink as the last path component.
    impl_->fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (impl_->fd < 0) return fail(std::strerror(errno));
    return true;
}

bool cluster_file::write_at(uint64_t offset, const void* data, size_t n)
{
    if (!error_.empty()) return false;
    if (impl_ == nullptr || impl_->fd < 0) return fail("the file is not open");
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // A write may be short: if 60 of 100 bytes go out, the next pass writes 40 at offset + 60.
        const ssize_t w = pwrite(impl_->fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(w < 0 ? std::strerror(errno) : "nothing was written");
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
    }
    return true;
}

bool cluster_file::close()
{
    if (impl_ == nullptr || impl_->fd < 0) return fail("the file is not open");
    const int rc = ::close(impl_->fd);
    // Cleared even when the close failed, so the destructor doesn't close the descriptor again.
    impl_->fd = -1;
    if (rc != 0) return fail(std::strerror(errno));
    // An earlier failed write makes this false although the close itself succeeded.
    return error_.empty();
}

} // namespace fractallevelset
} // namespace qorcuda
