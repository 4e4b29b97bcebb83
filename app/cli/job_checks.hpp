// What the driver asks of the job before a run: that every process got
// through a step, and that the run can be shared among the processes.
#ifndef QORCUFRACLS_CLI_JOB_CHECKS_HPP
#define QORCUFRACLS_CLI_JOB_CHECKS_HPP

#include "cli/run_settings.hpp"
#include "distributed/run_agreement.hpp"

namespace qorcuda::fractallevelset {

// Whether every process of the run succeeded at a step, on every process.
// In a run of one process just `ok`. A process whose step succeeded while
// another's failed says so in one line naming that process (rank 0 only
// prints), as the failed one said why.
bool agreed(bool ok, const char* what);

// What a run on several processes cannot do: each process would draw or
// run only its own share. False after one line.
bool distributable(const run_settings& rs);

// Rank 0's settings and options are the run's: on several processes every
// one must have them, checked before any work. False after one line.
bool same_run_everywhere(const inputpars& pars, const run_fields& options);

} // namespace qorcuda::fractallevelset

#endif
