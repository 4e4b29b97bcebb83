// The settings every process of a distributed run must share: rank 0's
// settings and options are the run's, and a process started with others
// (another parameter file, another --set, another output) would mesh a
// grid of neither, or wait for ever in a step the others never take.
#ifndef QORCUFRACLS_DISTRIBUTED_RUN_AGREEMENT_HPP
#define QORCUFRACLS_DISTRIBUTED_RUN_AGREEMENT_HPP

#include <string>
#include <utility>
#include <vector>

namespace qorcuda::fractallevelset {

class inputpars;

// A run's settings and options as (name, exact value) pairs in a fixed
// order: floats in hexadecimal, so that two values agree only when their
// bits do.
using run_fields = std::vector<std::pair<std::string, std::string>>;

// Every field of the parameter record.
run_fields settings_fields(const inputpars& pars);

// Exact text of a float.
std::string exact_text(float value);

// The names of the fields whose values differ between `mine` and `run`,
// ", " between them; a field that only one of them has counts as differing.
// Empty when they agree.
std::string differing_fields(const run_fields& mine, const run_fields& run);

// Collective: each process compares its fields with rank 0's. Empty when
// this process agrees, else the line that says which fields differ.
std::string run_fields_mismatch(const run_fields& mine);

} // namespace qorcuda::fractallevelset

#endif
