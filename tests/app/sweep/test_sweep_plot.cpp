// The sweep's plot: what the scene holds, the SVG it renders to, and the
// plot file, SVG or PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/mesh_file_fixture.hpp"
#include "sweep/sweep_plot.hpp"

using namespace qorcuda::fractallevelset;

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Per-face areas growing like n^2.5 over 16..256.
sweep_result power_law()
{
    sweep_result r;
    for (int n = 16; n <= 256; n *= 2) {
        sweep_row w;
        w.n = n;
        w.area = 1.0f;
        w.area_per_face = 3.0 * std::pow(double(n), 2.5);
        r.rows.push_back(w);
    }
    r.slope = sweep_local_slopes(r.rows);
    r.fit = sweep_fit_dimension(r.rows, 32, 256);
    return r;
}

bool has_label(const plot_scene& s, const std::string& text)
{
    for (const plot_scene::label& l : s.labels)
        if (l.text == text) return true;
    return false;
}

TEST(SweepPlot, SceneHoldsPointsFitAndSlopes)
{
    const sweep_result r = power_law();
    const plot_scene s = sweep_plot_scene(r);
    // Five points above, four local slopes below.
    EXPECT_EQ(s.dots.size(), 9u);
    EXPECT_TRUE(has_label(s, "dimension = 2.500 \xc2\xb1 0.000 (n = 32..256)"));
    EXPECT_TRUE(has_label(s, "area / h\xc2\xb2 (log scale)"));
    EXPECT_TRUE(has_label(s, "n, cells along the longest side (log scale)"));
    EXPECT_TRUE(has_label(s, "local slope"));
    for (int n = 16; n <= 256; n *= 2) EXPECT_TRUE(has_label(s, std::to_string(n))) << n;
    EXPECT_TRUE(has_label(s, "2.500"));
    // Everything lies on the canvas.
    for (const plot_scene::dot& d : s.dots) {
        EXPECT_GT(d.x, 0);
        EXPECT_LT(d.x, s.width);
        EXPECT_GT(d.y, 0);
        EXPECT_LT(d.y, s.height);
    }
    // The points lie on the fitted line: the power law is exact, so the
    // line from the first to the last fitted point passes through the rest.
    const plot_scene::dot& a = s.dots[1];
    const plot_scene::dot& b = s.dots[4];
    for (int i = 1; i <= 4; ++i) {
        const plot_scene::dot& p = s.dots[i];
        EXPECT_NEAR((b.y - a.y) * (p.x - a.x) - (b.x - a.x) * (p.y - a.y), 0.0, 1e-6) << i;
    }
}

TEST(SweepPlot, RowsWithoutAreaAreLeftOut)
{
    sweep_result r = power_law();
    r.rows[2].area_per_face = 0.0;
    r.slope = sweep_local_slopes(r.rows);
    r.fit = sweep_fit_dimension(r.rows, 0, 0);
    const plot_scene s = sweep_plot_scene(r);
    EXPECT_EQ(s.dots.size(), 4u + 2u);  // four points, the two slopes not beside the gap
    for (const plot_scene::dot& d : s.dots) EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y));
    EXPECT_FALSE(has_label(s, "fitted dimension"));
}

TEST(SweepPlot, SvgDocument)
{
    const std::string svg = svg_document(sweep_plot_scene(power_law()));
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0),
              0u);
    EXPECT_EQ(count(svg, "<circle "), 9u);
    EXPECT_EQ(count(svg, "<text "), count(svg, "</text>"));
    EXPECT_NE(svg.find("rotate(-90"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 to parse the SVG";
    const std::string path = testing::TempDir() + "qorsweep_plot.svg";
    std::string error;
    ASSERT_TRUE(write_sweep_plot(path, power_law(), error)) << error;
    const std::string check =
        "python3 -c \"import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])\" '" + path + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the SVG is well-formed XML";
    std::remove(path.c_str());
}

class SweepPlotFile : public meshfile::ScratchDir {};

// A PNG plot is the scene drawn at twice its size: its points sit where the
// scene has them, in their colour, on white. It replaces an earlier file
// only when complete, and a failure leaves nothing.
TEST_F(SweepPlotFile, PngFile)
{
    const std::string path = (dir / "plot.png").string();
    { std::ofstream(path) << "earlier plot"; }
    std::string error;
    ASSERT_TRUE(write_sweep_plot(path, power_law(), error)) << error;
    EXPECT_EQ(meshfile::entries(dir), std::vector<std::string>{"plot.png"});

    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << img.message;
    const plot_scene scene = sweep_plot_scene(power_law());
    const int z = sweep_plot_png_zoom;
    ASSERT_EQ(int(img.width), z * scene.width);
    ASSERT_EQ(int(img.height), z * scene.height);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) << img.message;
    const auto at = [&](double x, double y) { return &rgb[3 * (size_t(y * z) * img.width + size_t(x * z))]; };
    for (const plot_scene::dot& d : scene.dots) {
        const uint8_t* px = at(d.x, d.y);
        EXPECT_EQ(px[0], 0x1f);
        EXPECT_EQ(px[1], 0x5f);
        EXPECT_EQ(px[2], 0xa8);
    }
    const uint8_t* corner = at(2, 2);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255);
    // The title is written: ink along its baseline's row band.
    long inked = 0;
    for (int x = 0; x < scene.width; ++x)
        for (int y = 18; y < 28; ++y) inked += at(x, y)[0] < 128;
    EXPECT_GT(inked, 200);

    // A folder in the plot's place: one line, and it stays as it was.
    const std::string folder = (dir / "folder.png").string();
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(write_sweep_plot(folder, power_law(), error));
    EXPECT_EQ(error, "sweep error: could not write the plot file " + folder + " (Is a directory)");
    EXPECT_EQ(meshfile::entries(dir), (std::vector<std::string>{"folder.png", "plot.png"}));
    EXPECT_TRUE(meshfile::entries(folder).empty());

    rmdir(folder.c_str());
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

} // namespace
