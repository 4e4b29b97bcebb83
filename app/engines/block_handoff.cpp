// The CPU engine's block hand-off thread.
#include "engines/block_handoff.hpp"
#include "qorcufracls_tetrahedron.hpp"

#include <system_error>
#include <utility>

namespace qorcuda::fractallevelset::cpu_engine_internal {

block_handoff::block_handoff(mesh_sink& sink, const mt_run_ids& ids) : sink_(sink), run_ids_(ids)
{
    // If no thread starts, thread_ stays unjoinable, which hand() tests to run put() on the caller
    // instead.
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
    }
}

block_handoff::~block_handoff()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool block_handoff::hand(block_floats& tris, float zshared)
{
    if (!wait_idle()) return false;
    // No lock is needed for the pending fields: the thread is idle after wait_idle() and reads
    // them only once busy_ is set under m_ below.
    std::swap(tris, pending_);
    tris.clear();
    zshared_ = zshared;
    if (!thread_.joinable()) {
        put();
        return wait_idle();
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        busy_ = true;
    }
    cv_.notify_all();
    return true;
}

bool block_handoff::hand(block_floats& tris, block_ids& ids, float zshared, int64_t cell_end)
{
    if (!wait_idle()) return false;
    std::swap(ids, pending_ids_);
    ids.clear();
    // The ids must be in place before the call below, which may start put() at once; its own
    // wait_idle() finds nothing busy.
    with_ids_ = true;
    cell_end_ = cell_end;
    return hand(tris, zshared);
}

bool block_handoff::wait_idle()
{
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return !busy_; });
    // The exchange lets an exception surface once; ok_ stays false, so later calls return false.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return ok_;
}

void block_handoff::put()
{
    mesh_block block;
    block.tris = pending_.data();
    block.ntri = static_cast<int64_t>(pending_.size() / floats_per_triangle);
    block.zshared = zshared_;
    if (with_ids_) mt_stamp_ids(block, run_ids_, pending_ids_.empty() ? nullptr : pending_ids_.data(), cell_end_);
    try {
        if (!sink_.put(block)) ok_ = false;
    } catch (...) {
        ok_ = false;
        error_ = std::current_exception();
    }
}

void block_handoff::serve()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return busy_ || stop_; });
        // Testing busy_ rather than stop_ means a block handed over just before destruction is
        // still put.
        if (!busy_) return;
        // put() sets ok_ and error_ unlocked; wait_idle() reads them only after busy_ is cleared
        // under m_.
        lk.unlock();
        put();
        lk.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

} // namespace qorcuda::fractallevelset::cpu_engine_internal
