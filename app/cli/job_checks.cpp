// The driver's questions to the job of processes.
#include "cli/job_checks.hpp"

#include <cstdio>

#include "cluster/cluster.hpp"

namespace qorcuda::fractallevelset {

bool agreed(bool ok, const char* what)
{
    if (!cluster_distributed()) return ok;
    const cluster_verdict v = cluster_agree(ok, what);
    if (!v.ok() && ok) std::fprintf(stderr, "inputmain error: %s (rank %d)\n", v.line.c_str(), v.rank);
    return v.ok();
}

bool distributable(const run_settings& rs)
{
    if (!cluster_distributed()) return true;
    const char* refused = nullptr;
    if (!rs.preview.empty()) refused = "--preview";
    // The pieces and the box of the whole mesh are known to no one process
    // (shaping_option names those first); simplifying goes part by part.
    if (rs.min_piece > 0 || rs.largest > 0 || rs.size_mm > 0) refused = shaping_option(rs);
    // The per-cell kernels write no cell order, which the parts need.
    if (rs.pars.engine == mt_engine::kernels) refused = "engine = gpu-percell";
    if (refused == nullptr) return true;
    std::fprintf(stderr, "inputmain error: %s runs in one process; this run has %d\n", refused, cluster_size());
    return false;
}

bool same_run_everywhere(const inputpars& pars, const run_fields& options)
{
    if (!cluster_distributed()) return true;
    run_fields fields = settings_fields(pars);
    fields.insert(fields.end(), options.begin(), options.end());
    const std::string mismatch = run_fields_mismatch(fields);
    return agreed(mismatch.empty(), mismatch.c_str());
}

} // namespace qorcuda::fractallevelset
