// What the executable does with outputs that are not a plain new file:
// standard output that cannot be written, links that end at the other
// output, pipes and directories given as files, and a sweep short of
// memory. Each case either runs or fails at once with one line and exit
// status 1, and leaves no file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

const char small_bulb[] = "verbosity = 0\nNx = 16\nNy = 16\nNz = 16\nfractaliter = 8\n";

class CliOutputKinds : public cli_fixture {
protected:
    void SetUp() override
    {
        cli_fixture::SetUp();
        write("b.inp", small_bulb);
    }

    runresult run(const std::string& args) { return run_program(QORCU_FRACLS_EXE, args); }

    // Runs a shell command line in dir; its exit status, or -1 after a signal.
    int shell(const std::string& line)
    {
        const int st = std::system(("cd '" + dir + "' && " + line).c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    bool exists(const std::string& name)
    {
        struct stat st;
        return lstat((dir + "/" + name).c_str(), &st) == 0;
    }

    static bool one_line(const std::string& s) { return !s.empty() && s.find('\n') == s.size() - 1; }
};

// Results lost on the way out are a failed run: /dev/full for every kind of
// result the program prints.
TEST_F(CliOutputKinds, ResultsThatCannotBeWrittenFailTheRun)
{
    for (const char* args : {"-q -s operatingmode=2 b.inp", "-q -s operatingmode=3 b.inp",
                             "-q --sweep 8,12,16 b.inp", "-s operatingmode=2 b.inp"}) {
        SCOPED_TRACE(args);
        const runresult r = run(std::string(args) + " >/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("qorcufracls error: could not write standard output"), std::string::npos) << r.err;
    }
}

// A pipe whose reader has gone, with SIGPIPE ignored as some shells and
// daemons leave it: the write fails with EPIPE and the run says so.
TEST_F(CliOutputKinds, ClosedPipeWithSigpipeIgnoredFailsTheRun)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string inp = dir + "/b.inp";
    const std::string err = dir + "/err.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_IGN);
        dup2(fds[1], 1);
        const int efd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(efd, 2);
        execl(QORCU_FRACLS_EXE, QORCU_FRACLS_EXE, "-q", "-s", "operatingmode=2", inp.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(read_file(err).find("could not write standard output: Broken pipe"), std::string::npos)
        << read_file(err);
}

// The preview and the mesh are compared by the files they finally name:
// a dangling link to the other output is refused before anything is
// written, in either direction and in every format.
TEST_F(CliOutputKinds, DanglingLinkToTheOtherOutputIsRefused)
{
    struct link_case {
        const char* link;
        const char* target;
        const char* args;
        const char* refused;
    };
    const link_case cases[] = {
        {"plink.png", "o.stl", "b.inp o.stl --preview plink.png", "o.stl"},
        {"plink.png", "o.ply", "b.inp o.ply --preview plink.png", "o.ply"},
        {"plink.png", "o.stl", "--format stlbinary b.inp o.stl --preview plink.png", "o.stl"},
        {"mlink.stl", "p.png", "b.inp mlink.stl --preview p.png", "p.png"},
        {"sub/mlink.stl", "../p.png", "b.inp sub/mlink.stl --preview p.png", "p.png"},
    };
    ASSERT_EQ(shell("mkdir sub"), 0);
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(shell(std::string("ln -sfn '") + c.target + "' '" + c.link + "'"), 0);
        const runresult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find("is the output file"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(c.refused)) << "nothing is written through the link";
        std::remove((dir + "/" + c.link).c_str());
    }
}

// A named pipe with no reader as the target of a format that needs a
// regular file: refused at once, not blocked in open().
TEST_F(CliOutputKinds, PipeTargetOfABinaryFormatIsRefusedAtOnce)
{
    ASSERT_EQ(shell("mkfifo f.ply f.stl"), 0);
    for (const char* args : {"b.inp f.ply", "--format stlbinary b.inp f.stl"}) {
        SCOPED_TRACE(args);
        // timeout: a regression blocks forever instead of failing.
        const runresult r = run_program("timeout", std::string("20 '" QORCU_FRACLS_EXE "' ") + args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_line(r.err)) << r.err;
        EXPECT_NE(r.err.find("needs a regular file"), std::string::npos) << r.err;
    }
}

// A plot path that is an existing directory fails before the sweep runs:
// no table is printed.
TEST_F(CliOutputKinds, PlotIntoADirectoryFailsBeforeTheSweep)
{
    ASSERT_EQ(shell("mkdir plots"), 0);
    const runresult r = run("-q --sweep 8,12,16 b.inp --plot plots");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("n "), std::string::npos) << "the sweep did not run: " << r.out;
    EXPECT_EQ(r.err, "sweep error: could not write the plot file plots (Is a directory)\n");
}

// The sweep and its plot under address-space limits: a clean line and
// status 1 (or success), never an abort.
TEST_F(CliOutputKinds, SweepShortOfMemoryFailsWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    for (long mb : {14L, 22L, 54L, 0L}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        std::remove((dir + "/sw.png").c_str());
        const std::string limit = mb > 0 ? "prlimit --as=" + std::to_string(mb << 20) + " " : "";
        const int status = shell(limit + "'" QORCU_FRACLS_EXE "' -q -j 6 b.inp --sweep 16,32,64 --plot sw.png" +
                                 " >/dev/null 2>err.txt");
        const std::string err = read_file(dir + "/err.txt");
        ASSERT_NE(status, -1) << "ended by a signal: " << err;
        if (status == 0) {
            EXPECT_TRUE(exists("sw.png"));
            continue;
        }
        EXPECT_EQ(status, 1) << err;
        // One line, or a run's own line and the sweep's line after it, as
        // the sweep reports a failed run.
        const std::string stopped = "sweep error: the sweep stopped at a failed run\n";
        const bool run_failed = err.size() > stopped.size() && err.compare(err.size() - stopped.size(), stopped.size(), stopped) == 0 &&
                                one_line(err.substr(0, err.size() - stopped.size()));
        EXPECT_TRUE(one_line(err) || run_failed) << err;
        EXPECT_FALSE(exists("sw.png"));
    }
    EXPECT_TRUE(exists("sw.png")) << "the unlimited run draws the plot";
}

// "-" and /dev/stdout as OUTPUT: the ASCII STL alone on standard output,
// every other line of the program on standard error; a binary format
// refuses it, and the other modes keep their result on standard output.
TEST_F(CliOutputKinds, DashMeansTheMeshOnStandardOutput)
{
    for (const char* target : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        const runresult r = run(std::string("b.inp ") + target);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("solid levelset\n", 0), 0u) << r.out.substr(0, 200);
        EXPECT_EQ(r.out.size() - r.out.rfind("endsolid levelset\n"), sizeof("endsolid levelset\n") - 1);
        EXPECT_NE(r.err.find("QOR Cuda Fractal Levelset Tests.\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(", standard output, "), std::string::npos) << r.err;
        EXPECT_FALSE(exists(target[0] == '-' ? "-" : "stdout"));
    }
    const runresult binary = run("--format stlbinary b.inp -");
    EXPECT_EQ(binary.status, 1);
    EXPECT_TRUE(one_line(binary.err)) << binary.err;
    EXPECT_NE(binary.err.find("needs a regular file"), std::string::npos) << binary.err;
    const runresult count = run("-q -s operatingmode=2 b.inp -");
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out.rfind("triangle count = ", 0), 0u) << count.out;
}

// --format none with an output path writes nothing, and says so.
TEST_F(CliOutputKinds, FormatNoneSaysTheOutputIsNotWritten)
{
    const runresult r = run("-q --format none b.inp -o x.stl");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "qorcufracls warning: --format none writes no mesh file; x.stl is not written\n");
    EXPECT_FALSE(exists("x.stl"));
}

} // namespace
