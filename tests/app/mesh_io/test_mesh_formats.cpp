// Choosing and opening a mesh format: the names, the extension rule, the
// `outputformat` setting, and every format's failures (each one line,
// nothing left behind, an existing file kept), including a full disk and a
// read-only directory on small file systems mounted for the test.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/mesh_file_fixture.hpp"
#include "app/mesh_read_back.hpp"
#include "cli/interrupt.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;
using qfl::mesh_format;

namespace {

const auto& all_formats = qfl::all_mesh_formats;

// Files a sink keeps open beside its target's temporary until it finishes.
size_t scratch_files(mesh_format f)
{
    switch (f) {
    case mesh_format::ply:
    case mesh_format::obj: return 1;     // the faces
    case mesh_format::threemf: return 2; // the model's vertices and its triangles
    default: return 0;
    }
}

std::string write_inp(const fs::path& dir, const std::string& text)
{
    const fs::path p = dir / "run.inp";
    write_file(p, text);
    return p.string();
}

using MeshFormats = ScratchDir;

// A small tmpfs mounted over a fresh directory, for the run of one test;
// needs root (and a kernel that lets us mount), else the test is skipped.
class SmallFileSystem : public ScratchDir {
protected:
    bool mount_tmpfs(const char* options, unsigned long flags = 0)
    {
        mnt = dir / "mnt";
        fs::create_directory(mnt);
        if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", flags, options) != 0) return false;
        mounted = true;
        return true;
    }
    void TearDown() override
    {
        if (mounted) umount2(mnt.c_str(), MNT_DETACH);
        ScratchDir::TearDown();
    }

    fs::path mnt;
    bool mounted = false;
};

// Writes the mesh through a fresh sink of the format; the sink's result and
// its error line.
struct outcome {
    bool ok;
    std::string error;
};

outcome write_mesh(mesh_format f, const fs::path& path, const std::vector<float>& tris)
{
    std::string err;
    std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), err);
    if (!sink) return {false, err};
    const bool ok = sink->put(whole_block(tris)) && sink->finish();
    return {ok, sink->error()};
}

} // namespace

TEST(MeshFormatNames, ParseAndExtensionRule)
{
    for (mesh_format f : all_formats) {
        mesh_format back = mesh_format::stl;
        EXPECT_TRUE(qfl::parse_mesh_format(qfl::mesh_format_name(f), &back));
        EXPECT_EQ(back, f);
    }
    for (const char* bad : {"", "STL", "Ply", "OBJ", "3MF", "threemf", "stl ", "binary"}) EXPECT_FALSE(qfl::parse_mesh_format(bad, nullptr)) << bad;

    struct path_case {
        const char* path;
        mesh_format want;
    };
    const path_case paths[] = {
        {"out.stl", mesh_format::stl},     {"out.ply", mesh_format::ply},     {"dir/OUT.PLY", mesh_format::ply},
        {"out", mesh_format::stl},         {"a.ply/out", mesh_format::stl},   {".ply", mesh_format::stl},
        {"x.ply.stl", mesh_format::stl},   {"/tmp/m.Ply", mesh_format::ply},  {"out.plyx", mesh_format::stl},
        {"out.obj", mesh_format::obj},     {"OUT.OBJ", mesh_format::obj},     {"a.obj/out.3MF", mesh_format::threemf},
        {"m.3mf", mesh_format::threemf},   {".3mf", mesh_format::stl},        {"m.3mf.stl", mesh_format::stl},
        {"m.objx", mesh_format::stl},
    };
    for (const path_case& c : paths) EXPECT_EQ(qfl::mesh_format_for_path(c.path), c.want) << c.path;
}

// The key sets the format whatever the extension; without it the extension
// decides; an unknown name is refused while reading, with one line.
TEST_F(MeshFormats, OutputformatSettingAndExtension)
{
    struct setting_case {
        const char* line;
        const char* path;
        bool accepted;
        mesh_format want;
    };
    const setting_case cases[] = {
        {"", "m.stl", true, mesh_format::stl},
        {"", "m.ply", true, mesh_format::ply},
        {"outputformat = stl\n", "m.ply", true, mesh_format::stl},
        {"outputformat = stlbinary\n", "m.stl", true, mesh_format::stlbinary},
        {"outputformat = ply   # indexed\n", "m.stl", true, mesh_format::ply},
        {"outputformat = ply\noutputformat = stlbinary\n", "m", true, mesh_format::stlbinary},
        {"outputformat = obj\n", "m.stl", true, mesh_format::obj},
        {"outputformat = 3mf\n", "m.obj", true, mesh_format::threemf},
        {"", "m.3MF", true, mesh_format::threemf},
        {"outputformat = wrl\n", "m.stl", false, mesh_format::stl},
        {"outputformat = PLY\n", "m.ply", false, mesh_format::stl},
    };
    for (const setting_case& c : cases) {
        qfl::inputpars pars;
        testing::internal::CaptureStderr();
        const int res = qfl::parse_input(write_inp(dir, c.line).c_str(), &pars);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.accepted) {
            EXPECT_EQ(res, -1) << c.line;
            EXPECT_NE(said.find("is not one of stl, stlbinary, ply, obj, 3mf\n"), std::string::npos) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            continue;
        }
        EXPECT_EQ(res, 1) << c.line;
        // Accepted settings read silently, but for the warning that a key
        // set twice draws: the last value counts.
        const bool repeated = std::string(c.line).find("outputformat", 1) != std::string::npos &&
                              std::string(c.line).find("\noutputformat") != std::string::npos;
        EXPECT_EQ(said, repeated ? "parse_input warning: outputformat is set 2 times; the last value (stlbinary) is used\n"
                                 : "");
        mesh_format got = mesh_format::stl;
        std::string err;
        ASSERT_TRUE(qfl::resolve_mesh_format(pars, c.path, &got, err)) << err;
        EXPECT_EQ(got, c.want) << c.line << " " << c.path;

        testing::internal::CaptureStdout();
        pars.print();
        const std::string printed = testing::internal::GetCapturedStdout();
        const bool given = std::string(c.line).find("outputformat") != std::string::npos;
        EXPECT_EQ(printed.find(std::string("\t outputformat = ") + qfl::mesh_format_name(c.want) + "\n") !=
                      std::string::npos,
                  given)
            << printed;
    }
}

// Every format, every way of failing before any meshing: one line naming
// the path, no sink, nothing created.
TEST_F(MeshFormats, UnopenablePathsFailAtOnce)
{
    fs::create_directory(dir / "adir");
    struct path_case {
        std::string path;
        const char* reason;
    };
    const path_case cases[] = {
        {(dir / "missing" / "out").string(), "No such file or directory"},
        {(dir / "adir").string(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (mesh_format f : all_formats) {
        for (const path_case& c : cases) {
            std::string err;
            int code = 0;
            EXPECT_EQ(qfl::open_mesh_output(f, c.path.c_str(), err, &code), nullptr);
            EXPECT_EQ(err, "could not write " + c.path + ": " + c.reason) << qfl::mesh_format_name(f);
            EXPECT_NE(code, 0);
        }
    }
    // The binary formats complete their headers last and need a file they
    // can seek in; ASCII STL writes a device in place.
    if (access("/dev/null", W_OK) == 0) {
        for (mesh_format f : all_formats) {
            std::string err;
            auto sink = qfl::open_mesh_output(f, "/dev/null", err);
            EXPECT_EQ(sink != nullptr, f == mesh_format::stl) << qfl::mesh_format_name(f) << ": " << err;
            if (sink) {
                EXPECT_TRUE(sink->finish());
            } else {
                EXPECT_NE(err.find("needs a regular file"), std::string::npos) << err;
            }
        }
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"adir"});
    EXPECT_TRUE(fs::is_empty(dir / "adir"));
}

// A sink dropped before finish (a failed or interrupted run) removes all its
// temporaries, the PLY's second one included, and keeps the old file.
TEST_F(MeshFormats, UnfinishedSinkLeavesNothing)
{
    const layered_mesh m = make_layered_mesh(2, 100, 9);
    for (mesh_format f : all_formats) {
        write_file(dir / "keep", "before\n");
        {
            std::string err;
            auto sink = qfl::open_mesh_output(f, (dir / "keep").c_str(), err);
            ASSERT_NE(sink, nullptr) << err;
            EXPECT_EQ(entries(dir).size(), 2u + scratch_files(f));
            ASSERT_TRUE(sink->put(whole_block(m.tris)));
        }
        EXPECT_EQ(read_file(dir / "keep"), "before\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"keep"});
    }
}

// A write that fails part way: the file-size limit, standing in for a full
// disk on any machine.
TEST_F(MeshFormats, WriteErrorsFailWithOneLineAndKeepTheOldFile)
{
    const layered_mesh m = make_layered_mesh(4, 20000, 2);  // 1 to 6 MB in each format
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 256 * 1024;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (mesh_format f : all_formats) {
        write_file(dir / "keep", "before\n");
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const outcome o = write_mesh(f, dir / "keep", m.tris);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_FALSE(o.ok) << qfl::mesh_format_name(f);
        EXPECT_EQ(o.error, "could not write " + (dir / "keep").string() + ": File too large");
        EXPECT_EQ(read_file(dir / "keep"), "before\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"keep"});
    }
    signal(SIGXFSZ, old_handler);
}

using DiskFull = SmallFileSystem;

TEST_F(DiskFull, EveryFormatFailsWithOneLineAndLeavesTheDiskAsItWas)
{
    if (!mount_tmpfs("size=1m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const layered_mesh m = make_layered_mesh(4, 20000, 8);  // more than 1 MB in each format but 3MF
    const layered_mesh big = make_layered_mesh(24, 20000, 8);  // the lattice deflates well: more for 3MF
    const fs::path target = mnt / "mesh";
    for (mesh_format f : all_formats) {
        write_file(target, "before\n");
        const outcome o = write_mesh(f, target, f == mesh_format::threemf ? big.tris : m.tris);
        EXPECT_FALSE(o.ok) << qfl::mesh_format_name(f);
        EXPECT_EQ(o.error, "could not write " + target.string() + ": No space left on device");
        EXPECT_EQ(read_file(target), "before\n");
        EXPECT_EQ(entries(mnt), std::vector<std::string>{"mesh"});
    }
    // The same writes fit once the disk has room: what failed was the space.
    fs::remove(target);
    const layered_mesh fits = make_layered_mesh(2, 100, 8);
    for (mesh_format f : all_formats) EXPECT_TRUE(write_mesh(f, target, fits.tris).ok) << qfl::mesh_format_name(f);

    // /dev/full: ASCII STL writes it in place and sees the full disk.
    if (access("/dev/full", W_OK) == 0) {
        const outcome o = write_mesh(mesh_format::stl, "/dev/full", m.tris);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, "could not write /dev/full: No space left on device");
    }
}

using ReadOnlyDirectory = SmallFileSystem;

TEST_F(ReadOnlyDirectory, EveryFormatFailsBeforeWork)
{
    // Root may write into any directory whatever its mode; a read-only file
    // system stops it too. Other users get a directory without write bits.
    std::string reason = "Read-only file system";
    if (geteuid() != 0) {
        mnt = dir / "locked";
        fs::create_directory(mnt);
        ASSERT_EQ(chmod(mnt.c_str(), 0555), 0);
        reason = "Permission denied";
    } else if (!mount_tmpfs("size=1m", MS_RDONLY)) {
        GTEST_SKIP() << "cannot mount a read-only tmpfs here";
    }
    for (mesh_format f : all_formats) {
        std::string err;
        EXPECT_EQ(qfl::open_mesh_output(f, (mnt / "mesh").c_str(), err), nullptr);
        EXPECT_EQ(err, "could not write " + (mnt / "mesh").string() + ": " + reason);
    }
    EXPECT_TRUE(fs::is_empty(mnt));
    if (!mounted) chmod(mnt.c_str(), 0755);
}

TEST(MeshFormatExamples, PlyExampleAsksForPly)
{
    qfl::inputpars pars;
    ASSERT_EQ(qfl::parse_input((std::string(QORCU_SOURCE_DIR) + "/examples/sphere_ply.inp").c_str(), &pars), 1);
    mesh_format f = mesh_format::stl;
    std::string err;
    ASSERT_TRUE(qfl::resolve_mesh_format(pars, "sphere.stl", &f, err));
    EXPECT_EQ(f, mesh_format::ply);
    EXPECT_EQ(pars.operatingmode, 1);
}

// An interrupt while a PLY is half written removes both its temporaries.
TEST(MeshFormatInterrupt, RemovesEveryTemporaryOfTheSink)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death-test child runs this test again: it finds the directory
    // through the first process's pid.
    const char* root = getenv("QORCU_MESHFORMAT_TEST_PID");
    if (root == nullptr) setenv("QORCU_MESHFORMAT_TEST_PID", std::to_string(getpid()).c_str(), 1);
    const fs::path dir = fs::path(testing::TempDir()) / (std::string("meshsig_") + getenv("QORCU_MESHFORMAT_TEST_PID"));
    fs::create_directories(dir);
    write_file(dir / "out.ply", "old");
    const layered_mesh m = make_layered_mesh(3, 1000, 6);
    for (mesh_format f : all_formats) {
        EXPECT_EXIT(
            {
                qfl::install_interrupt_handlers();
                std::string err;
                auto sink = qfl::open_mesh_output(f, (dir / "out.ply").c_str(), err);
                if (!sink || !sink->put(layer_blocks(m, 1)[0])) std::exit(1);
                raise(SIGTERM);
                std::exit(2);
            },
            testing::ExitedWithCode(143), "")
            << qfl::mesh_format_name(f);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.ply"});
        EXPECT_EQ(read_file(dir / "out.ply"), "old");
    }
    fs::remove_all(dir);
}

namespace {

// The number after `key` in a PLY header ("element face 2").
long ply_header_count(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

} // namespace

// Whatever the field gives, no file gets a vertex that is not finite: the
// triangles with NaN or infinite coordinates are left out and counted, in
// every format, and the rest are written as they are.
TEST_F(MeshFormats, TrianglesWithNonFiniteCoordinatesAreLeftOut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> tris = {
        0, 0, 0, 1, 0, 0, 0, 1, 0,        // kept
        0, 0, 0, 1, 0, 0, nan, 1, 0,      // NaN
        2, 0, 0, 3, 0, 0, 2, 1, -inf,     // infinite
        2, 0, 1, 3, 0, 1, 2, 1, 1,        // kept
    };
    for (mesh_format f : all_formats) {
        SCOPED_TRACE(qfl::mesh_format_name(f));
        const fs::path path = dir / "m.out";
        std::string err;
        std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), err);
        ASSERT_TRUE(sink) << err;
        ASSERT_TRUE(sink->put(whole_block(tris)) && sink->finish()) << sink->error();
        EXPECT_EQ(sink->nonfinite_triangles(), 2);
        const std::string text = read_file(path);
        switch (f) {
        case mesh_format::stl: {
            size_t facets = 0;
            for (size_t at = text.find("facet normal"); at != std::string::npos; at = text.find("facet normal", at + 1))
                ++facets;
            EXPECT_EQ(facets, 2u);
            EXPECT_EQ(text.find("nan"), std::string::npos);
            EXPECT_EQ(text.find("inf"), std::string::npos);
            break;
        }
        case mesh_format::stlbinary: {
            ASSERT_GE(text.size(), 84u);
            uint32_t count = 0;
            std::memcpy(&count, text.data() + 80, 4);
            EXPECT_EQ(count, 2u);
            EXPECT_EQ(text.size(), 84u + 2 * 50);
            break;
        }
        case mesh_format::ply:
            EXPECT_EQ(ply_header_count(text, "element face "), 2);
            EXPECT_EQ(ply_header_count(text, "element vertex "), 6);
            break;
        case mesh_format::obj:
        case mesh_format::threemf: {
            const read_mesh back = read_back(f, path);
            ASSERT_TRUE(back.ok) << back.why;
            EXPECT_EQ(back.faces.size(), 6u);
            EXPECT_EQ(back.vertices.size(), 18u);
            for (float v : back.vertices) EXPECT_TRUE(std::isfinite(v));
            break;
        }
        }
    }
}
