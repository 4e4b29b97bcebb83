// The processes of one run, and what they say to each other.
//
// Built with MPI (QORCU_MPI=ON) the program is one rank of a job: under
// mpirun one of many; started alone it is a job of one that does not start
// MPI at all. Built without, every run is a job of one and all of this
// costs nothing. The meshing code asks
// only this interface, never MPI itself.
//
// Only rank 0 speaks: on every other rank standard output and standard
// error go to /dev/null from the start, and a rank's failure reaches the
// user as rank 0's line, through cluster_agree.
#ifndef QORCUFRACLS_CLUSTER_HPP
#define QORCUFRACLS_CLUSTER_HPP

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qorcuda::fractallevelset {

// Joins the job for the lifetime of the object (one, in main).
class cluster_session {
public:
    cluster_session(int* argc, char*** argv);
    ~cluster_session();
    cluster_session(const cluster_session&) = delete;
    cluster_session& operator=(const cluster_session&) = delete;
};

// This process's number in the job, the job's size, and the number among
// the ranks on this node (for the choice of a GPU).
int cluster_rank();
int cluster_size();
int cluster_local_rank();
// Whether this process runs on the node of rank 0 (shares its kernel).
bool cluster_shares_node_with_rank0();
inline bool cluster_distributed() { return cluster_size() > 1; }

// Whether the job was built to run on several processes (the build option).
bool cluster_built_with_mpi();
// One line naming how runs spread over processes: the MPI library, or none.
std::string cluster_library();

// Every rank states whether its step succeeded and, if not, its one line.
// All learn the lowest failing rank (-1: none) and its line.
struct cluster_verdict {
    int rank = -1;
    std::string line;
    bool ok() const { return rank < 0; }
};
cluster_verdict cluster_agree(bool ok, const std::string& line = std::string());

// Element-wise sums over ranks, in place on every rank.
void cluster_sum(int64_t* values, size_t n);
void cluster_sum(double* values, size_t n);
// The largest value over ranks.
double cluster_max(double value);
// Rank 0's text on every rank.
std::string cluster_broadcast(const std::string& text);
// Rank 0's value on every rank.
int64_t cluster_broadcast(int64_t value);

// Point to point, by tag: send() returns at once (the bytes are copied),
// recv() waits for the message from `from` with that tag; cluster_sends_done
// waits until every message sent has left.
void cluster_send(int to, int tag, const void* data, size_t n);
std::vector<char> cluster_recv(int from, int tag);
void cluster_sends_done();

// Hands out the numbers 0, 1, ..., n-1, each to the first rank that asks,
// in order: ranks that finish their work sooner take more. Collective to
// start and to end; next() is called by the thread that started it.
class cluster_queue {
public:
    explicit cluster_queue(int64_t n);
    // Waits for every rank to be done.
    ~cluster_queue();
    cluster_queue(const cluster_queue&) = delete;
    cluster_queue& operator=(const cluster_queue&) = delete;

    // The next number, or -1 when all are handed out or the queue stopped.
    int64_t next();
    // Stops the hand-out on every rank: next() returns -1 from now on.
    void stop();
    // Items finished by all ranks so far, as rank 0 sees them (rank 0
    // only: other ranks keep no count).
    int64_t finished() const;

    struct impl;

private:
    impl* impl_;
};

// Where the items of one file go, learned while they are still being made:
// each rank reports the size of every item it finished, and once the sizes
// of all items before an item are known its offset is their sum (plus
// `start`). A rank may also report an item it has only begun, to learn its
// offset before the item is complete. Rank 0 keeps the sizes, on a thread
// of its own. One thread per rank calls report() and close(); it needs
// MPI_THREAD_MULTIPLE (cluster_threads_multiple), since other threads use
// MPI meanwhile.
// Collective to construct and to destroy.
class cluster_ledger {
public:
    explicit cluster_ledger(int64_t start);
    ~cluster_ledger();
    cluster_ledger(const cluster_ledger&) = delete;
    cluster_ledger& operator=(const cluster_ledger&) = delete;

    struct placed {
        int64_t item;
        int64_t offset;
    };
    // Reports item's size (item < 0: only asks; size < 0: the item is this
    // rank's, its size is not known yet) and returns offsets now known of
    // items this rank reported, each once.
    std::vector<placed> report(int64_t item, int64_t size);
    // This rank reports nothing more.
    void close();

    struct impl;

private:
    impl* impl_;
};

// Whether the job lets several threads of a process call MPI at once.
bool cluster_threads_multiple();

// One file written by every rank at offsets of its own. open() and close()
// are collective; the path names the same file on every rank. Several
// threads of a rank may call write_at() at once (with
// cluster_threads_multiple).
class cluster_file {
public:
    cluster_file() = default;
    ~cluster_file();
    cluster_file(const cluster_file&) = delete;
    cluster_file& operator=(const cluster_file&) = delete;

    // False with the errno-like reason in error() on this rank.
    bool open(const std::string& path);
    bool write_at(uint64_t offset, const void* data, size_t n);
    // Closes on every rank; false where this rank's writes failed.
    bool close();
    // A line naming the first failure, empty while none.
    std::string error() const;

    struct impl;

private:
    bool fail(const std::string& why);
    impl* impl_ = nullptr;
    mutable std::mutex m_;  // guards error_
    std::string error_;
};

} // namespace qorcuda::fractallevelset

#endif
