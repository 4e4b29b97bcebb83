// Two sinks fed as one: a mesh file and a preview picture from one run.
#ifndef QORCUFRACLS_TEESINK_HPP
#define QORCUFRACLS_TEESINK_HPP

#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

// Hands every block to the first sink, then to the second, and fails as a
// whole: once either refuses a block neither gets another, and the error is
// the one that refused. finish() completes the first and then the second;
// when the first fails the second is not completed (its destructor then
// leaves nothing behind). Two files cannot be put in place at one instant:
// if the second fails after the first completed, the first's output stays,
// whole, and the run still fails.
class tee_sink : public mesh_sink {
public:
    tee_sink(mesh_sink& first, mesh_sink& second) : first_(first), second_(second) {}

    bool put(const mesh_block& block) override
    {
        if (!error().empty()) return false;
        if (!first_.put(block)) return refused(first_);
        if (!second_.put(block)) return refused(second_);
        return true;
    }

    bool finish() override
    {
        if (!error().empty()) return false;
        if (!first_.finish()) return refused(first_);
        if (!second_.finish()) return refused(second_);
        return true;
    }

    bool takes_partial_layers() const override
    {
        return first_.takes_partial_layers() && second_.takes_partial_layers();
    }

    bool wants_vertex_ids() const override { return first_.wants_vertex_ids() || second_.wants_vertex_ids(); }

private:
    // A sink that fails without saying why still stops the tee.
    bool refused(const mesh_sink& s) { return fail(s.error().empty() ? "a mesh output failed" : s.error()); }

    mesh_sink& first_;
    mesh_sink& second_;
};

} // namespace qorcuda::fractallevelset

#endif
