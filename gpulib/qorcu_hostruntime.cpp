// Host stand-in for the GPU runtime: memory, copies, errors, devices and the
// launch of a grid of emulated threads on a persistent pool of CPU threads.
#include "qorcu_hostruntime.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

thread_local qorcu_uint3 blockIdx;
thread_local qorcu_uint3 threadIdx;
thread_local qorcu_dim3 blockDim;
thread_local qorcu_dim3 gridDim;

namespace {

// Device allocations are aligned like the real device's (256 bytes).
constexpr size_t device_alignment = 256;

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;
std::atomic<int> allocations_until_failure{-1};

cudaError_t record(cudaError_t e)
{
    if (e != cudaSuccess) last_error = e;
    return e;
}

// --- the pool ---------------------------------------------------------------

int cpus_available()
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

thread_local bool inside_launch = false;

struct grid_job {
    qorcu_host::kernel_body body;
    int64_t total = 0;
    int64_t chunk = 1;
    unsigned int nblocks = 0;
    unsigned int nthreads = 0;
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};

    explicit grid_job(qorcu_host::kernel_body b) : body(b) {}

    // Claims chunks of consecutive thread ids until none are left. Work per
    // thread is uneven, so chunks are small and handed out on demand.
    void run()
    {
        gridDim.x = nblocks;
        blockDim.x = nthreads;
        for (;;) {
            int64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= total) break;
            int64_t end = std::min(total, begin + chunk);
            for (int64_t id = begin; id < end; ++id) {
                blockIdx.x = static_cast<unsigned int>(id / nthreads);
                threadIdx.x = static_cast<unsigned int>(id % nthreads);
                try {
                    body();
                } catch (...) {
                    failed.store(true, std::memory_order_relaxed);
                }
            }
        }
    }
};

class thread_pool {
public:
    thread_pool() : nworkers_(cpus_available() - 1)
    {
        for (int i = 0; i < nworkers_; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                break;  // run with the workers we could start
            }
        }
        nworkers_ = static_cast<int>(workers_.size());
    }

    ~thread_pool()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    int size() const { return nworkers_ + 1; }

    // Runs the job on every worker and on the calling thread; returns when
    // all have finished with it.
    void run(grid_job& job)
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            job_ = &job;
            busy_ = nworkers_;
            ++generation_;
        }
        cv_.notify_all();
        inside_launch = true;
        job.run();
        inside_launch = false;
        std::unique_lock<std::mutex> lk(m_);
        done_cv_.wait(lk, [this] { return busy_ == 0; });
        job_ = nullptr;
    }

private:
    void work()
    {
        inside_launch = true;
        uint64_t seen = 0;
        for (;;) {
            grid_job* job;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                job = job_;
            }
            job->run();
            {
                std::lock_guard<std::mutex> lk(m_);
                if (--busy_ == 0) done_cv_.notify_one();
            }
        }
    }

    int nworkers_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    grid_job* job_ = nullptr;
    int busy_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

thread_pool& pool()
{
    static thread_pool p;
    return p;
}

std::mutex launch_mutex;

} // namespace

// --- memory -----------------------------------------------------------------

cudaError_t cudaMalloc(void** ptr, size_t size)
{
    if (ptr == nullptr) return record(cudaErrorInvalidValue);
    *ptr = nullptr;
    int k = allocations_until_failure.load();
    while (k >= 0 && !allocations_until_failure.compare_exchange_weak(k, k - 1)) {
    }
    if (k == 0) return record(cudaErrorMemoryAllocation);
    // A zero-byte request succeeds with a null pointer, as on a device.
    if (size == 0) return cudaSuccess;
    size_t rounded = (size + device_alignment - 1) / device_alignment * device_alignment;
    if (rounded < size) return record(cudaErrorMemoryAllocation);
    void* p = std::aligned_alloc(device_alignment, rounded);
    if (p == nullptr) return record(cudaErrorMemoryAllocation);
    *ptr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void* ptr)
{
    std::free(ptr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return record(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* dst, int value, size_t count)
{
    if (count == 0) return cudaSuccess;
    if (dst == nullptr) return record(cudaErrorInvalidValue);
    std::memset(dst, value, count);
    return cudaSuccess;
}

// Launches complete before they return, so there is never anything to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError()
{
    cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() { return last_error; }

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorNoDevice: return "no device is present";
    case cudaErrorLaunchFailure: return "launch failure";
    }
    return "unrecognized error code";
}

// --- devices: the host is the one device, number 0 --------------------------

cudaError_t cudaGetDevice(int* device)
{
    if (device == nullptr) return record(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    if (device != 0) return record(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count)
{
    if (count == nullptr) return record(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

// --- launch -----------------------------------------------------------------

namespace qorcu_host {

void launch(int nblocks, int nthreads, kernel_body body)
{
    if (nblocks < 1 || nthreads < 1 || nthreads > 1024) {
        record(cudaErrorInvalidConfiguration);
        return;
    }
    grid_job job(body);
    job.nblocks = static_cast<unsigned int>(nblocks);
    job.nthreads = static_cast<unsigned int>(nthreads);
    job.total = static_cast<int64_t>(nblocks) * nthreads;

    // Coordinates of the launching thread are its own again afterwards.
    qorcu_uint3 saved_block = blockIdx, saved_thread = threadIdx;
    qorcu_dim3 saved_bdim = blockDim, saved_gdim = gridDim;

    std::unique_lock<std::mutex> lk(launch_mutex, std::defer_lock);
    if (inside_launch || !lk.try_lock()) {
        // A launch from inside a kernel, or while another host thread's launch
        // holds the pool, runs on the calling thread alone.
        job.chunk = job.total;
        bool was_inside = inside_launch;
        inside_launch = true;
        job.run();
        inside_launch = was_inside;
    } else {
        thread_pool& p = pool();
        job.chunk = std::max<int64_t>(1, std::min<int64_t>(1024, job.total / (int64_t(p.size()) * 64)));
        p.run(job);
    }

    blockIdx = saved_block;
    threadIdx = saved_thread;
    blockDim = saved_bdim;
    gridDim = saved_gdim;
    if (job.failed.load()) record(cudaErrorLaunchFailure);
}

int worker_count() { return pool().size(); }

void set_last_error(cudaError_t error) { last_error = error; }

void fail_allocation(int k) { allocations_until_failure.store(k < 0 ? -1 : k); }

} // namespace qorcu_host
