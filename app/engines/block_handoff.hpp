// The CPU engine's block hand-off: a sink's put() runs on a thread of its
// own while the engine computes the next block.
#ifndef QORCUFRACLS_BLOCK_HANDOFF_HPP
#define QORCUFRACLS_BLOCK_HANDOFF_HPP

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/block_buffer.hpp"
#include "engines/run_vertex_ids.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset::cpu_engine_internal {

// Runs the sink's put() for one block on a thread of its own while the
// caller computes the next block: a block is handed over only when the
// sink is done with the one before, so two block buffers are in flight.
// Without a thread (none could be started) put() runs on the caller.
class block_handoff {
public:
    // With `ids` wanted, every block carries them (hand with ids).
    explicit block_handoff(mesh_sink& sink, const mt_run_ids& ids = mt_run_ids());

    // Waits for the block in progress: the sink and the buffer stay alive
    // until the thread is done with them.
    ~block_handoff();

    block_handoff(const block_handoff&) = delete;
    block_handoff& operator=(const block_handoff&) = delete;

    // Hands the triangles over; `tris` gets back the buffer of an earlier
    // block, emptied. False once the sink failed; rethrows what put() threw.
    bool hand(block_floats& tris, float zshared);

    // The same with each corner's vertex id and the block's cell_end
    // (mesh_block), and the run's grid: `ids` too gets back an emptied
    // buffer.
    bool hand(block_floats& tris, block_ids& ids, float zshared, int64_t cell_end);

    // Waits until the sink took every block handed over; false when it failed.
    bool wait_idle();

private:
    void put();
    void serve();

    mesh_sink& sink_;
    block_floats pending_;
    block_ids pending_ids_;
    bool with_ids_ = false;
    mt_run_ids run_ids_;
    int64_t cell_end_ = -1;
    float zshared_ = 0.0f;
    bool ok_ = true;
    std::exception_ptr error_;
    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false, stop_ = false;
    std::thread thread_;
};

} // namespace qorcuda::fractallevelset::cpu_engine_internal

#endif
