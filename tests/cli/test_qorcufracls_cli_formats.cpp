// The mesh file formats through the program: which format a run writes
// (--format over the outputformat key over the file's extension), that
// the formats carry the same mesh, and the options that shape the mesh
// file (--min-piece, --largest, --size): their bad values and what the
// summary line says they dropped.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

class CliFormats : public cli_fixture {
protected:
    runresult run(const std::string& args) { return run_program(QORCU_FRACLS_EXE, args); }
};

const char small_sphere[] = "Nx = 20\nNy = 20\nNz = 20\nfractaliter = 0\nthreshold = 1.0\n";

// What a mesh file is, from its first bytes.
std::string kind_of(const std::string& bytes)
{
    if (bytes.rfind("ply\n", 0) == 0) return "ply";
    if (bytes.rfind("solid levelset\n", 0) == 0) return "stl";
    if (bytes.rfind("# level set written by qorcufracls\n", 0) == 0) return "obj";
    if (bytes.rfind("PK\x03\x04", 0) == 0) return "3mf";
    if (bytes.size() >= 84) return "stlbinary";
    return "?";
}

struct choice_case {
    const char* name;
    std::string args;
    const char* file;  // the file the run writes, or null for none
    const char* kind;
};

void PrintTo(const choice_case& c, std::ostream* os) { *os << c.name; }

const choice_case choice_cases[] = {
    {"ExtensionPly", "p.inp o.ply", "o.ply", "ply"},
    {"ExtensionPlyAnyCase", "p.inp o.PlY", "o.PlY", "ply"},
    {"ExtensionStl", "p.inp o.stl", "o.stl", "stl"},
    {"OtherExtensionIsAsciiStl", "p.inp o.mesh", "o.mesh", "stl"},
    {"KeyWinsOverExtension", "p.inp o.ply -s outputformat=stl", "o.ply", "stl"},
    {"KeyBinaryStl", "p.inp o.stl -s outputformat=stlbinary", "o.stl", "stlbinary"},
    {"OptionWinsOverKey", "p.inp o.stl -s outputformat=ply --format stlbinary", "o.stl", "stlbinary"},
    {"OptionWinsOverExtension", "--format stl p.inp o.ply", "o.ply", "stl"},
    {"OptionPly", "--format ply p.inp", "output.stl", "ply"},
    {"NoneWinsOverKey", "--format none -s outputformat=ply p.inp o.ply", nullptr, ""},
    {"ExtensionObj", "p.inp o.obj", "o.obj", "obj"},
    {"Extension3mfAnyCase", "p.inp o.3MF", "o.3MF", "3mf"},
    {"KeyObj", "p.inp o.stl -s outputformat=obj", "o.stl", "obj"},
    {"Key3mfWinsOverExtension", "p.inp o.obj -s outputformat=3mf", "o.obj", "3mf"},
    {"Option3mf", "--format 3mf p.inp o.ply", "o.ply", "3mf"},
    {"OptionObj", "--format obj p.inp", "output.stl", "obj"},
};

class FormatChoice : public cli_fixture, public testing::WithParamInterface<choice_case> {};

TEST_P(FormatChoice, WritesTheChosenFormat)
{
    const choice_case& c = GetParam();
    write("p.inp", small_sphere);
    const runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"o.ply", "o.PlY", "o.stl", "o.mesh", "o.obj", "o.3MF", "output.stl"}) {
        if (c.file != nullptr && std::strcmp(f, c.file) == 0) {
            EXPECT_EQ(kind_of(read_file(dir + "/" + f)), c.kind);
        } else {
            EXPECT_EQ(file_size(dir + "/" + f), -1) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatChoice, testing::ValuesIn(choice_cases),
                         [](const testing::TestParamInfo<choice_case>& info) { return std::string(info.param.name); });

long count_of(const std::string& text, const std::string& what)
{
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The number after `key` in the text, -1 when it is not there.
long long number_after(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    long long n = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at + key.size(), "%lld", &n) != 1) return -1;
    return n;
}

// One mesh in the three formats: the binary STL holds as many facets as
// the ASCII file, the PLY as many faces less the collapsed triangles the
// run reports, and each run reports the same triangle count. The shipped PLY example writes a PLY under
// any file name.
TEST_F(CliFormats, ThreeFormatsHoldOneMesh)
{
    write("p.inp", std::string(small_sphere) + "verbosity = 1\n");
    const runresult ascii = run("p.inp a.stl");
    const runresult binary = run("p.inp b.stl --format stlbinary");
    const runresult ply = run("p.inp c.ply");
    for (const runresult* r : {&ascii, &binary, &ply}) ASSERT_EQ(r->status, 0) << r->err;

    const long facets = count_of(read_file(dir + "/a.stl"), "endfacet\n");
    ASSERT_GT(facets, 1000);
    const std::string bin = read_file(dir + "/b.stl");
    ASSERT_EQ(bin.size(), 84u + 50u * size_t(facets));
    uint32_t stored = 0;
    std::memcpy(&stored, bin.data() + 80, 4);
    EXPECT_EQ(long(stored), facets);
    EXPECT_NE(bin.compare(0, 5, "solid"), 0) << "a binary header must not look like ASCII";

    const long long dropped = number_after(ply.out, "ply: ");
    ASSERT_GE(dropped, 0) << ply.out;
    EXPECT_NE(ply.out.find("ply: " + std::to_string(dropped) + " collapsed triangles dropped\n"), std::string::npos);
    const std::string plytext = read_file(dir + "/c.ply");
    EXPECT_EQ(number_after(plytext, "\nelement face "), facets - dropped);
    // Only PLY leaves triangles out, and says so.
    EXPECT_EQ(ascii.out.find("collapsed"), std::string::npos);
    EXPECT_EQ(binary.out.find("collapsed"), std::string::npos);

    // The engine meshed as many triangles each time; the summary counts
    // those the file holds.
    for (const runresult* r : {&ascii, &binary, &ply}) {
        EXPECT_EQ(number_after(r->out, "marchingtets_gpu: triangle count = "), facets) << r->out;
    }
    EXPECT_EQ(number_after(ascii.err, "done: "), facets) << ascii.err;
    EXPECT_EQ(number_after(binary.err, "done: "), facets) << binary.err;
    EXPECT_EQ(number_after(ply.err, "done: "), facets - dropped) << ply.err;

    // The shipped example's sphere has collapsed triangles to leave out.
    const runresult example = run("'" QORCU_SOURCE_DIR "/examples/sphere_ply.inp' sphere.stl -s verbosity=1");
    ASSERT_EQ(example.status, 0) << example.err;
    const std::string sphere = read_file(dir + "/sphere.stl");
    EXPECT_EQ(kind_of(sphere), "ply");
    const long long sphere_dropped = number_after(example.out, "ply: ");
    const long long faces = number_after(sphere, "\nelement face ");
    EXPECT_GT(sphere_dropped, 0) << example.out;
    EXPECT_EQ(faces, number_after(example.out, "marchingtets_gpu: triangle count = ") - sphere_dropped);
    EXPECT_EQ(number_after(example.err, "done: "), faces) << example.err;
}

// The binary formats need a regular file: a device is refused when the
// file is opened, before any meshing, with the program's one line.
TEST_F(CliFormats, BinaryFormatsRefuseADevice)
{
    write("p.inp", small_sphere);
    for (const char* format : {"stlbinary", "ply", "obj", "3mf"}) {
        const runresult r = run(std::string("p.inp /dev/null --format ") + format);
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.err.rfind("inputmain error: could not write /dev/null: ", 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
        EXPECT_EQ(r.err.find("done:"), std::string::npos);
    }
    const runresult r = run("p.inp /dev/null");
    EXPECT_EQ(r.status, 0) << "ASCII STL streams to a device: " << r.err;
}

// Every bad value of the shaping options, and each option where it cannot
// act: one line (the command line's with the usage after it), status 1,
// no file.
TEST_F(CliFormats, ShapingOptionsRefuseBadValues)
{
    write("p.inp", small_sphere);
    write("count.inp", std::string(small_sphere) + "operatingmode = 2\n");
    const std::string usage = "usage: qorcufracls";
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"p.inp --min-piece -1", "qorcufracls error: --min-piece: -1 is not a number of triangles (a whole number, 0 or more)\n"},
        {"p.inp --min-piece=-1", "qorcufracls error: --min-piece: -1 is not a number of triangles (a whole number, 0 or more)\n"},
        {"p.inp --min-piece 2.5", "qorcufracls error: --min-piece: 2.5 is not a number of triangles (a whole number, 0 or more)\n"},
        {"p.inp --largest 0", "qorcufracls error: --largest: 0 is not a number of pieces (a whole number, 1 or more)\n"},
        {"p.inp --largest x", "qorcufracls error: --largest: x is not a number of pieces (a whole number, 1 or more)\n"},
        {"p.inp --size 0", "qorcufracls error: --size: 0 is not a length in millimetres (a number greater than 0)\n"},
        {"p.inp --size -3", "qorcufracls error: --size: -3 is not a length in millimetres (a number greater than 0)\n"},
        {"p.inp --size inf", "qorcufracls error: --size: inf is not a length in millimetres (a number greater than 0)\n"},
        {"p.inp --size 8mm", "qorcufracls error: --size: 8mm is not a length in millimetres (a number greater than 0)\n"},
        {"p.inp --format 3mf -", "inputmain error: could not write -: 3MF needs a regular file (a zip archive is written at offsets)\n"},
        {"count.inp --largest 1",
         "inputmain error: --largest shapes the mesh file of operatingmode 1; operatingmode 2 writes none\n"},
        {"p.inp --format none --min-piece 5", "inputmain error: --min-piece shapes the mesh file; --format none writes none\n"},
        {"p.inp --sweep 8,12,16 --size 80", "qorcufracls error: --sweep excludes --size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const runresult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, std::strlen(c.line)), c.line) << r.err;
        const std::string rest = r.err.substr(std::min(r.err.size(), std::strlen(c.line)));
        EXPECT_TRUE(rest.empty() || rest.rfind(usage, 0) == 0) << r.err;
        EXPECT_EQ(r.err.find("done:"), std::string::npos);
        EXPECT_EQ(file_size(dir + "/output.stl"), -1);
        EXPECT_EQ(file_size(dir + "/-"), -1);
    }
}

// The bulb's dust on a coarse grid: the summary line counts the pieces and
// triangles left out and the triangles the file holds, which are those of
// the whole file less the pieces' ones; --largest 1 leaves one piece of the
// same mesh in every format.
TEST_F(CliFormats, DroppedPiecesAreCounted)
{
    write("b.inp", "Nx = 48\nNy = 48\nNz = 48\nexponent = 8\nfractaliter = 16\nverbosity = 1\n");
    const runresult all = run("b.inp all.ply");
    const runresult some = run("b.inp some.ply --min-piece 20");
    for (const runresult* r : {&all, &some}) ASSERT_EQ(r->status, 0) << r->err;
    const long long triangles = number_after(some.err, "done: ");
    const long long pieces = number_after(some.err, "triangles, ");
    const long long piece_tris = number_after(some.err, "pieces (");
    ASSERT_GT(pieces, 0) << "the grid should give dust: " << some.err;
    EXPECT_EQ(all.err.find("dropped"), std::string::npos) << all.err;
    EXPECT_EQ(number_after(all.err, "done: ") - piece_tris, triangles) << "the same surface, less the pieces";
    EXPECT_EQ(number_after(read_file(dir + "/all.ply"), "\nelement face "), number_after(all.err, "done: "));
    EXPECT_EQ(number_after(read_file(dir + "/some.ply"), "\nelement face "), triangles);

    long long faces = -1;
    for (const char* f : {"ply", "obj", "3mf", "stl"}) {
        const runresult r = run(std::string("b.inp --largest 1 one.") + f);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GE(number_after(r.out, std::string("\n") + f + ": "), 0) << r.out;
        const long long left = number_after(r.err, "done: ");
        if (faces < 0) faces = left;
        EXPECT_EQ(left, faces) << f << ": " << r.err;
    }
    EXPECT_EQ(count_of(read_file(dir + "/one.stl"), "endfacet\n"), faces);
    EXPECT_EQ(count_of(read_file(dir + "/one.obj"), "\nf "), faces);
}

TEST_F(CliFormats, HelpShowsTheNewFormatsAndOptions)
{
    const runresult r = run("--help");
    ASSERT_EQ(r.status, 0);
    for (const char* s : {"--min-piece N", "--largest K", "--size MM", "ply, obj or 3mf", "  obj  ", "  3mf  ", ".3mf"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

} // namespace
