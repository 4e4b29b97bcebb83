// The triangle bag's STL writer: exact file text, threaded output against a
// straightforward printf-based writer, and failures reported with their
// reason while the file that was there stays as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorcufracls_bagoftriangles.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace fs = std::filesystem;
using qorcuda::cuvec3f;
using qorcuda::fractallevelset::bagoftriangles;
using qorcuda::fractallevelset::triangle;

namespace {

// Reinterprets the 32 bits as a float through memcpy, which avoids the undefined behaviour of a
// pointer cast. 0x7f800000, for example, becomes infinity.
float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

// Sizes the bag by floats, not triangles: nine floats make one triangle. The count need not be a
// multiple of nine, which the length test relies on.
void fill_bag(bagoftriangles& bag, const std::vector<float>& v)
{
    bag.tris.resize(int(v.size()));
    for (size_t i = 0; i < v.size(); ++i) bag.tris.data[i] = v[i];
}

// Binary mode keeps the comparison byte for byte. A file that cannot be opened reads as an empty
// string, which never equals a reference text, since that has at least its solid and endsolid
// lines.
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
    // Stops when fewer than nine floats remain, so an incomplete last triangle is dropped. With 17
    // floats, i = 0 passes (9 <= 17) and i = 9 does not (18 > 17), which gives one facet.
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
    // The fixed seed gives the same mesh on each run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    std::vector<float> d(9 * ntris);
    for (size_t i = 0; i < d.size(); ++i) d[i] = coord(rng);
    // Every seventh triangle gets its first vertex copied over its second, which leaves it with
    // zero area.
    for (size_t t = 0; t < ntris; t += 7) {
        for (int k = 0; k < 3; ++k) d[9 * t + 3 + k] = d[9 * t + k];  // repeated vertex
    }
    // Runs after the copying above, so a triangle can get both treatments: number 14 is a multiple
    // of 7 and also 3 + 11. One of its nine coordinates is then overwritten with random bits.
    for (size_t t = 3; t < ntris; t += 11) d[9 * t + rng() % 9] = from_bits(uint32_t(rng()));
    return d;
}

// Gives each test a fresh directory of its own, so a test can compare the complete listing and
// notice any stray file the writer left behind.
class StlFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string; afterwards it holds the real directory name.
        std::string tmpl = (fs::path(testing::TempDir()) / "stlXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Directory iteration has no specified order and the names are not sorted, so the result suits
    // comparison with a list of at most one name.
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
// File text

TEST_F(StlFile, OneTriangleIsExactlyNineLines)
{
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const fs::path out = dir / "one.stl";
    ASSERT_EQ(bag.save_stl(out.c_str()), 1);
    // Spelled out literally, so the format is checked independently of reference_stl. The edges
    // (1,0,0) and (0,1,0) have the cross product (0,0,1), the expected normal.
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
    // Covers an empty bag, one float short of a triangle, exactly one, and one float short of two.
    for (length_case c : {length_case{0, 0}, length_case{8, 0}, length_case{9, 1}, length_case{17, 1}}) {
        bagoftriangles bag;
        fill_bag(bag, std::vector<float>(seventeen.begin(), seventeen.begin() + c.length));
        const fs::path out = dir / ("len" + std::to_string(c.length) + ".stl");
        ASSERT_EQ(bag.save_stl(out.c_str()), 1) << c.length;
        const std::vector<float> whole(seventeen.begin(), seventeen.begin() + 9 * c.facets);
        EXPECT_EQ(read_file(out), reference_stl(whole)) << c.length;
    }
}

// The sign of negative zero must survive in the text. The second triangle repeats its first
// vertex, so one edge is zero and the normal must print as 0 0 0, not as NaN.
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
            // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of
            // two texts of up to 30001 facets.
            EXPECT_TRUE(read_file(out) == expected) << ntris << " triangles, " << nthreads << " threads";
        }
    }
}

// ---------------------------------------------------------------------------
// File handling

TEST_F(StlFile, ReplacesExistingFileWholeAndLeavesNoTemporary)
{
    const fs::path out = dir / "old.stl";
    // Much longer than the one-facet result, so any old bytes left past the new end would show in
    // the comparison.
    write_file(out, std::string(100000, 'x'));
    // A distinctive mode, checked again after saving: replacing the file must keep its
    // permissions.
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

// Each failure gives -1 and its reason, and creates nothing.
TEST_F(StlFile, FailuresGiveTheirReason)
{
    fs::create_directory(dir / "adir");
    struct failure_case {
        std::string path;
        int why;
    };
    const failure_case cases[] = {
        {(dir / "missing" / "out.stl").string(), ENOENT},
        {(dir / "adir").string(), EISDIR},
        {(dir / "adir").string() + "/", EISDIR},
        {"", ENOENT},
        {"/dev/full", ENOSPC},  // written in place, and the write fails
    };
    bagoftriangles bag;
    fill_bag(bag, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    for (const failure_case& c : cases) {
        if (c.path == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
        // Starts at 0, which no case expects, so a match proves that the call set the reason.
        int why = 0;
        EXPECT_EQ(bag.save_stl(c.path.c_str(), 0, &why), -1) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
    int why = 0;
    EXPECT_EQ(bag.save_stl(nullptr, 0, &why), -1);
    EXPECT_EQ(why, ENOENT);
    EXPECT_EQ(entries(), std::vector<std::string>{"adir"});
    EXPECT_TRUE(fs::is_empty(dir / "adir"));

    // Triangles counted but no buffer behind them.
    bagoftriangles broken;
    broken.tris.length = 9;
    EXPECT_EQ(broken.save_stl((dir / "b.stl").c_str(), 0, &why), -1);
    EXPECT_EQ(why, EINVAL);
    // Makes the bag consistent again, empty with no buffer, before it is destroyed.
    broken.tris.length = 0;
    EXPECT_EQ(entries(), std::vector<std::string>{"adir"});

    // The variable still holds EINVAL from the call before, so this also checks that success
    // resets the reason to 0.
    EXPECT_EQ(bag.save_stl((dir / "ok.stl").c_str(), 0, &why), 1);
    EXPECT_EQ(why, 0);
}

// A write that fails part way (here the file-size limit standing in for a
// full disk) is reported, and the file that was there stays as it was.
TEST_F(StlFile, WriteErrorKeepsExistingFile)
{
    const fs::path out = dir / "keep.stl";
    write_file(out, "previous contents\n");
    bagoftriangles bag;
    // The text must exceed the 256 KiB limit set below. The "outer loop" and "endfacet" lines
    // alone take 21 bytes per facet, or 420000 bytes for 20000 facets, against 262144.
    fill_bag(bag, random_mesh(20000, 7));  // a few megabytes of text

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 256 * 1024;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, the reason expected below.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int serial_why = 0;
    int threaded_why = 0;
    const int serial = bag.save_stl(out.c_str(), 1, &serial_why);
    const int threaded = bag.save_stl(out.c_str(), 4, &threaded_why);
    // The limit and the signal handler apply to the whole process, so both are put back before the
    // checks and before other tests write files.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(serial, -1);
    EXPECT_EQ(threaded, -1);
    EXPECT_EQ(serial_why, EFBIG);
    EXPECT_EQ(threaded_why, EFBIG);
    EXPECT_EQ(read_file(out), "previous contents\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.stl"});
}
