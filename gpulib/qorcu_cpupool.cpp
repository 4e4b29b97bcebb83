// The persistent CPU thread pool behind cpupool_for.
#include "qorcu_cpupool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qorcuda::util {

namespace {

thread_local bool inside_loop = false;

// How long a worker that finished a loop watches for the next one, and the
// caller for the workers still in its loop, before they sleep on the
// condition. The CPU meshing path starts a loop per step of its sweep, a
// few hundred microseconds apart; a thread woken from sleep starts tens of
// microseconds late, and every core waits for it at each step. Watching
// yields the CPU, so other threads of a busy machine still run.
constexpr std::chrono::microseconds watch_time(200);

// Calls ready() until it is true or watch_time has passed, yielding.
template <typename Ready>
void watch(Ready&& ready)
{
    const auto until = std::chrono::steady_clock::now() + watch_time;
    while (!ready() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// The cap of cpupool_limit (0: none), and whether the pool has been built.
std::atomic<int> thread_cap{0};
std::atomic<bool> pool_built{false};

struct loop_job {
    int64_t n;
    int64_t grain;
    void* ctx;
    detail::range_fn fn;
    std::atomic<int64_t> next{0};
    std::atomic<int> joined{0};  // workers in the body
    std::mutex error_m;
    std::exception_ptr error;  // the first exception a body threw

    // Never throws: a throwing body ends the hand-out of ranges, and the
    // exception waits here for the caller.
    void run() noexcept
    {
        for (;;) {
            const int64_t begin = next.fetch_add(grain, std::memory_order_relaxed);
            if (begin >= n) return;
            try {
                fn(ctx, begin, std::min(n, begin + grain));
            } catch (...) {
                next.store(n, std::memory_order_relaxed);
                std::lock_guard<std::mutex> lk(error_m);
                if (!error) error = std::current_exception();
                return;
            }
        }
    }
};

// The workers take ranges from the loops in progress, the oldest with
// ranges left first: a loop beside another (the side's) gets every worker
// the other leaves, and no more threads run than the pool has.
class pool {
public:
    pool()
    {
        pool_built.store(true);
        int total = cpupool_cpucount();
        const int cap = thread_cap.load();
        if (cap > 0) total = std::min(total, cap);
        const int want = total - 1;
        for (int i = 0; i < want; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // run with the workers that could be started
            }
        }
    }

    ~pool()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
            stop_watching_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    void run(loop_job& job)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            jobs_.push_back(&job);
            ++generation_;
        }
        cv_.notify_all();
        {
            cpupool_alone inside;
            job.run();
        }
        // Every range is taken: the loop ends when the workers that joined
        // it are done. One that wakes only now finds no job, so a worker the
        // system has not run yet (the CPUs busy with other threads) does not
        // hold the loop up.
        {
            std::lock_guard<std::mutex> lk(m_);
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        }
        watch([&job] { return job.joined.load(std::memory_order_acquire) == 0; });
        std::unique_lock<std::mutex> lk(m_);
        done_.wait(lk, [&job] { return job.joined.load(std::memory_order_relaxed) == 0; });
    }

private:
    void work()
    {
        inside_loop = true;
        uint64_t seen = 0;
        for (;;) {
            loop_job* job = nullptr;
            {
                std::lock_guard<std::mutex> lk(m_);
                if (stop_) return;
                // The oldest loop with ranges left.
                for (loop_job* j : jobs_)
                    if (j->next.load(std::memory_order_relaxed) < j->n) {
                        job = j;
                        break;
                    }
                if (job != nullptr)
                    job->joined.fetch_add(1);
                else
                    seen = generation_.load();
            }
            if (job != nullptr) {
                job->run();
                std::lock_guard<std::mutex> lk(m_);
                if (job->joined.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.notify_all();
                continue;
            }
            watch([&] { return generation_.load(std::memory_order_acquire) != seen || stop_watching_.load(); });
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return stop_ || generation_.load() != seen; });
            if (stop_) return;
        }
    }

    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable done_;
    std::vector<loop_job*> jobs_;  // the loops in progress, while they take workers
    // Changed under m_; read without it by the threads that watch.
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_watching_{false};
    bool stop_ = false;
};

pool& the_pool()
{
    static pool p;
    return p;
}

// One loop at a time enters by each door: cpupool_for's and the side's.
// The two may run at once, on the same workers.
std::mutex pool_owner, side_owner;

} // namespace

int cpupool_cpucount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned int hc = std::thread::hardware_concurrency();
    return hc > 0 ? static_cast<int>(hc) : 1;
}

bool cpupool_limit(int n)
{
    if (n < 1 || pool_built.load()) return false;
    thread_cap.store(n);
    return true;
}

int cpupool_size() { return the_pool().size(); }

cpupool_alone::cpupool_alone() : was_(inside_loop) { inside_loop = true; }
cpupool_alone::~cpupool_alone() { inside_loop = was_; }

namespace detail {

namespace {

void run_on(std::mutex& owner, int64_t n, int64_t grain, void* ctx, range_fn fn)
{
    if (n <= 0) return;
    loop_job job;
    job.n = n;
    job.grain = std::max<int64_t>(1, grain);
    job.ctx = ctx;
    job.fn = fn;
    std::unique_lock<std::mutex> lk(owner, std::defer_lock);
    if (inside_loop || n <= job.grain || !lk.try_lock()) {
        cpupool_alone inside;
        fn(ctx, 0, n);
        return;
    }
    the_pool().run(job);
    lk.unlock();
    // Every worker has left the body: nothing it used is still in use.
    if (job.error) std::rethrow_exception(job.error);
}

} // namespace

void cpupool_run(int64_t n, int64_t grain, void* ctx, range_fn fn) { run_on(pool_owner, n, grain, ctx, fn); }

void cpupool_side_run(int64_t n, int64_t grain, void* ctx, range_fn fn)
{
    run_on(side_owner, n, grain, ctx, fn);
}

} // namespace detail

} // namespace qorcuda::util
