// The output file: blocks appended over time appear only at commit, nothing
// is left after an abort, links are followed (and kept) only where the
// protected-symlink rule allows it, devices are written in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_io/output_file.hpp"

namespace fs = std::filesystem;
using qorcuda::fractallevelset::outputfile;
using qorcuda::fractallevelset::outputfile_refused_symlink;
using qorcuda::fractallevelset::outputfile_strerror;

namespace {

// A file that cannot be opened reads as empty text, so a missing target shows up as a mismatch
// with the expected contents.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sorted because directory iteration has no defined order. Dot files are included, so a leftover
// temporary makes a listing comparison fail.
std::vector<std::string> entries(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Counts names starting with a dot, which is how the temporary of an open outputfile is
// recognised.
int hidden(const fs::path& d)
{
    int n = 0;
    for (const std::string& name : entries(d)) n += name[0] == '.';
    return n;
}

class OutputFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs a writable string. The result is a new
        // directory for each test, which lets the tests compare whole listings.
        std::string tmpl = (fs::path(testing::TempDir()) / "outXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    // remove_all deletes symlinks without following them, so links to devices or to each other are
    // harmless here.
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

} // namespace

TEST_F(OutputFile, BlocksAppearOnlyAtCommit)
{
    const fs::path target = dir / "out.stl";
    write_file(target, "old");
    outputfile out;
    ASSERT_TRUE(out.open(target.c_str()));
    std::string expected;
    for (int block = 0; block < 50; ++block) {
        // Blocks differ in length (1000 to 1049 bytes) and neighbours differ in letter, so a lost,
        // repeated or reordered block changes the result.
        const std::string text(size_t(1000 + block), char('a' + block % 26));
        ASSERT_TRUE(out.write(text.data(), text.size()));
        expected += text;
    }
    EXPECT_EQ(read_file(target), "old");
    const std::vector<std::string> during = entries(dir);
    ASSERT_EQ(during.size(), 2u);
    // rfind from position 0 tests for a prefix. The dot sorts before letters, so the temporary is
    // the first of the two entries.
    EXPECT_EQ(during[0].rfind(".out.stl.tmp", 0), 0u) << during[0];  // hidden, named after the target
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(out.error(), 0);
    EXPECT_EQ(read_file(target), expected);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out.stl"});
}

// However an unfinished file ends, the temporary goes and the target stays.
TEST_F(OutputFile, UncommittedFileLeavesTargetAsItWas)
{
    const fs::path target = dir / "out.stl";
    const fs::path other = dir / "other.stl";
    const char* endings[] = {"abort", "destructor", "reopen", "write after a failure"};
    for (const char* ending : endings) {
        // Written again for each ending, so every round starts from the same target.
        write_file(target, "old");
        {
            // Held by pointer so that the destructor case can end the object inside its branch.
            auto out = std::make_unique<outputfile>();
            ASSERT_TRUE(out->open(target.c_str()));
            ASSERT_TRUE(out->write("new", 3));
            const std::string how = ending;
            if (how == "abort") {
                out->abort();
            } else if (how == "destructor") {
                out.reset();
            } else if (how == "reopen") {
                // Opening a second path must discard the first temporary. After the abort,
                // other.stl must not exist either, which the listing below checks.
                ASSERT_TRUE(out->open(other.c_str()));
                out->abort();
            } else {
                // The kernel rejects the null buffer with EFAULT. The failure then sticks: a valid
                // write and the commit also fail, and error() still gives the first reason.
                ASSERT_FALSE(out->write(nullptr, 1u << 30)) << "a write from a bad buffer fails";
                EXPECT_EQ(out->error(), EFAULT);
                EXPECT_FALSE(out->write("x", 1));
                EXPECT_FALSE(out->commit());
                EXPECT_EQ(out->error(), EFAULT);
            }
        }
        EXPECT_EQ(read_file(target), "old") << ending;
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.stl"}) << ending;
    }
}

TEST_F(OutputFile, UnopenablePathsGiveTheirReasonAndCreateNothing)
{
    fs::create_directory(dir / "adir");
    // The two links name each other, so following them never ends and must give ELOOP.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    // This link can be read, but the directory it leads into does not exist, so there is nowhere
    // to create the file.
    fs::create_symlink("missing/x.stl", dir / "intomissing");
    struct path_case {
        std::string path;
        int error;
    };
    // The directory is spelled in several ways, with a trailing slash, "." and "..", and each must
    // be recognised as a directory, not taken as a file name to create.
    const path_case cases[] = {
        {(dir / "missing" / "out.stl").string(), ENOENT},
        {(dir / "adir").string(), EISDIR},
        {(dir / "adir").string() + "/", EISDIR},
        {(dir / "adir" / ".").string(), EISDIR},
        {(dir / "adir" / "..").string(), EISDIR},
        {(dir / "loop1").string(), ELOOP},
        {(dir / "intomissing").string(), ENOENT},
        {"", ENOENT},
    };
    for (const path_case& c : cases) {
        outputfile out;
        EXPECT_FALSE(out.open(c.path.c_str())) << c.path;
        EXPECT_EQ(out.error(), c.error) << c.path;
        // A commit after a failed open must fail too, so a caller that checks only the commit
        // still learns of the failure.
        EXPECT_FALSE(out.commit()) << c.path;
    }
    outputfile out;
    EXPECT_FALSE(out.open(nullptr));
    EXPECT_FALSE(out.write("x", 1));
    // Only the entries set up above remain, so no failed open left a target or a temporary.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"adir", "intomissing", "loop1", "loop2"}));
    EXPECT_TRUE(fs::is_empty(dir / "adir"));
}

// A link is kept, and the file it names (relative to the link's directory,
// or absolute, or not existing yet) is replaced with the temporary created
// beside that file.
TEST_F(OutputFile, FollowsLinksAndKeepsThem)
{
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "real.stl", "old");
    fs::create_symlink("sub/real.stl", dir / "relative.stl");
    fs::create_symlink(dir / "relative.stl", dir / "sub" / "absolute.stl");  // a chain of two
    fs::create_symlink("sub/new.stl", dir / "dangling.stl");
    struct link_case {
        const char* link;
        const char* file;
    };
    // The order matters little to the result, but the second case goes through two links:
    // absolute.stl to relative.stl to real.stl. The last one creates new.stl, which did not exist.
    for (link_case c : {link_case{"relative.stl", "sub/real.stl"}, link_case{"sub/absolute.stl", "sub/real.stl"},
                        link_case{"dangling.stl", "sub/new.stl"}}) {
        outputfile out;
        ASSERT_TRUE(out.open((dir / c.link).c_str())) << c.link << ": " << outputfile_strerror(out.error());
        // The text names the link, so a file left over from an earlier round cannot pass for this
        // one's output.
        const std::string text = std::string("via ") + c.link;
        ASSERT_TRUE(out.write(text.data(), text.size()));
        // The temporary sits beside the file it replaces, not the link.
        EXPECT_EQ(hidden(dir), 0) << c.link;
        EXPECT_EQ(hidden(dir / "sub"), 1) << c.link;
        ASSERT_TRUE(out.commit()) << c.link;
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.link;
        EXPECT_EQ(read_file(dir / c.file), text) << c.link;
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"dangling.stl", "relative.stl", "sub"}));
    EXPECT_EQ(entries(dir / "sub"), (std::vector<std::string>{"absolute.stl", "new.stl", "real.stl"}));
}

// The kernel's protected-symlink rule, here always in force: a link in a
// sticky world-writable directory is followed only when its owner is the
// directory's owner or the user running the program (root here).
TEST_F(OutputFile, FollowsLinksOnlyWhereTheProtectedSymlinkRuleAllows)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    const uid_t other = 65534;
    struct rule_case {
        mode_t dirmode;
        uid_t dirowner;
        uid_t linkowner;
        bool followed;
    };
    const rule_case cases[] = {
        {01777, 0, other, false},     // planted by another user in a /tmp-like directory
        {01777, other, other, true},  // the directory's owner's own link
        {01777, 0, 0, true},          // our own link
        {01777, other, 0, true},
        {00777, 0, other, true},   // not sticky
        {01775, 0, other, true},   // sticky, not world-writable
        {01770, 0, other, true},
    };
    const fs::path secret = dir / "private";
    // With this mode the scratch directory is neither sticky nor world-writable, so the rule does
    // not stop mine.stl, made directly in it below.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    int n = 0;
    for (const rule_case& c : cases) {
        const fs::path box = dir / ("box" + std::to_string(n++));
        fs::create_directory(box);
        ASSERT_EQ(chown(box.c_str(), c.dirowner, 0), 0);
        // The mode is set explicitly because the umask would strip bits from a newly created
        // directory.
        ASSERT_EQ(chmod(box.c_str(), c.dirmode), 0);
        const fs::path link = box / "out.stl";
        fs::create_symlink(secret, link);
        // lchown changes the link itself. chown would follow it to the private file, which does
        // not exist yet in the first round.
        ASSERT_EQ(lchown(link.c_str(), c.linkowner, 0), 0);
        // Reset every round, since a followed link leaves "mesh" in the file.
        write_file(secret, "secret");

        outputfile out;
        // The chain stops at the first failure, so after a refused open error() still holds the
        // reason for the refusal.
        const bool opened = out.open(link.c_str()) && out.write("mesh", 4) && out.commit();
        EXPECT_EQ(opened, c.followed) << box;
        EXPECT_EQ(read_file(secret), c.followed ? "mesh" : "secret") << box;
        if (!c.followed) {
            EXPECT_EQ(out.error(), outputfile_refused_symlink) << box;
        }
        // Followed or refused, the link's directory must hold only the link, with no temporary
        // beside it.
        EXPECT_EQ(entries(box), std::vector<std::string>{"out.stl"}) << box;
        EXPECT_TRUE(fs::is_symlink(link)) << box;
    }
    // Each link of a chain is checked in its own directory: our link in a
    // plain directory, leading to a planted one.
    fs::create_symlink(dir / "box0" / "out.stl", dir / "mine.stl");
    // The last case above was followed and left "mesh" here. The chain is mine.stl, then
    // box0/out.stl, the refused case, then this file.
    write_file(secret, "secret");
    outputfile out;
    EXPECT_FALSE(out.open((dir / "mine.stl").c_str()));
    EXPECT_EQ(out.error(), outputfile_refused_symlink);
    EXPECT_EQ(read_file(secret), "secret");
    EXPECT_STREQ(outputfile_strerror(outputfile_refused_symlink),
                 "refusing to follow a symlink owned by another user in a sticky world-writable directory");
}

TEST_F(OutputFile, WritesDevicesInPlaceAndReportsTheirErrors)
{
    if (access("/dev/null", W_OK) != 0 || access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/null or /dev/full";
    fs::create_symlink("/dev/null", dir / "null.stl");
    // The device is opened both directly and through a link, and both must write to it instead of
    // replacing it.
    for (const std::string& path : {std::string("/dev/null"), (dir / "null.stl").string()}) {
        outputfile out;
        ASSERT_TRUE(out.open(path.c_str())) << path;
        EXPECT_TRUE(out.write("text", 4));
        EXPECT_TRUE(out.commit());
    }
    // The link has not been replaced by a regular file, and no temporary appeared beside it.
    EXPECT_TRUE(fs::is_symlink(dir / "null.stl"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"null.stl"});
    outputfile full;
    ASSERT_TRUE(full.open("/dev/full"));
    // Writes to /dev/full fail with ENOSPC. The error must appear at the write itself, and the
    // commit must fail as well with the same reason kept.
    EXPECT_FALSE(full.write("text", 4));
    EXPECT_FALSE(full.commit());
    EXPECT_EQ(full.error(), ENOSPC);
}
