// The interrupt handlers, in a child process each: the live temporary is
// removed and the status is 128 + the signal, whatever stage the output file
// is at; a signal that arrives while a step holds it waits for the step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/interrupt.hpp"
#include "mesh_io/output_file.hpp"

namespace fs = std::filesystem;
using qorcuda::fractallevelset::install_interrupt_handlers;
using qorcuda::fractallevelset::interrupt_hold;
using qorcuda::fractallevelset::outputfile;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    return names;
}

class Interrupt : public testing::Test {
protected:
    // The child that runs a death test starts the test over in a new
    // process: it finds the directory through the first process's pid.
    void SetUp() override
    {
        const char* root = getenv("QORCU_INTERRUPT_TEST_PID");
        if (root == nullptr) setenv("QORCU_INTERRUPT_TEST_PID", std::to_string(getpid()).c_str(), 1);
        root = getenv("QORCU_INTERRUPT_TEST_PID");
        dir = fs::path(testing::TempDir()) /
              (std::string("sig_") + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + root);
        fs::create_directories(dir);
        target = dir / "out.stl";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    fs::path target;
};

enum stage { before_open, written, committed };

} // namespace

TEST_F(Interrupt, RemovesTheTemporaryAndExitsWithTheSignal)
{
    struct signal_case {
        int signo;
        int status;
    };
    for (signal_case s : {signal_case{SIGINT, 130}, signal_case{SIGTERM, 143}, signal_case{SIGHUP, 129}}) {
        for (stage at : {before_open, written, committed}) {
            std::ofstream(target) << "old";
            EXPECT_EXIT(
                {
                    install_interrupt_handlers();
                    outputfile out;
                    if (at != before_open) {
                        if (!out.open(target.c_str()) || !out.write("new", 3)) std::exit(1);
                        if (at == committed && !out.commit()) std::exit(1);
                    }
                    raise(s.signo);
                    std::exit(2);
                },
                testing::ExitedWithCode(s.status), "")
                << s.signo << " at stage " << at;
            EXPECT_EQ(entries(dir), std::vector<std::string>{"out.stl"}) << s.signo << " at stage " << at;
            EXPECT_EQ(read_file(target), at == committed ? "new" : "old") << s.signo << " at stage " << at;
        }
    }
}

TEST_F(Interrupt, WaitsForAHeldStep)
{
    const fs::path marker = dir / "marker";
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            {
                interrupt_hold hold;
                raise(SIGTERM);
                std::ofstream(marker) << "step finished";
            }
            std::exit(2);
        },
        testing::ExitedWithCode(143), "");
    EXPECT_EQ(read_file(marker), "step finished");
}

// An ignored signal (nohup, background jobs) stays ignored.
TEST_F(Interrupt, KeepsIgnoredSignalsIgnored)
{
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            install_interrupt_handlers();
            raise(SIGHUP);
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
}
