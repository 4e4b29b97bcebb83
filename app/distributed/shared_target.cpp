// Every process opens the run's file itself and compares it with rank 0's.
#include "distributed/shared_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cluster/cluster.hpp"

namespace qorcuda::fractallevelset {

std::string shared_target_mismatch(const std::string& path, const file_identity& first, bool on_first_node)
{
    // Opening for writing neither creates nor changes the file, and does
    // not wait on a FIFO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::string("rank 0's file is not reachable here: ") + std::strerror(errno);
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    const int err = errno;
    ::close(fd);
    if (!known) return std::string("rank 0's file is not reachable here: ") + std::strerror(err);
    const bool same = int64_t(st.st_ino) == first.inode && (!on_first_node || int64_t(st.st_dev) == first.device);
    if (!same) return "the path names another file here than on rank 0";
    return "";
}

std::string check_shared_target(const std::string& path)
{
    file_identity first;
    struct stat st;
    if (cluster_rank() == 0 && stat(path.c_str(), &st) == 0) {
        first.device = int64_t(st.st_dev);
        first.inode = int64_t(st.st_ino);
    }
    first.device = cluster_broadcast(first.device);
    first.inode = cluster_broadcast(first.inode);
    return shared_target_mismatch(path, first, cluster_shares_node_with_rank0());
}

} // namespace qorcuda::fractallevelset
