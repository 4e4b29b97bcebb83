// The simplification through the program: its options' bad values and
// where they cannot act, one line each; the summary's counts; a budget in
// triangles met within a few percent; the same bytes whatever the threads;
// the piece options after it.
#include <cstdio>
#include <cstring>
#include <string>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/mesh_read_back.hpp"
#include "cli/cli_fixture.hpp"

namespace {

class CliSimplify : public cli_fixture {
protected:
    runresult run(const std::string& args) { return run_program(QORCU_FRACLS_EXE, args); }
};

const char sphere64[] = "Nx = 64\nNy = 64\nNz = 64\nfractaliter = 0\nthreshold = 1.0\n";
// The standard bulb: one body and many small pieces.
const char bulb64[] = "Nx = 64\nNy = 64\nNz = 64\nfractaliter = 64\nthreshold = 2.0\n";

long long number_after(const std::string& s, const std::string& marker)
{
    const size_t at = s.find(marker);
    if (at == std::string::npos) return -1;
    return std::atoll(s.c_str() + at + marker.size());
}

} // namespace

TEST_F(CliSimplify, BadValuesAndMisplacedOptionsGiveOneLine)
{
    write("p.inp", sphere64);
    write("count.inp", std::string(sphere64) + "operatingmode = 2\n");
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"p.inp --simplify 0", "qorcufracls error: --simplify: 0 is not a fraction of the triangles (a number greater than 0, at most 1)\n"},
        {"p.inp --simplify 2", "qorcufracls error: --simplify: 2 is not a fraction of the triangles (a number greater than 0, at most 1)\n"},
        {"p.inp --simplify x", "qorcufracls error: --simplify: x is not a fraction of the triangles (a number greater than 0, at most 1)\n"},
        {"p.inp --triangles 0", "qorcufracls error: --triangles: 0 is not a number of triangles (a whole number, 1 or more)\n"},
        {"p.inp --triangles 1.5", "qorcufracls error: --triangles: 1.5 is not a number of triangles (a whole number, 1 or more)\n"},
        {"p.inp --max-error -1", "qorcufracls error: --max-error: -1 is not a distance in cell sizes (a number greater than 0)\n"},
        {"p.inp --max-error 0", "qorcufracls error: --max-error: 0 is not a distance in cell sizes (a number greater than 0)\n"},
        {"p.inp --simplify 0.1 --triangles 100", "qorcufracls error: --simplify excludes --triangles\n"},
        {"count.inp --simplify 0.5",
         "inputmain error: --simplify shapes the mesh file of operatingmode 1; operatingmode 2 writes none\n"},
        {"p.inp --format none --triangles 10", "inputmain error: --triangles shapes the mesh file; --format none writes none\n"},
        {"p.inp --sweep 8,12 --simplify 0.5", "qorcufracls error: --sweep excludes --simplify\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const runresult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, std::strlen(c.line)), c.line) << r.err;
        EXPECT_EQ(r.err.find("done:"), std::string::npos);
        EXPECT_EQ(file_size(dir + "/output.stl"), -1);
    }
}

// --triangles counts first and keeps about N (within 5 %), the summary
// naming the full count it came from; --simplify the same share.
TEST_F(CliSimplify, TheBudgetIsMetAndReported)
{
    write("p.inp", sphere64);
    const runresult full = run("p.inp full.ply");
    ASSERT_EQ(full.status, 0) << full.err;
    const long long all = number_after(full.err, "done: ");
    for (const char* args : {"p.inp t.ply --triangles 20000", "p.inp t.stl --triangles 20000", "p.inp t.obj --simplify 0.1045"}) {
        SCOPED_TRACE(args);
        const runresult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const long long kept = number_after(r.err, "done: ");
        EXPECT_NEAR(double(kept), 20000.0, 1000.0) << r.err;
        EXPECT_EQ(number_after(r.err, "(simplified from "), all) << r.err;
        EXPECT_NE(r.err.find(" cell sizes, "), std::string::npos) << r.err;
    }
    EXPECT_EQ(number_after(read_file(dir + "/t.ply"), "\nelement face "), number_after(run("p.inp t.ply --triangles 20000").err, "done: "));
}

// One thread, three or six: the same file, byte for byte (the tiles a
// round is cut into, simplified side by side, and the order their breaks
// are repaired in come from the mesh alone); at 128 cells a side the mesh
// takes two rounds, so the seam and both placings of the lattice are in
// it.
TEST_F(CliSimplify, ThreadsDoNotChangeTheFile)
{
    write("p.inp", sphere64);
    const struct {
        const char* ext;
        const char* grid;
    } cases[] = {{"stl", ""}, {"ply", " --set Nx=128 --set Ny=128 --set Nz=128"}};
    for (const auto& c : cases) {
        const std::string ext = c.ext;
        SCOPED_TRACE(ext + c.grid);
        const runresult one = run("p.inp one." + ext + " -j 1 --simplify 0.1" + c.grid);
        const runresult three = run("p.inp three." + ext + " -j 3 --simplify 0.1" + c.grid);
        const runresult six = run("p.inp six." + ext + " -j 6 --simplify 0.1" + c.grid);
        ASSERT_EQ(one.status, 0) << one.err;
        ASSERT_EQ(three.status, 0) << three.err;
        ASSERT_EQ(six.status, 0) << six.err;
        const std::string a = read_file(dir + "/one." + ext), b = read_file(dir + "/six." + ext);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == read_file(dir + "/three." + ext));
        EXPECT_TRUE(a == b);
    }
}

// --largest and --min-piece choose among the simplified pieces: the file
// holds what the summary says, the pieces the rule keeps (one for
// --largest 1, none below the minimum), each closed, every edge in two
// faces once each way; the summary counts the small pieces the
// simplification removed and the pieces the filter dropped.
TEST_F(CliSimplify, PieceOptionsChooseAmongTheSimplifiedPieces)
{
    write("b.inp", bulb64);
    const struct {
        const char* args;
        const char* file;
        qorcuda::fractallevelset::mesh_format format;
        int64_t largest, min_piece;
    } cases[] = {
        {"b.inp l.ply --largest 1 --simplify 0.1", "l.ply", qorcuda::fractallevelset::mesh_format::ply, 1, 0},
        {"b.inp l.obj --largest 1 --triangles 20000", "l.obj", qorcuda::fractallevelset::mesh_format::obj, 1, 0},
        {"b.inp m.ply --min-piece 100 --simplify 0.1", "m.ply", qorcuda::fractallevelset::mesh_format::ply, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const runresult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(number_after(r.err, " cell sizes, "), -1) << r.err;
        EXPECT_NE(r.err.find(" small pieces removed)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(") dropped, "), std::string::npos) << r.err;
        const meshfile::read_mesh m = meshfile::read_back(c.format, dir + "/" + c.file);
        ASSERT_TRUE(m.ok) << m.why;
        const int64_t nf = int64_t(m.faces.size() / 3);
        EXPECT_EQ(number_after(r.err, "done: "), nf) << r.err;

        std::map<std::pair<int64_t, int64_t>, int> edges;
        for (size_t f = 0; f < m.faces.size(); f += 3)
            for (int k = 0; k < 3; ++k) edges[{m.faces[f + k], m.faces[f + (k + 1) % 3]}] += 1;
        int64_t unpaired = 0;
        for (const auto& e : edges)
            if (e.second != 1 || edges.count({e.first.second, e.first.first}) != 1) ++unpaired;
        EXPECT_EQ(unpaired, 0);

        std::vector<int64_t> parent(m.vertices.size() / 3);
        for (size_t v = 0; v < parent.size(); ++v) parent[v] = int64_t(v);
        auto find = [&](int64_t v) {
            while (parent[size_t(v)] != v) v = parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
            return v;
        };
        for (size_t f = 0; f < m.faces.size(); f += 3)
            for (int k = 1; k < 3; ++k) parent[size_t(find(m.faces[f + k]))] = find(m.faces[f]);
        std::map<int64_t, int64_t> faces_of;
        for (size_t f = 0; f < m.faces.size(); f += 3) ++faces_of[find(m.faces[f])];
        if (c.largest > 0) {
            EXPECT_EQ(int64_t(faces_of.size()), c.largest);
        }
        for (const auto& p : faces_of) EXPECT_GE(p.second, c.min_piece);
    }
}
