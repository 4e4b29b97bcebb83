// A simplified mesh file written by every process of a distributed run:
// each part of the grid is simplified on its own, as it is meshed, and the
// result goes to the shared file's writer (distributed/mesh_file.hpp) as
// that part's triangles.
//
// A part's planes are the open border of its submesh, so the
// simplification leaves them as meshed (meshoptimizer keeps border
// vertices where they are) and the parts fit: PLY matches their vertices
// by grid edge as for a full mesh, STL places the facets. Small pieces on a
// plane are not removed (they go on in the next part). The seams stay at
// the full mesh's density, so a simplified run wants few, thick parts
// (range_listener::wants_thick_ranges): one a process.
//
// Every process simplifies to the same fraction of its own parts; the
// reports are summed over the processes at finish.
#ifndef QORCUFRACLS_DISTRIBUTED_SIMPLIFIED_RANGES_HPP
#define QORCUFRACLS_DISTRIBUTED_SIMPLIFIED_RANGES_HPP

#include <memory>
#include <string>

#include "distributed/mesh_file.hpp"
#include "distributed/range_listener.hpp"
#include "simplify/simplify_sink.hpp"

namespace qorcuda::fractallevelset {

class part_forward;

class dist_simplify_sink : public mesh_file_sink, public range_listener, public simplify_control {
public:
    // file: the opened writer of `path`.
    dist_simplify_sink(std::unique_ptr<dist_mesh_file_sink> file, const std::string& path, const simplify_request& req);
    ~dist_simplify_sink() override;

    bool put(const mesh_block& block) override;
    // Collective, as the file's.
    bool finish() override;
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return false; }

    void range_begins(int64_t part, float zbelow) noexcept override;
    void range_ends(int64_t part) noexcept override;
    bool wants_thick_ranges() const noexcept override { return true; }

    void set_keep(double keep) override;
    // After finish: summed over every process's parts.
    const simplify_report& report() const override { return report_; }

    int64_t dropped_triangles() const override;

private:
    bool begin(float zbelow);
    bool end();
    bool failed(const mesh_sink& by);

    std::unique_ptr<dist_mesh_file_sink> file_;
    std::string path_;
    simplify_request req_;
    std::unique_ptr<simplify_sink> part_;
    simplify_report report_;
    int64_t dropped_ = 0;
    bool failed_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
