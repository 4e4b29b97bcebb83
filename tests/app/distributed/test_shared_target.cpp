// Whether a process reaches rank 0's file: it must open it for writing
// without waiting, and find the same file; across nodes the inode alone
// counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/mesh_file_fixture.hpp"
#include "distributed/shared_target.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;

namespace {

class DistSharedTarget : public ScratchDir {};

qfl::file_identity identity_of(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return {int64_t(st.st_dev), int64_t(st.st_ino)};
}

TEST_F(DistSharedTarget, NamesWhyAProcessDoesNotReachTheFile)
{
    const fs::path file = dir / "temp", other = dir / "other", fifo = dir / "fifo";
    write_file(file, "");
    write_file(other, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const qfl::file_identity first = identity_of(file);
    qfl::file_identity other_device = first;
    other_device.device += 1;
    const std::string unreachable = "rank 0's file is not reachable here: ";
    const std::string another = "the path names another file here than on rank 0";
    const struct {
        const char* what;
        fs::path path;
        qfl::file_identity first;
        bool on_first_node;
        std::string line;
    } cases[] = {
        {"the same file", file, first, true, ""},
        {"the same file on another node", file, first, false, ""},
        {"missing here", dir / "missing", first, true, unreachable + "No such file or directory"},
        {"a directory", dir, first, true, unreachable + "Is a directory"},
        // A FIFO without a reader is refused at once, not waited on.
        {"a FIFO", fifo, first, true, unreachable + "No such device or address"},
        {"another file", other, first, true, another},
        {"another file on another node", other, first, false, another},
        {"another file system on this node", file, other_device, true, another},
        // A shared file system has a device number of each node's choosing.
        {"a shared file system on another node", file, other_device, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qfl::shared_target_mismatch(c.path.string(), c.first, c.on_first_node), c.line) << c.what;
    EXPECT_EQ(read_file(file), "") << "the check writes nothing";
    // In a job of one process rank 0 is this process.
    EXPECT_EQ(qfl::check_shared_target(file.string()), "");
}

} // namespace
