// The random-number self-tests: their printed sequences and statistics,
// and the array files of the timed fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "qorcurandom1.hpp"
#include "qorcurandom_tests1.hpp"

namespace qr = qorcuda::random;

namespace {

// Both self-tests are run as a whole and judged by what they leave behind: captured standard
// output, and for the second one binary array files. lines_of splits the output so that the tests
// can address lines by fixed position, and the fixture restores the global random state around
// each test. ScratchDir has to exist before the second self-test is called, because that one
// writes to paths relative to the working directory, which ScratchDir changes for the whole
// process.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The arguments are passed in a fixed order, so fmt must hold an integer conversion followed by a
// floating-point one. Output beyond 63 characters is cut off.
std::string format(const char* fmt, int i, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, i, v);
    return buf;
}

class RandSelfTests : public testing::Test {
protected:
    void SetUp() override { saved_ = qr::global_randstate; }
    // gtest runs this even when an ASSERT leaves the test body early, so the saved state still
    // comes back.
    void TearDown() override { qr::global_randstate = saved_; }
    qr::xs64ss_state saved_;
};

TEST_F(RandSelfTests, BasicTestPrintsSeededSequencesAndNormalStatistics)
{
    testing::internal::CaptureStdout();
    qr::qorcurand_tests1();
    const std::vector<std::string> L = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(L.size(), 50u);
    EXPECT_EQ(L[0], "Random number generator basic function test:");
    EXPECT_EQ(L[1], "from seed 1...");
    EXPECT_EQ(L[2], "randui32[0] = 3308818989");
    EXPECT_EQ(L[3], "randui32[1] = 2919225448");
    EXPECT_EQ(L[4], "randui32[2] = 1885241192");
    EXPECT_EQ(L[12], "from seed 1...");
    EXPECT_EQ(L[23], "from seed 0...");
    qr::xs64ss_state one(1u), zero(0u);
    // Each call steps its state, so the draws must happen in the order in which the lines were
    // printed.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(L[13 + i], format("randf[%d] = %1.3f", i, qr::randf(&one)));
        EXPECT_EQ(L[24 + i], format("randf[%d] = %1.3f", i, qr::rand(&zero)));
    }

    const char* labels[] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    for (int block : {34, 42}) {
        EXPECT_EQ(L[block], "from seed 2...");
        EXPECT_EQ(L[block + 1], block == 34 ? "Statistics for randnf() N=100000" : "Statistics for randn() N=100000");
        double v[6];
        for (int k = 0; k < 6; ++k) {
            const std::string prefix = std::string("\t") + labels[k] + ": ";
            // Searching from position 0 only tests whether the line starts with the prefix. It
            // must hold before the next line skips prefix.size() characters.
            ASSERT_EQ(L[block + 2 + k].rfind(prefix, 0), 0u) << L[block + 2 + k];
            v[k] = std::atof(L[block + 2 + k].c_str() + prefix.size());
        }
        EXPECT_LT(v[0], -3.5);
        EXPECT_GT(v[1], 3.5);
        // For 100000 samples the standard error of the mean is about 0.003, so 0.02 leaves roughly
        // six times that.
        EXPECT_NEAR(v[2], 0.0, 0.02);
        EXPECT_NEAR(v[3], 1.0, 0.02);
        EXPECT_GE(v[4], 0.0);
        EXPECT_LT(v[4], 0.001);
        EXPECT_GT(v[5], 5.0);
    }
    // The double statistics print six significant digits.
    EXPECT_GT(L[42 + 5].size(), L[34 + 5].size());
}

// A scratch tree root/{work, test_scripts?}, the process working in work.
class ScratchDir {
public:
    explicit ScratchDir(bool with_scripts)
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qorcurand_selftest_XXXXXX";
        root_ = mkdtemp(tmpl);
        EXPECT_EQ(mkdir((root_ + "/work").c_str(), 0755), 0);
        if (with_scripts) {
            EXPECT_EQ(mkdir((root_ + "/test_scripts").c_str(), 0755), 0);
        }
        // With a null buffer getcwd allocates the result, which the destructor releases with free.
        // It must run before chdir to record the directory to return to.
        old_ = getcwd(nullptr, 0);
        EXPECT_EQ(chdir((root_ + "/work").c_str()), 0);
    }
    // The process leaves the tree first, then the files go before their directories, because rmdir
    // removes only empty ones. Without test_scripts the calls for it simply fail, and their
    // results are ignored.
    ~ScratchDir()
    {
        if (chdir(old_) != 0) ADD_FAILURE() << "could not return to " << old_;
        free(old_);
        for (const char* f : {"randf_array.bin", "randf_array2.bin", "randint_array.bin", "randint_array2.bin"})
            remove((root_ + "/test_scripts/" + f).c_str());
        rmdir((root_ + "/test_scripts").c_str());
        rmdir((root_ + "/work").c_str());
        rmdir(root_.c_str());
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    char* old_ = nullptr;
};

// Reads three 32-bit header values, then exactly 4096 * 4096 elements, and expects the file to end
// there. A missing file is recorded as a failure and gives an empty vector, with header left as it
// was.
template <typename T>
std::vector<T> read_square(const std::string& path, std::vector<int32_t>* header)
{
    std::vector<T> data;
    FILE* fp = fopen(path.c_str(), "rb");
    if (fp == nullptr) {
        ADD_FAILURE() << "missing " << path;
        return data;
    }
    // Gives fread room for three values and clears those of the file read before.
    header->assign(3, 0);
    EXPECT_EQ(fread(header->data(), 4, 3, fp), 3u);
    data.resize(4096 * 4096);
    EXPECT_EQ(fread(data.data(), sizeof(T), data.size(), fp), data.size());
    EXPECT_EQ(fgetc(fp), EOF) << path << " is longer than its array";
    fclose(fp);
    return data;
}

TEST_F(RandSelfTests, FillTestWritesFourSquareArrays)
{
    ScratchDir dir(true);
    testing::internal::CaptureStdout();
    qr::qorcurand_tests2();
    const std::vector<std::string> L = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(L.size(), 4u);
    const char* names[] = {"hbuff_randf", "dbuff_randf", "hbuff_randint", "dbuff_randint"};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(L[k].rfind(std::string(names[k]) + " execution time: ", 0), 0u) << L[k];

    // The extents here must agree with the element count that read_square expects after the
    // header.
    const std::vector<int32_t> square = {2, 4096, 4096};
    std::vector<int32_t> header;
    for (const char* f : {"randf_array.bin", "randf_array2.bin"}) {
        std::vector<float> v = read_square<float>(dir.root() + "/test_scripts/" + f, &header);
        EXPECT_EQ(header, square) << f;
        size_t outside = 0;
        // The sum reaches about 8 million over 16777216 elements, where a float total would lose
        // much of each addend.
        double sum = 0;
        for (float x : v) {
            // Written as a negated range test so that a NaN counts as outside too.
            outside += !(x >= 0.0f && x <= 1.0f);
            sum += x;
        }
        EXPECT_EQ(outside, 0u) << f;
        EXPECT_NEAR(sum / v.size(), 0.5, 0.001) << f;
    }
    for (const char* f : {"randint_array.bin", "randint_array2.bin"}) {
        std::vector<int> v = read_square<int>(dir.root() + "/test_scripts/" + f, &header);
        EXPECT_EQ(header, square) << f;
        size_t outside = 0;
        for (int x : v) outside += x < 0 || x > 9;
        EXPECT_EQ(outside, 0u) << f;
    }
}

TEST_F(RandSelfTests, FillTestWithoutItsDirectoryReportsEachFileAndWritesNothing)
{
    // The work directory exists but its sibling test_scripts does not, so opening each output file
    // fails.
    ScratchDir dir(false);
    testing::internal::CaptureStdout();
    qr::qorcurand_tests2();
    // Matching the entire output also shows that no execution time is printed for a fill whose
    // file could not be written.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "qorcurand_tests2_1 error: could not write ../test_scripts/randf_array.bin\n"
              "qorcurand_tests2_1 error: could not write ../test_scripts/randf_array2.bin\n"
              "qorcurand_tests2_1 error: could not write ../test_scripts/randint_array.bin\n"
              "qorcurand_tests2_1 error: could not write ../test_scripts/randint_array2.bin\n");
    struct stat st;
    // stat must fail, which shows that the self-test did not create the directory on its own.
    EXPECT_NE(stat((dir.root() + "/test_scripts").c_str(), &st), 0);
}

} // namespace
