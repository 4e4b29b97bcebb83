// Messages a job of one process sends to itself (the distributed writer
// talks to the owner of a neighbouring part, which may be itself): kept
// until received. Both builds of the job use it when there is one process.
#ifndef QORCUFRACLS_CLUSTER_LOCAL_HPP
#define QORCUFRACLS_CLUSTER_LOCAL_HPP

#include <cstddef>
#include <vector>

namespace qorcuda::fractallevelset {

void cluster_keep_message(int tag, const void* data, size_t n);
// The first kept message with that tag, removed; empty when there is none.
std::vector<char> cluster_take_message(int tag);

} // namespace qorcuda::fractallevelset

#endif
