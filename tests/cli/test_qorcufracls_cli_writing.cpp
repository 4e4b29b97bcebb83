// The program stopped by SIGINT or SIGTERM while it meshes and while it
// writes: status 128 + the signal, no temporary left, the existing output
// as it was. And a link planted by another user in a sticky world-writable
// directory is refused, run as root, while our own link is followed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

class CliWriting : public cli_fixture {
protected:
    // Starts the program in dir with the default signal actions (a test run
    // from a background job may have SIGINT ignored), stdout to a file.
    pid_t start(const std::string& inp)
    {
        const std::string out = dir + "/stdout.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl(QORCU_FRACLS_EXE, QORCU_FRACLS_EXE, inp.c_str(), (char*)nullptr);
            _exit(127);
        }
        return pid;
    }

    // Waits for the program to end, at most 10 s (then kills it); returns its
    // exit status, or -1 when it did not exit by itself.
    static int finish(pid_t pid)
    {
        for (int i = 0; i < 1000; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    std::vector<std::string> entries(const std::string& d)
    {
        std::vector<std::string> names;
        const std::string cmd = "ls -A '" + d + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n') name.pop_back();
            names.push_back(name);
        }
        if (p != nullptr) pclose(p);
        return names;
    }
};

const char small_sphere[] = "Nx = 8\nNy = 8\nNz = 8\nfractaliter = 0\nthreshold = 1.0\n";

struct signal_case {
    int signo;
    int status;
};
const signal_case signal_cases[] = {{SIGINT, 130}, {SIGTERM, 143}};

} // namespace

// Points inside the set iterate practically forever: the run is stopped
// while it meshes.
TEST_F(CliWriting, SignalStopsMeshing)
{
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer runs a signal's handler only once the thread that took
    // the signal calls a function it intercepts; a thread deep in the endless
    // field loop never does, so the program would not stop.
    GTEST_SKIP() << "ThreadSanitizer defers signals in threads that only compute";
#endif
    write("endless.inp", "Nx = 16\nNy = 16\nNz = 16\nfractaliter = 1000000000\n");
    for (signal_case c : signal_cases) {
        write("output.stl", "old\n");
        const pid_t pid = start("endless.inp");
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, c.signo);
        EXPECT_EQ(finish(pid), c.status) << c.signo;
        EXPECT_EQ(read_file(dir + "/output.stl"), "old\n") << c.signo;
        EXPECT_EQ(entries(dir), (std::vector<std::string>{"endless.inp", "output.stl", "stdout.txt"})) << c.signo;
    }
}

// The signal goes out the moment the temporary appears, so it arrives while
// tens of megabytes are still to be written.
TEST_F(CliWriting, SignalDuringTheWriteRemovesTheTemporary)
{
    write("big.inp", "Nx = 64\nNy = 64\nNz = 64\nfractaliter = 8\n");
    for (signal_case c : signal_cases) {
        write("output.stl", "old\n");
        const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(in, 0);
        ASSERT_GE(inotify_add_watch(in, dir.c_str(), IN_CREATE), 0);
        const pid_t pid = start("big.inp");
        ASSERT_GT(pid, 0);
        bool seen = false;
        alignas(inotify_event) char buf[4096];
        for (int waited = 0; !seen && waited < 30000; waited += 10) {
            pollfd pfd{in, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            const ssize_t n = read(in, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + off);
                if (e->len > 0 && strncmp(e->name, ".output.stl.tmp", 15) == 0) seen = true;
                off += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        if (seen) kill(pid, c.signo);
        close(in);
        EXPECT_TRUE(seen) << "no temporary appeared";
        EXPECT_EQ(finish(pid), c.status) << c.signo;
        EXPECT_EQ(read_file(dir + "/output.stl"), "old\n") << c.signo;
        EXPECT_EQ(entries(dir), (std::vector<std::string>{"big.inp", "output.stl", "stdout.txt"})) << c.signo;
    }
}

TEST_F(CliWriting, PlantedLinkInStickyDirectoryIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    write("mesh.inp", small_sphere);
    write("private.txt", "private\n");
    const std::string box = dir + "/box";
    ASSERT_EQ(mkdir(box.c_str(), 0777), 0);
    ASSERT_EQ(chmod(box.c_str(), 01777), 0);
    const std::string link = box + "/out.stl";
    ASSERT_EQ(symlink((dir + "/private.txt").c_str(), link.c_str()), 0);

    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    runresult r = run_program(QORCU_FRACLS_EXE, "mesh.inp box/out.stl");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inputmain error: could not write box/out.stl: refusing to follow a symlink owned by another "
                     "user in a sticky world-writable directory\n");
    EXPECT_EQ(read_file(dir + "/private.txt"), "private\n");
    EXPECT_EQ(entries(box), std::vector<std::string>{"out.stl"});
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"box", "mesh.inp", "private.txt"}));

    // Our own link there is followed, and stays a link.
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    r = run_program(QORCU_FRACLS_EXE, "mesh.inp box/out.stl");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir + "/private.txt").rfind("solid levelset\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
