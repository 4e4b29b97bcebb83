// The triangle bag's STL writer: exact file text, the replace-whole-or-not-at-
// all file handling, the number formatter against the C library's "%1.6g",
// and threaded output against a straightforward printf-based writer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace fs = std::filesystem;
using qorcuda::cuvec3f;
using qorcuda::fractallevelset::bagoftriangles;
using qorcuda::fractallevelset::format_float_g6;
using qorcuda::fractallevelset::stl_floatchars_max;
using qorcuda::fractallevelset::triangle;

namespace {

std::string printf_g6(float v)
{
    char buf[64];
    int n = snprintf(buf, sizeof buf, "%1.6g", double(v));
    return std::string(buf, size_t(n));
}

std::string fast_g6(float v)
{
    char buf[stl_floatchars_max + 8];
    memset(buf, 'X', sizeof buf);
    int n = format_float_g6(buf, v);
    EXPECT_LE(n, stl_floatchars_max);
    return std::string(buf, size_t(n));
}

float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

void fill_bag(bagoftriangles& bag, const std::vector<float>& v)
{
    bag.tris.resize(int(v.size()));
    for (size_t i = 0; i < v.size(); ++i) bag.tris.data[i] = v[i];
}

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

// The writer as the file format describes it, one printf per line.
std::string reference_stl(const std::vector<float>& d)
{
    std::string s = "solid levelset\n";
    char line[256];
    for (size_t i = 0; i + 9 <= d.size(); i += 9) {
        const float* t = &d[i];
        cuvec3f n = triangle(cuvec3f(t[0], t[1], t[2]), cuvec3f(t[3], t[4], t[5]), cuvec3f(t[6], t[7], t[8])).normal();
        snprintf(line, sizeof line, "facet normal %1.6g %1.6g %1.6g\n", double(n.x), double(n.y), double(n.z));
        s += line;
        s += "\touter loop\n";
        for (int v = 0; v < 3; ++v) {
            snprintf(line, sizeof line, "\t\tvertex %1.6g %1.6g %1.6g\n", double(t[3 * v]), double(t[3 * v + 1]),
                     double(t[3 * v + 2]));
            s += line;
        }
        s += "\tendloop\n";
        s += "endfacet\n";
    }
    s += "endsolid levelset\n";
    return s;
}

// Mostly mesh-like coordinates, some degenerate triangles and a sprinkling
// of arbitrary bit patterns (NaN, infinities, subnormals, huge values).
std::vector<float> random_mesh(size_t ntris, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    std::vector<float> d(9 * ntris);
    for (size_t i = 0; i < d.size(); ++i) d[i] = coord(rng);
    for (size_t t = 0; t < ntris; t += 7) {
        for (int k = 0; k < 3; ++k) d[9 * t + 3 + k] = d[9 * t + k];  // repeated vertex
    }
    for (size_t t = 3; t < ntris; t += 11) d[9 * t + rng() % 9] = from_bits(uint32_t(rng()));
    return d;
}

class StlFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::path(testing::TempDir()) / "stlXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
};

} // namespace

// ---------------------------------------------------------------------------
// Number formatting

TEST(FormatFloatG6, MatchesPrintfOnAwkwardValues)
{
    const float values[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 10.0f, 0.1f, 1.0f / 3.0f, -2.0f / 3.0f, 3.14159265f,
        1e-07f, 1e-5f, 1e-4f, 0.0001f, 0.00009999995f, 0.000099999f, 0.001f,
        // values that round up to a new digit count or across the fixed/exponent switch
        9.999995f, 9.9999949f, 9.99999f, 99999.95f, 999999.5f, 999999.4f, 999999.0f, 1000000.0f, 100000.0f,
        999999.94f, 0.99999994f, 9.9999996e-05f, 9.999999e+37f,
        // exact ties: round half to even
        123456.5f, 123457.5f, 1000005.0f, 1000015.0f, 0.5f + 0x1p-20f, 8388608.5f, 16777215.0f, 16777216.0f,
        // limits, subnormals
        FLT_MIN, -FLT_MIN, FLT_MAX, -FLT_MAX, FLT_EPSILON, std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(), 1e-40f, 1.17549421e-38f, 1e-45f, 3e38f, 1e38f, 1e30f, 1e-30f,
        // non-finite
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::signaling_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    for (float v : values) {
        uint32_t bits;
        memcpy(&bits, &v, sizeof bits);
        EXPECT_EQ(fast_g6(v), printf_g6(v)) << "bits 0x" << std::hex << bits;
    }
}

TEST(FormatFloatG6, KnownTexts)
{
    EXPECT_EQ(fast_g6(-0.0f), "-0");
    EXPECT_EQ(fast_g6(1e-07f), "1e-07");
    EXPECT_EQ(fast_g6(999999.5f), "1e+06");
    EXPECT_EQ(fast_g6(0.0001f), "0.0001");
    EXPECT_EQ(fast_g6(1e-5f), "1e-05");
    EXPECT_EQ(fast_g6(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(fast_g6(123456.5f), "123456");
}

// Every binary exponent with assorted mantissas, the neighbourhood of every
// power of ten and of every point where six digits round to seven, then
// random bit patterns.
TEST(FormatFloatG6, MatchesPrintfOnSweeps)
{
    std::mt19937 rng(12345);
    int mismatches = 0;
    auto check = [&](float v) {
        if (fast_g6(v) != printf_g6(v) && ++mismatches <= 10) ADD_FAILURE() << printf_g6(v) << " got " << fast_g6(v);
    };
    const uint32_t mantissas[] = {0u, 1u, 2u, 3u, 0x400000u, 0x7ffffeu, 0x7fffffu};
    for (uint32_t e = 0; e < 256; ++e) {
        for (uint32_t sign = 0; sign < 2; ++sign) {
            for (uint32_t m : mantissas) check(from_bits(sign << 31 | e << 23 | m));
            for (int k = 0; k < 64; ++k) check(from_bits(sign << 31 | e << 23 | (uint32_t(rng()) & 0x7fffffu)));
        }
    }
    for (int k = -46; k <= 39; ++k) {
        for (const char* mant : {"1", "9.999995", "9.999985", "5"}) {
            std::string text = std::string(mant) + "e" + std::to_string(k);
            float c = strtof(text.c_str(), nullptr);
            if (std::isinf(c)) continue;
            for (int step = 0; step < 5; ++step) c = std::nextafter(c, 0.0f);
            for (int step = 0; step < 10; ++step, c = std::nextafter(c, std::numeric_limits<float>::infinity())) check(c);
        }
    }
    for (int k = 0; k < 2000000; ++k) check(from_bits(uint32_t(rng())));
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// File text

TEST_F(StlFile, OneTriangleIsExactlyNineLines)
{
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const fs::path out = dir / "one.stl";
    ASSERT_EQ(bag.save_stl(out.c_str()), 1);
    EXPECT_EQ(read_file(out),
              "solid levelset\n"
              "facet normal 0 0 1\n"
              "\touter loop\n"
              "\t\tvertex 0 0 0\n"
              "\t\tvertex 1 0 0\n"
              "\t\tvertex 0 1 0\n"
              "\tendloop\n"
              "endfacet\n"
              "endsolid levelset\n");
}

TEST_F(StlFile, LengthsNotAMultipleOfNine)
{
    const std::vector<float> seventeen = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 5, 5, 5, 5, 5};
    struct length_case {
        int length;
        size_t facets;
    };
    for (length_case c : {length_case{0, 0}, length_case{8, 0}, length_case{9, 1}, length_case{17, 1}}) {
        bagoftriangles bag;
        fill_bag(bag, std::vector<float>(seventeen.begin(), seventeen.begin() + c.length));
        const fs::path out = dir / ("len" + std::to_string(c.length) + ".stl");
        ASSERT_EQ(bag.save_stl(out.c_str()), 1) << c.length;
        const std::vector<float> whole(seventeen.begin(), seventeen.begin() + 9 * c.facets);
        EXPECT_EQ(read_file(out), reference_stl(whole)) << c.length;
    }
}

TEST_F(StlFile, SignedZeroTinyValuesAndDegenerateNormal)
{
    bagoftriangles bag;
    // Non-degenerate with a (0.5, -0, 1e-7) vertex, then a zero-area triangle.
    fill_bag(bag, {0.5f, -0.0f, 1e-7f, 1.5f, 0, 0, 0.5f, 1, 0, 1, 2, 3, 1, 2, 3, 2, 4, 6});
    const fs::path out = dir / "odd.stl";
    ASSERT_EQ(bag.save_stl(out.c_str()), 1);
    const std::string text = read_file(out);
    EXPECT_NE(text.find("\t\tvertex 0.5 -0 1e-07\n"), std::string::npos) << text;
    EXPECT_NE(text.find("facet normal 0 0 0\n\touter loop\n\t\tvertex 1 2 3\n"), std::string::npos) << text;
}

// Sizes below, at and past the writer's chunks, on several thread counts,
// including more threads than chunks: always the bytes of the one-printf-
// per-line writer.
TEST_F(StlFile, ThreadedOutputMatchesPrintfWriter)
{
    for (size_t ntris : {size_t(1), size_t(4095), size_t(4097), size_t(30001)}) {
        const std::vector<float> d = random_mesh(ntris, uint32_t(ntris));
        const std::string expected = reference_stl(d);
        bagoftriangles bag;
        fill_bag(bag, d);
        for (int nthreads : {1, 2, 3, 8, 0}) {
            const fs::path out = dir / "mesh.stl";
            ASSERT_EQ(bag.save_stl(out.c_str(), nthreads), 1);
            EXPECT_TRUE(read_file(out) == expected) << ntris << " triangles, " << nthreads << " threads";
        }
    }
}

// ---------------------------------------------------------------------------
// File handling

TEST_F(StlFile, ReplacesExistingFileWholeAndLeavesNoTemporary)
{
    const fs::path out = dir / "old.stl";
    write_file(out, std::string(100000, 'x'));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    ASSERT_EQ(bag.save_stl(out.c_str()), 1);
    EXPECT_EQ(read_file(out), reference_stl({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(entries(), std::vector<std::string>{"old.stl"});
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StlFile, WritesThroughSymlinkAndKeepsIt)
{
    const fs::path real = dir / "real.stl";
    const fs::path link = dir / "link.stl";
    write_file(real, "old");
    fs::create_symlink(real.filename(), link);
    bagoftriangles bag;
    ASSERT_EQ(bag.save_stl(link.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "solid levelset\nendsolid levelset\n");
}

TEST_F(StlFile, UnopenablePathsFailAndCreateNothing)
{
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    fs::create_directory(dir / "adir");
    const std::string missing = (dir / "missing" / "out.stl").string();
    const std::string isdir = (dir / "adir").string();
    const std::string trailing = (dir / "adir").string() + "/";
    for (const std::string& p : {missing, isdir, trailing, std::string()}) {
        EXPECT_EQ(bag.save_stl(p.c_str()), -1) << p;
    }
    EXPECT_EQ(bag.save_stl(nullptr), -1);
    EXPECT_EQ(entries(), std::vector<std::string>{"adir"});
    EXPECT_TRUE(fs::is_empty(dir / "adir"));
}

// A write that fails part way (here the file-size limit standing in for a
// full disk) is reported, and the file that was there stays as it was.
TEST_F(StlFile, WriteErrorKeepsExistingFile)
{
    const fs::path out = dir / "keep.stl";
    write_file(out, "previous contents\n");
    bagoftriangles bag;
    fill_bag(bag, random_mesh(20000, 7));  // a few megabytes of text

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 256 * 1024;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int serial = bag.save_stl(out.c_str(), 1);
    const int threaded = bag.save_stl(out.c_str(), 4);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(serial, -1);
    EXPECT_EQ(threaded, -1);
    EXPECT_EQ(read_file(out), "previous contents\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.stl"});
}

TEST(StlDevice, WritesDevicesInPlaceAndReportsTheirErrors)
{
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    if (access("/dev/null", W_OK) != 0 || access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/null or /dev/full";
    EXPECT_EQ(bag.save_stl("/dev/null"), 1);
    EXPECT_EQ(bag.save_stl("/dev/full"), -1);
}
