// The picture writer: the PNG read back is the picture, and a failure
// leaves nothing and an existing file as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/mesh_file_fixture.hpp"
#include "picture/png_writer.hpp"

using namespace qorcuda::fractallevelset;

namespace {

// Writes small generated pictures into a scratch folder with write_png_file. One test decodes the
// result with libpng and compares every byte; the other makes the write fail in several ways and
// compares the reason, the folder listing and an existing file's text.
class PngWriter : public meshfile::ScratchDir {};

// Every pixel different: a swapped channel, a row out of place or a stride
// error shows.
std::vector<uint8_t> test_picture(int w, int h)
{
    std::vector<uint8_t> rgb(3 * size_t(w) * h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t* p = &rgb[3 * (size_t(j) * w + i)];
            // Red gives the column and green the row, without wrapping up to 26 columns and 13
            // rows.
            p[0] = uint8_t(10 * i);
            p[1] = uint8_t(20 * j);
            p[2] = uint8_t(i * j + 1);
        }
    return rgb;
}

TEST_F(PngWriter, ThePngIsThePicture)
{
    // A file already stands at the target, so success also means replacing it.
    const std::string path = (dir / "p.png").string();
    { std::ofstream(path) << "earlier picture"; }
    const int w = 13, h = 7;
    const std::vector<uint8_t> rgb = test_picture(w, h);
    std::string reason;
    ASSERT_TRUE(write_png_file(path, w, h, rgb.data(), reason)) << reason;
    EXPECT_EQ(meshfile::entries(dir), std::vector<std::string>{"p.png"});

    png_image img{};
    // libpng's simplified API needs a zeroed struct with its version set before reading begins.
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << img.message;
    EXPECT_EQ(img.width, png_uint_32(w));
    EXPECT_EQ(img.height, png_uint_32(h));
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 13 * 7 * 3 = 273 bytes.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr)) << img.message;
    EXPECT_EQ(back, rgb);
}

TEST_F(PngWriter, FailuresLeaveNothing)
{
    // Both a bystander and the target of the "no pixels" case, so its text must survive each call.
    const std::string kept = (dir / "old.png").string();
    { std::ofstream(kept) << "earlier picture"; }
    const std::vector<uint8_t> rgb = test_picture(4, 4);
    // The system's own error texts are expected word for word. /dev/full can be opened but refuses
    // writes, so that case fails only once data goes out.
    const struct {
        const char* what;
        std::string path;
        int w, h;
        const char* reason;
    } cases[] = {
        {"missing folder", (dir / "no" / "p.png").string(), 4, 4, "No such file or directory"},
        {"a folder", dir.string(), 4, 4, "Is a directory"},
        {"no pixels", kept, 0, 4, "a picture of 0x4 pixels"},
        {"a full device", "/dev/full", 4, 4, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_FALSE(write_png_file(c.path, c.w, c.h, rgb.data(), reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(meshfile::entries(dir), std::vector<std::string>{"old.png"});
        EXPECT_EQ(meshfile::read_file(kept), "earlier picture");
    }
}

} // namespace
