// Whether every process of a distributed run reaches the one file the run
// writes, checked before the collective open: a process that sees another
// file system there (another node without the shared one, a private mount)
// would otherwise wait inside the collective open for ever.
#ifndef QORCUFRACLS_DISTRIBUTED_SHARED_TARGET_HPP
#define QORCUFRACLS_DISTRIBUTED_SHARED_TARGET_HPP

#include <cstdint>
#include <string>

namespace qorcuda::fractallevelset {

// The identity of a file as one process sees it.
struct file_identity {
    int64_t device = -1, inode = -1;
};

// How the file at `path`, which rank 0 sees as `first`, looks to this
// process: empty when it can be opened for writing and is that file, else
// the reason. A process on rank 0's node compares device and inode; one on
// another node the inode alone, since the device number of a shared file
// system is chosen by each node.
std::string shared_target_mismatch(const std::string& path, const file_identity& first, bool on_first_node);

// Collective: rank 0 names the identity of `path` (the temporary it
// created), every process checks it with shared_target_mismatch. Empty on
// every process that reaches the file, else its reason.
std::string check_shared_target(const std::string& path);

} // namespace qorcuda::fractallevelset

#endif
