// The ordered chunk writer on the CPU pool.
#include "mesh_io/chunk_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

namespace {

constexpr int max_format_threads = 32;
// Past about 8 threads the formatting outpaces the one-at-a-time writes into
// the file, and more threads only compete for the CPUs.
constexpr int auto_format_threads = 8;

// What the formatting tasks share. Tasks claim chunks in order, so the chunk
// written next always belongs to a running task: a task that has not started
// holds none, and a pool thread that runs several tasks one after another
// (or the caller alone, when the pool is busy) simply finds the later ones
// with nothing left to claim.
struct ordered_job {
    byte_sink* out;
    int64_t nchunks;
    size_t chunk_bytes;
    void* ctx;
    chunk_format_fn fn;
    char* buffers;  // one per task

    std::mutex m;
    std::condition_variable cv;
    int64_t next_claim = 0;
    int64_t written = 0;
    int error = 0;

    void stop(int code)
    {
        if (error == 0) error = code;
        cv.notify_all();
    }

    void run_task(int64_t task) noexcept
    {
        char* buf = buffers + chunk_bytes * size_t(task);
        try {
            std::unique_lock<std::mutex> lk(m);
            for (;;) {
                const int64_t c = next_claim++;
                if (c >= nchunks || error != 0) return;
                lk.unlock();
                int code = 0;
                size_t len = 0;
                try {
                    len = fn(ctx, c, buf);
                } catch (const std::bad_alloc&) {
                    code = ENOMEM;
                } catch (...) {
                    code = ECANCELED;
                }
                lk.lock();
                if (code != 0) return stop(code);
                cv.wait(lk, [&] { return error != 0 || written == c; });
                if (error != 0) return;
                lk.unlock();
                const bool ok = out->write(buf, len);
                lk.lock();
                written = c + 1;
                if (!ok) return stop(out->error());
                cv.notify_all();
            }
        } catch (...) {
            // Only the mutex can throw here, and only on a broken system:
            // stop everyone without it rather than leave them waiting.
            error = ECANCELED;
            cv.notify_all();
        }
    }
};

} // namespace

int write_chunks(byte_sink& out, int64_t nchunks, size_t chunk_bytes, int nthreads, void* ctx, chunk_format_fn fn)
{
    if (nchunks <= 0) return 0;
    if (nthreads <= 0) nthreads = std::min(util::cpupool_cpucount(), auto_format_threads);
    const int64_t ntasks = std::min<int64_t>(std::min(nthreads, max_format_threads), nchunks);

    if (chunk_bytes > SIZE_MAX / size_t(ntasks)) return ENOMEM;
    std::unique_ptr<char[]> buffers(new (std::nothrow) char[chunk_bytes * size_t(ntasks)]);
    if (!buffers) return ENOMEM;
    ordered_job job;
    job.out = &out;
    job.nchunks = nchunks;
    job.chunk_bytes = chunk_bytes;
    job.ctx = ctx;
    job.fn = fn;
    job.buffers = buffers.get();
    // The side pool: a sink formats while the next block is computed on
    // the pool, and tasks wait there for their turn to write.
    util::cpupool_side_for(ntasks, 1, [&job](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) job.run_task(t);
    });
    return job.error;
}

} // namespace qorcuda::fractallevelset
