// The executable as a user runs it: banner, usage line, messages on
// standard output only, exit status, and nothing written on failure. Each
// run happens in a fresh working directory so stray output files show.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct runresult {
    std::string out;
    int status;  // exit status, or -1 when the program did not exit normally
};

class Cli : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        dir = testing::TempDir() + "qorcli_" + info->name() + "_" + std::to_string(getpid());
        ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs the program in dir with the given arguments; standard error is
    // kept apart so that anything written there fails the comparison.
    runresult run(const std::string& args)
    {
        std::string errfile = dir + "/stderr.txt";
        std::string cmd = "cd '" + dir + "' && '" QORCU_FRACLS_EXE "' " + args + " 2>'" + errfile + "'";
        runresult r{"", -1};
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        EXPECT_EQ(file_size(errfile), 0) << "standard error is not used";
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

    // Did the run leave an STL file behind (default or named path)?
    bool has_stl() { return file_size(dir + "/output.stl") >= 0 || file_size(dir + "/out.stl") >= 0; }
};

const char banner[] = "QOR Cuda Fractal Levelset Tests.\n";

TEST_F(Cli, NoArgumentsPrintsUsageAndFails)
{
    runresult r = run("");
    EXPECT_EQ(r.out, std::string(banner) + "useage: (execname) [inputfile.inp] [optional outputfile.stl]\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, MissingParameterFileFailsWithoutOutput)
{
    runresult r = run("missing.inp out.stl");
    EXPECT_EQ(r.out, std::string(banner) +
                         "readtextfile: could not open missing.inp for reading.\n"
                         "parse_input error: could not open missing.inp for reading.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, InvalidIntSettingFails)
{
    write("bad.inp", "verbosity = 1\nNx = abc\n");
    runresult r = run("bad.inp");
    // Refused before the record would be printed.
    EXPECT_EQ(r.out, std::string(banner) + "parse_input error: Nx = abc is not an integer\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has_stl());
}

TEST_F(Cli, QuietRunPrintsOnlyTheBanner)
{
    write("quiet.inp", "# nothing but a comment\noperatingmode = 7\n");
    runresult r = run("quiet.inp extra arguments are ignored");
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, ShippedExamplePrintsTheRecord)
{
    runresult r = run("'" QORCU_SOURCE_DIR "/examples/bulb.inp' bulb.stl");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.compare(0, sizeof(banner) - 1, banner), 0) << r.out;
    EXPECT_NE(r.out.find("inputpars:\n\t operatingmode = 1 \n\t verbosity = 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t Nx = 100\n\t Ny = 100\n\t Nz = 100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t exponent = 8.000\n"), std::string::npos) << r.out;
}

} // namespace
