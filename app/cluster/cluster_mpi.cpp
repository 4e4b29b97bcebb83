// The job on MPI: every rank of MPI_COMM_WORLD is one process of the run.
//
// The work queue's numbers and the ledger's sizes live on rank 0, where
// threads of their own answer the other ranks while rank 0's own threads
// mesh. They poll with a short sleep rather than blocking in MPI, which
// would spin a core the meshing needs. The queue needs
// MPI_THREAD_SERIALIZED (its thread is the only one of rank 0 that calls
// MPI while it exists); the ledger, used while files are written from a
// thread of their own, MPI_THREAD_MULTIPLE, and without it the files are
// written after the meshing.
#include "cluster/cluster.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "cluster/cluster_local.hpp"

namespace qorcuda::fractallevelset {

namespace {

int world_rank = 0;
int world_size = 1;
int node_rank = 0;
bool node_of_rank0 = true;
bool joined = false;
bool threads_multiple = false;

constexpr int tag_queue_ask = 30001;
constexpr int tag_queue_answer = 30002;
constexpr int tag_agree_line = 30003;
constexpr int tag_ledger_ask = 30004;
constexpr int tag_ledger_answer = 30005;
// Messages are sent in pieces of at most this many bytes (MPI counts are int).
constexpr size_t piece_bytes = size_t(1) << 30;

// Sends not yet known to have left, with their bytes.
struct pending_send {
    std::vector<char> bytes;
    std::vector<MPI_Request> requests;
};
std::list<pending_send> pending;

void silence_output()
{
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    ::close(devnull);
}

} // namespace

namespace {

// Whether a launcher (mpirun, mpiexec, srun) started this process: each
// sets the job's size in the environment. Started alone, the process is a
// job of one and does not start MPI at all, which would cost time, memory
// and threads for nothing, and may fail where no MPI runtime can run.
bool launched_as_rank()
{
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE", "PMI_RANK"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

} // namespace

cluster_session::cluster_session(int* argc, char*** argv)
{
    if (!launched_as_rank()) return;
    // OpenMPI's own MPI-IO component prints a line of its own when a write
    // fails (a full disk), beside the program's one line; ROMIO tells only
    // the caller. A choice made in the environment stays.
    setenv("OMPI_MCA_io", "^ompio", 0);
    int provided = MPI_THREAD_SINGLE;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
        std::fprintf(stderr, "qorcufracls: MPI could not be started\n");
        std::exit(1);
    }
    joined = true;
    threads_multiple = provided >= MPI_THREAD_MULTIPLE;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &world_size);
    MPI_Comm node;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, world_rank, MPI_INFO_NULL, &node);
    MPI_Comm_rank(node, &node_rank);
    // The lowest world rank on this node: 0 on rank 0's node.
    int lowest = world_rank;
    MPI_Allreduce(&world_rank, &lowest, 1, MPI_INT, MPI_MIN, node);
    node_of_rank0 = lowest == 0;
    MPI_Comm_free(&node);
    if (world_rank != 0) silence_output();
    if (world_size > 1 && provided < MPI_THREAD_SERIALIZED) {
        std::fprintf(stderr, "qorcufracls: this MPI library does not let two threads of a process call it "
                             "(MPI_THREAD_SERIALIZED), which a run on several processes needs\n");
        MPI_Finalize();
        std::exit(1);
    }
}

cluster_session::~cluster_session()
{
    cluster_sends_done();
    if (joined) MPI_Finalize();
    joined = false;
}

int cluster_rank() { return world_rank; }
int cluster_size() { return world_size; }
int cluster_local_rank() { return node_rank; }
bool cluster_shares_node_with_rank0() { return node_of_rank0; }
bool cluster_built_with_mpi() { return true; }

std::string cluster_library()
{
    // The library's own text may span lines: its first line names it.
    char text[MPI_MAX_LIBRARY_VERSION_STRING];
    int len = 0;
    MPI_Get_library_version(text, &len);
    std::string v(text, static_cast<size_t>(len));
    const size_t end = v.find_first_of("\r\n,");
    return "MPI, " + v.substr(0, end);
}
bool cluster_threads_multiple() { return joined && world_size > 1 && threads_multiple; }

cluster_verdict cluster_agree(bool ok, const std::string& line)
{
    cluster_verdict v;
    if (!joined || world_size == 1) {
        if (!ok) {
            v.rank = 0;
            v.line = line;
        }
        return v;
    }
    int mine = ok ? INT_MAX : world_rank, first = INT_MAX;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == INT_MAX) return v;
    v.rank = first;
    long long n = first == world_rank ? static_cast<long long>(line.size()) : 0;
    MPI_Bcast(&n, 1, MPI_LONG_LONG, first, MPI_COMM_WORLD);
    v.line = first == world_rank ? line : std::string(static_cast<size_t>(n), '\0');
    if (n > 0) MPI_Bcast(&v.line[0], static_cast<int>(std::min<long long>(n, INT_MAX)), MPI_CHAR, first, MPI_COMM_WORLD);
    return v;
}

void cluster_sum(int64_t* values, size_t n)
{
    if (!joined || world_size == 1 || n == 0) return;
    MPI_Allreduce(MPI_IN_PLACE, values, static_cast<int>(n), MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
}

void cluster_sum(double* values, size_t n)
{
    if (!joined || world_size == 1 || n == 0) return;
    MPI_Allreduce(MPI_IN_PLACE, values, static_cast<int>(n), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

double cluster_max(double value)
{
    if (!joined || world_size == 1) return value;
    double out = value;
    MPI_Allreduce(&value, &out, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return out;
}

std::string cluster_broadcast(const std::string& text)
{
    if (!joined || world_size == 1) return text;
    long long n = static_cast<long long>(text.size());
    MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    std::string out = world_rank == 0 ? text : std::string(static_cast<size_t>(n), '\0');
    if (n > 0) MPI_Bcast(&out[0], static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
    return out;
}

int64_t cluster_broadcast(int64_t value)
{
    if (!joined || world_size == 1) return value;
    MPI_Bcast(&value, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    return value;
}

void cluster_send(int to, int tag, const void* data, size_t n)
{
    if (!joined) {
        cluster_keep_message(tag, data, n);
        return;
    }
    pending.emplace_back();
    pending_send& s = pending.back();
    const char* p = static_cast<const char*>(data);
    s.bytes.assign(p, p + n);
    // The length first, then the bytes in pieces.
    s.bytes.insert(s.bytes.begin(), reinterpret_cast<const char*>(&n), reinterpret_cast<const char*>(&n) + sizeof n);
    MPI_Request r;
    MPI_Isend(s.bytes.data(), static_cast<int>(sizeof n), MPI_BYTE, to, tag, MPI_COMM_WORLD, &r);
    s.requests.push_back(r);
    for (size_t at = 0; at < n; at += piece_bytes) {
        const size_t len = std::min(piece_bytes, n - at);
        MPI_Isend(s.bytes.data() + sizeof n + at, static_cast<int>(len), MPI_BYTE, to, tag, MPI_COMM_WORLD, &r);
        s.requests.push_back(r);
    }
}

std::vector<char> cluster_recv(int from, int tag)
{
    if (!joined) return cluster_take_message(tag);
    size_t n = 0;
    MPI_Recv(&n, static_cast<int>(sizeof n), MPI_BYTE, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::vector<char> out(n);
    for (size_t at = 0; at < n; at += piece_bytes) {
        const size_t len = std::min(piece_bytes, n - at);
        MPI_Recv(out.data() + at, static_cast<int>(len), MPI_BYTE, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    return out;
}

void cluster_sends_done()
{
    for (pending_send& s : pending) MPI_Waitall(static_cast<int>(s.requests.size()), s.requests.data(), MPI_STATUSES_IGNORE);
    pending.clear();
}

// --- the work queue -------------------------------------------------------

// What a rank asks rank 0: the next number (having finished the one it
// held, if any), or to stop every rank.
enum : long long { ask_next = 0, ask_stop = 1 };

struct cluster_queue::impl {
    int64_t n = 0;
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stopped{false};
    std::atomic<int64_t> finished{0};
    bool done = false;          // this rank has heard -1 or stopped
    bool holding = false;       // rank 0: its own thread holds a number
    std::thread server;         // rank 0, with other ranks

    int64_t take()
    {
        if (stopped.load()) return -1;
        const int64_t k = counter.fetch_add(1);
        return k < n ? k : -1;
    }

    // Rank 0's thread: answers until every other rank is done.
    void serve()
    {
        std::vector<bool> holds(static_cast<size_t>(world_size), false);
        int ranks_done = 0;
        while (ranks_done < world_size - 1) {
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, tag_queue_ask, MPI_COMM_WORLD, &flag, &st);
            if (!flag) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            long long what = 0;
            MPI_Recv(&what, 1, MPI_LONG_LONG, st.MPI_SOURCE, tag_queue_ask, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            if (holds[size_t(st.MPI_SOURCE)]) finished.fetch_add(1);
            holds[size_t(st.MPI_SOURCE)] = false;
            if (what == ask_stop) {
                stopped.store(true);
                ++ranks_done;
                continue;
            }
            long long k = take();
            MPI_Send(&k, 1, MPI_LONG_LONG, st.MPI_SOURCE, tag_queue_answer, MPI_COMM_WORLD);
            if (k < 0) {
                ++ranks_done;
            } else {
                holds[size_t(st.MPI_SOURCE)] = true;
            }
        }
    }
};

cluster_queue::cluster_queue(int64_t n) : impl_(new impl)
{
    impl_->n = n;
    if (world_rank == 0 && world_size > 1) impl_->server = std::thread([this] { impl_->serve(); });
}

cluster_queue::~cluster_queue()
{
    if (!impl_->done) stop();
    if (impl_->server.joinable()) impl_->server.join();
    delete impl_;
}

int64_t cluster_queue::next()
{
    if (impl_->done) return -1;
    if (world_rank == 0) {
        if (impl_->holding) impl_->finished.fetch_add(1);
        const int64_t k = impl_->take();
        impl_->holding = k >= 0;
        if (k < 0) impl_->done = true;
        return k;
    }
    long long what = ask_next, k = -1;
    MPI_Send(&what, 1, MPI_LONG_LONG, 0, tag_queue_ask, MPI_COMM_WORLD);
    MPI_Recv(&k, 1, MPI_LONG_LONG, 0, tag_queue_answer, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (k < 0) impl_->done = true;
    return k;
}

void cluster_queue::stop()
{
    if (impl_->done) return;
    impl_->done = true;
    if (world_rank == 0) {
        impl_->stopped.store(true);
        return;
    }
    long long what = ask_stop;
    MPI_Send(&what, 1, MPI_LONG_LONG, 0, tag_queue_ask, MPI_COMM_WORLD);
}

int64_t cluster_queue::finished() const { return impl_->finished.load(); }

// --- the ledger of offsets -------------------------------------------------

namespace {

// An answer: how many (item, offset) pairs follow, then the pairs.
constexpr int ledger_pairs = 32;
constexpr int ledger_answer_words = 1 + 2 * ledger_pairs;
// What a report carries besides an item: nothing more to report.
constexpr long long ledger_close = -2;

} // namespace

struct cluster_ledger::impl {
    int64_t start = 0;
    std::thread server;  // rank 0
    bool closed = false;

    // Rank 0's thread: sizes as they come, offsets as the known prefix grows.
    void serve()
    {
        std::vector<int64_t> size, owner;
        std::vector<bool> told;
        size_t prefix = 0;                   // items 0 .. prefix-1 have sizes
        std::vector<int64_t> offset{start};  // offset[k] for k <= prefix
        int open_ranks = world_size;
        while (open_ranks > 0) {
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, tag_ledger_ask, MPI_COMM_WORLD, &flag, &st);
            if (!flag) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));  // placing can wait
                continue;
            }
            long long ask[2];
            MPI_Recv(ask, 2, MPI_LONG_LONG, st.MPI_SOURCE, tag_ledger_ask, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            if (ask[0] == ledger_close) {
                --open_ranks;
                continue;
            }
            if (ask[0] >= 0) {
                const size_t k = size_t(ask[0]);
                if (k >= size.size()) {
                    size.resize(k + 1, -1);
                    owner.resize(k + 1, -1);
                    told.resize(k + 1, false);
                }
                size[k] = std::max<long long>(ask[1], -1);  // -1: begun, size to come
                owner[k] = st.MPI_SOURCE;
                while (prefix < size.size() && size[prefix] >= 0) {
                    offset.push_back(offset.back() + size[prefix]);
                    ++prefix;
                }
            }
            long long answer[ledger_answer_words] = {0};
            // Item k's offset is known once the sizes of items 0 .. k-1 are.
            for (size_t k = 0; k <= prefix && k < size.size() && answer[0] < ledger_pairs; ++k) {
                if (owner[k] != st.MPI_SOURCE || told[k]) continue;
                told[k] = true;
                answer[1 + 2 * answer[0]] = static_cast<long long>(k);
                answer[2 + 2 * answer[0]] = static_cast<long long>(offset[k]);
                ++answer[0];
            }
            MPI_Send(answer, ledger_answer_words, MPI_LONG_LONG, st.MPI_SOURCE, tag_ledger_answer, MPI_COMM_WORLD);
        }
    }
};

cluster_ledger::cluster_ledger(int64_t start) : impl_(new impl)
{
    impl_->start = start;
    if (cluster_threads_multiple() && world_rank == 0) impl_->server = std::thread([this] { impl_->serve(); });
}

cluster_ledger::~cluster_ledger()
{
    close();
    if (impl_->server.joinable()) impl_->server.join();
    delete impl_;
}

std::vector<cluster_ledger::placed> cluster_ledger::report(int64_t item, int64_t size)
{
    std::vector<placed> out;
    if (!cluster_threads_multiple() || impl_->closed) return out;
    long long ask[2] = {static_cast<long long>(item), static_cast<long long>(size)};
    long long answer[ledger_answer_words];
    MPI_Send(ask, 2, MPI_LONG_LONG, 0, tag_ledger_ask, MPI_COMM_WORLD);
    // Rank 0's thread answers within its polling interval; a blocking
    // receive would spin a core the meshing needs all that while.
    MPI_Request r;
    MPI_Irecv(answer, ledger_answer_words, MPI_LONG_LONG, 0, tag_ledger_answer, MPI_COMM_WORLD, &r);
    for (int done = 0;;) {
        MPI_Test(&r, &done, MPI_STATUS_IGNORE);
        if (done) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    for (long long i = 0; i < answer[0]; ++i) out.push_back({answer[1 + 2 * i], answer[2 + 2 * i]});
    return out;
}

void cluster_ledger::close()
{
    if (impl_->closed) return;
    impl_->closed = true;
    if (!cluster_threads_multiple()) return;
    long long ask[2] = {ledger_close, 0};
    MPI_Send(ask, 2, MPI_LONG_LONG, 0, tag_ledger_ask, MPI_COMM_WORLD);
}

// --- the shared file ------------------------------------------------------

struct cluster_file::impl {
    MPI_File fh = MPI_FILE_NULL;
};

namespace {

std::string mpi_error_text(int code)
{
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(code, text, &len);
    return std::string(text, static_cast<size_t>(len));
}

} // namespace

cluster_file::~cluster_file()
{
    if (impl_ != nullptr && impl_->fh != MPI_FILE_NULL) MPI_File_close(&impl_->fh);
    delete impl_;
}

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

bool cluster_file::open(const std::string& path)
{
    if (impl_ == nullptr) impl_ = new impl;
    const int rc = MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &impl_->fh);
    if (rc != MPI_SUCCESS) {
        impl_->fh = MPI_FILE_NULL;
        return fail(mpi_error_text(rc));
    }
    return true;
}

bool cluster_file::write_at(uint64_t offset, const void* data, size_t n)
{
    if (!error().empty()) return false;
    if (impl_ == nullptr || impl_->fh == MPI_FILE_NULL) return fail("the file is not open");
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const int len = static_cast<int>(std::min(n, piece_bytes));
        MPI_Status st;
        errno = 0;
        const int rc = MPI_File_write_at(impl_->fh, static_cast<MPI_Offset>(offset), p, len, MPI_BYTE, &st);
        const int sys = errno;
        // The library's class of a failed write is a generic input/output
        // error; the system's reason, when the call left one, says more.
        if (rc != MPI_SUCCESS) return fail(sys != 0 ? std::strerror(sys) : mpi_error_text(rc));
        int wrote = 0;
        MPI_Get_count(&st, MPI_BYTE, &wrote);
        // The library may report a refused write as one of no bytes: the
        // system's reason is then what the write call left behind.
        if (wrote <= 0) return fail(sys != 0 ? std::strerror(sys) : "nothing was written");
        p += wrote;
        n -= size_t(wrote);
        offset += uint64_t(wrote);
    }
    return true;
}

bool cluster_file::close()
{
    if (impl_ == nullptr || impl_->fh == MPI_FILE_NULL) return fail("the file is not open");
    const int rc = MPI_File_close(&impl_->fh);
    impl_->fh = MPI_FILE_NULL;
    if (rc != MPI_SUCCESS) return fail(mpi_error_text(rc));
    return error().empty();
}

} // namespace qorcuda::fractallevelset
