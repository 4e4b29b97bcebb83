// The sweep's command line: its options read, the settings read, the sweep run.
#include "cli/sweep_command.hpp"

#include <cstdio>
#include <string>

#include "cli/job_checks.hpp"
#include "cli/output_paths.hpp"
#include "cluster/cluster.hpp"
#include "qorcu_constants.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "sweep/sweep.hpp"

namespace qorcuda::fractallevelset {

// Each check that fails returns before the next step, so the sweep starts only with options and
// settings that passed.
int sweep_main(const cli_options& opt, char const* pfile, bool results_only)
{
    sweep_options so;
    std::string err;
    // Range and format are parsed only when given, which leaves the defaults of so in place
    // otherwise. The chain stops at the first failure, so err holds that parser's message.
    if (!parse_sweep_list(opt.sweep_list, so.sizes, err) ||
        (!opt.sweep_range.empty() && !parse_sweep_range(opt.sweep_range, so.range_first, so.range_last, err)) ||
        (!opt.sweep_format.empty() && !parse_sweep_format(opt.sweep_format, so.format, err))) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return qorcu_failure;
    }
    // One table and one plot: rank 0's.
    so.plot = cluster_rank() == 0 ? opt.plot : std::string();
    if (pfile != nullptr && !so.plot.empty() && same_file(pfile, so.plot.c_str())) {
        std::fprintf(stderr, "inputmain error: the plot file %s is the parameter file %s\n", so.plot.c_str(), pfile);
        return qorcu_failure;
    }
    inputpars pars;
    if (!agreed(parse_settings(pfile, opt.sets, &pars) >= 0, "the settings could not be read")) return qorcu_failure;
    // The plot is compared as opt.plot, since so.plot is emptied on every rank but 0 and would
    // differ between ranks.
    if (!same_run_everywhere(pars, {{"sweep", opt.sweep_list},
                                    {"sweep-range", opt.sweep_range},
                                    {"sweep-format", opt.sweep_format},
                                    {"plot", opt.plot},
                                    {"threads", std::to_string(opt.threads)}}))
        return qorcu_failure;
    if (pars.verbosity > 0 && !results_only) pars.print();
    // Pushes out the printed settings before the sweep gets the same stream.
    std::fflush(stdout);
    // Only a result of 0 from run_sweep counts as success.
    return run_sweep(pars, so, stdout, stderr) == 0 ? qorcu_success : qorcu_failure;
}

} // namespace qorcuda::fractallevelset
