// The preview picture through the program: written beside the mesh file or
// alone, at the size asked for, and refused (one line, no file of any kind)
// before any meshing when it cannot be written.
#include <dirent.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

const char small_sphere[] = "Nx = 24\nNy = 24\nNz = 24\nfractaliter = 0\nthreshold = 1.0\n";

// The width and height a PNG's header gives, or -1, -1 when the bytes are
// not a PNG.
void png_size(const std::string& png, long* width, long* height)
{
    *width = *height = -1;
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.compare(0, 8, signature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) return;
    const auto be32 = [&](size_t at) {
        long v = 0;
        for (size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<uint8_t>(png[at + i]);
        return v;
    };
    *width = be32(16);
    *height = be32(20);
}

struct preview_case {
    const char* name;
    std::string args;
    int status;
    long width, height;                // of pic.png; -1: no picture
    std::vector<std::string> files;    // must exist afterwards
    std::vector<std::string> nofiles;  // must not
    std::string err;                   // the whole of standard error of a failed run
};

void PrintTo(const preview_case& c, std::ostream* os) { *os << c.name; }

const preview_case preview_cases[] = {
    {"BesideTheMesh", "p.inp o.stl --preview pic.png", 0, 1024, 1024, {"o.stl"}, {}, ""},
    {"Alone", "--format none p.inp --preview pic.png", 0, 1024, 1024, {}, {"output.stl"}, ""},
    {"WithPly", "p.inp o.ply --preview pic.png --preview-size 320x200", 0, 320, 200, {"o.ply"}, {}, ""},
    {"BadPath", "p.inp o.stl --preview no/pic.png", 1, -1, -1, {}, {"o.stl", "no"},
     "inputmain error: could not write no/pic.png: No such file or directory\n"},
    {"BadSize", "p.inp o.stl --preview pic.png --preview-size 0x10", 1, -1, -1, {}, {"o.stl"},
     "inputmain error: preview: a picture of 0x10 pixels is outside the allowed sides 1 to 16384\n"},
    {"SameAsTheMesh", "p.inp pic.png --preview ./pic.png", 1, -1, -1, {}, {"output.stl"},
     "inputmain error: the preview file ./pic.png is the output file pic.png\n"},
    {"SameAsTheParameterFile", "p.inp o.stl --preview p.inp", 1, -1, -1, {"p.inp"}, {"o.stl"},
     "inputmain error: the preview file p.inp is the parameter file p.inp\n"},
    {"NotAPngName", "p.inp o.stl --preview pic.jpg", 1, -1, -1, {}, {"o.stl", "pic.jpg"},
     "inputmain error: the preview file pic.jpg must end in .png (the picture is a PNG)\n"},
    {"NoExtension", "--format none p.inp --preview pic", 1, -1, -1, {}, {"output.stl", "pic"},
     "inputmain error: the preview file pic must end in .png (the picture is a PNG)\n"},
    {"PngInCapitals", "--format none p.inp --preview PIC.Png", 0, -1, -1, {"PIC.Png"}, {"output.stl"}, ""},
    {"NotInTheCountMode", "p.inp --preview pic.png -s operatingmode=2", 1, -1, -1, {}, {"output.stl"},
     "inputmain error: --preview needs operatingmode 1, not 2\n"},
};

class CliPreview : public cli_fixture, public testing::WithParamInterface<preview_case> {
protected:
    std::set<std::string> entries()
    {
        std::set<std::string> names;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return names;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
        return names;
    }
};

TEST_P(CliPreview, PictureAndFiles)
{
    const preview_case& c = GetParam();
    write("p.inp", small_sphere);
    const runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(r.err, c.err);
    }
    long w = -1, h = -1;
    png_size(read_file(dir + "/pic.png"), &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    if (c.width < 0) {
        EXPECT_EQ(file_size(dir + "/pic.png"), -1);
    }
    for (const std::string& f : c.files) EXPECT_GT(file_size(dir + "/" + f), 0) << f;
    for (const std::string& f : c.nofiles) EXPECT_EQ(file_size(dir + "/" + f), -1) << f;
    EXPECT_EQ(read_file(dir + "/p.inp"), small_sphere);
    // Nothing else: no temporary is left behind.
    std::set<std::string> expected(c.files.begin(), c.files.end());
    expected.insert("p.inp");
    if (c.width > 0) expected.insert("pic.png");
    EXPECT_EQ(entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliPreview, testing::ValuesIn(preview_cases),
                         [](const testing::TestParamInfo<preview_case>& info) { return std::string(info.param.name); });

class CliPreviewRun : public cli_fixture {};

// A run that would mesh practically forever fails at once when its picture
// cannot be written: the picture is opened before the meshing starts.
TEST_F(CliPreviewRun, BadPathFailsBeforeMeshing)
{
    write("endless.inp", "Nx = 32\nNy = 32\nNz = 32\nfractaliter = 1000000000\n");
    const std::string cmd = "cd '" + dir + "' && timeout 30 '" QORCU_FRACLS_EXE
                            "' endless.inp o.stl --preview no/p.png 2>err.txt >/dev/null";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1) << "124: the run was meshing";
    EXPECT_EQ(read_file(dir + "/err.txt"), "inputmain error: could not write no/p.png: No such file or directory\n");
    EXPECT_EQ(file_size(dir + "/o.stl"), -1);
}

} // namespace
