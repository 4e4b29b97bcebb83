// What the modes front meshes into: the run's outputs (the mesh file, the
// preview, both through a tee, or none), counted, a failure of them worded
// as the program's line, which the front prints.
#ifndef QORCUFRACLS_CLI_RUN_OUTPUT_HPP
#define QORCUFRACLS_CLI_RUN_OUTPUT_HPP

#include "cli/progress_line.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class run_output : public mesh_sink {
public:
    // The progress line, if given, is cleared the moment an output fails,
    // before the front prints the line.
    run_output(mesh_sink* target, progress_line* progress) : target_(target), progress_(progress) {}

    bool put(const mesh_block& block) override
    {
        triangles_ += block.ntri;
        if (target_ != nullptr && !target_->put(block)) return failed();
        return true;
    }

    bool finish() override
    {
        if (target_ != nullptr && !target_->finish()) return failed();
        return true;
    }

    bool takes_partial_layers() const override { return target_ == nullptr || target_->takes_partial_layers(); }
    bool wants_vertex_ids() const override { return target_ != nullptr && target_->wants_vertex_ids(); }

    long long triangles() const { return triangles_; }

private:
    bool failed()
    {
        if (progress_ != nullptr) progress_->finish();
        return fail(output_failure_line(target_->error()));
    }

    mesh_sink* target_;
    progress_line* progress_;
    long long triangles_ = 0;
};

} // namespace qorcuda::fractallevelset

#endif
