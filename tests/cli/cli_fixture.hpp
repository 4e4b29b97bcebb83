// Running the built executables as a user does: each test gets a fresh
// working directory, so files a run writes (or should not write) show.
#ifndef QORCU_TESTS_CLI_FIXTURE_HPP
#define QORCU_TESTS_CLI_FIXTURE_HPP

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The line a run starts its standard output with.
const char program_banner[] = "QOR Cuda Fractal Levelset Tests.\n";

// The banner a run of these arguments (shell words) prints: none with
// --quiet, for --help and --version, and for a sweep in csv or json, whose
// standard output carries the results alone.
inline std::string banner_for(const std::string& args)
{
    const std::string words = " " + args + " ";
    for (const char* w : {" -q ", " --quiet ", " -h ", " --help ", " --version ", " --sweep-format csv ",
                          " --sweep-format json "}) {
        if (words.find(w) != std::string::npos) return "";
    }
    return program_banner;
}

struct runresult {
    std::string out;
    int status;  // exit status, or -1 when the program did not exit normally
    std::string err;
};

class cli_fixture : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = testing::TempDir() + "qorcli_" + info->test_suite_name() + "_" + info->name() + "_" +
              std::to_string(getpid());
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs exe in dir with the given arguments (shell words); standard output
    // and standard error are kept apart.
    runresult run_program(const std::string& exe, const std::string& args)
    {
        const std::string errfile = dir + "/stderr.txt";
        const std::string cmd = "cd '" + dir + "' && '" + exe + "' " + args + " 2>'" + errfile + "'";
        runresult r{"", -1, ""};
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = read_file(errfile);
        std::remove(errfile.c_str());
        return r;
    }

    static long file_size(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
    }

    void write(const std::string& name, const std::string& text)
    {
        FILE* fp = std::fopen((dir + "/" + name).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
    }

    static std::string read_file(const std::string& path)
    {
        std::string text;
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (fp == nullptr) return text;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
        std::fclose(fp);
        return text;
    }
};

#endif
