// The preview picture, checked as a picture: the sphere is a lit disc of the
// right size and place, the bulb shows its lobes, the picture does not depend
// on the engine, the blocks or the threads, and the PNG on disk is the
// picture, or nothing when the run fails.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/mesh_file_fixture.hpp"
#include "qorcu_cpupool.hpp"
#include "engines/cpu_engine.hpp"
#include "front/modes.hpp"
#include "picture/preview.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

const double kPi = 3.14159265358979323846;

// The mesh of a run, in the order of the engine that made it.
std::vector<float> mesh_of(const marchingtet_pars& p, mt_engine engine)
{
    mt_launch launch;
    EXPECT_EQ(mt_launchsize(p, 32, 256, launch), 1);
    mesh_collector mesh;
    const mt_outcome r = engine == mt_engine::cpu ? mt_mesh_cpu(mt_whole_grid(p, launch), mesh) : mt_mesh_gpu(p, launch, mesh);
    EXPECT_EQ(r.status, mt_status::ok);
    return mesh.tris;
}

mesh_block block_of(const std::vector<float>& tris, int64_t first = 0, int64_t count = -1)
{
    mesh_block b;
    b.tris = tris.data() + 9 * first;
    b.ntri = count < 0 ? static_cast<int64_t>(tris.size() / 9) - first : count;
    return b;
}

// A private folder for the files of one test, removed with what is left in
// it (the tests check what is left before that).
class scratch_dir {
public:
    scratch_dir()
    {
        char tmpl[] = "/tmp/qorcu_preview_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~scratch_dir() { meshfile::fs::remove_all(path); }
    std::vector<std::string> files() const { return meshfile::entries(path); }
    std::string path;
};

// A PNG read back: RGB rows from the top, or empty when it is no RGB PNG.
struct png_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

png_picture read_png(const std::string& path)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    png_picture out;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return out;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.rgb = std::move(buf);
    return out;
}

bool is_background(const uint8_t* px)
{
    return px[0] == preview_background[0] && px[1] == preview_background[1] && px[2] == preview_background[2];
}

double luminance(const uint8_t* px) { return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]; }

// Image position of a world point.
void image_of(const preview_view& v, double x, double y, double z, double& px, double& py)
{
    const double p[3] = {x, y, z};
    double depth;
    v.project(p, px, py, depth);
}


} // namespace

// The unit sphere seen from anywhere is a disc of radius 1 at the box centre,
// with its brightest point where the normal is the light's direction.
TEST(Preview, SphereIsALitDiscOfTheExpectedRadius)
{
    const marchingtet_pars p = testgrid::sphere_grid(48);
    const std::vector<float> tris = mesh_of(p, mt_engine::cpu);
    ASSERT_GT(tris.size(), 0u);
    scratch_dir dir;
    const std::string path = dir.path + "/sphere.png";
    const int w = 240, h = 200;  // not square: the fit takes the tighter side
    preview_sink sink(p.xyz_min, p.xyz_max, path, {w, h});
    ASSERT_TRUE(sink.put(block_of(tris))) << sink.error();
    ASSERT_TRUE(sink.finish()) << sink.error();
    EXPECT_EQ(dir.files(), std::vector<std::string>{"sphere.png"});

    const png_picture pic = read_png(path);
    ASSERT_EQ(pic.width, w);
    ASSERT_EQ(pic.height, h);
    EXPECT_EQ(pic.rgb, sink.rgb());

    // The whole box is in the picture, and fills it along one side.
    const preview_view& v = sink.view();
    double xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    for (int c = 0; c < 8; ++c) {
        double x, y;
        image_of(v, (c & 1) ? 1.2 : -1.2, (c & 2) ? 1.2 : -1.2, (c & 4) ? 1.2 : -1.2, x, y);
        xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    EXPECT_GE(xmin, 0.0);
    EXPECT_LE(xmax, w);
    EXPECT_GE(ymin, 0.0);
    EXPECT_LE(ymax, h);
    EXPECT_GT(std::max((xmax - xmin) / w, (ymax - ymin) / h), 0.9);

    double cx, cy;
    image_of(v, 0, 0, 0, cx, cy);
    const double radius = v.scale();  // the sphere's radius is 1
    ASSERT_GT(radius, 40.0);

    // Covered pixels form a disc: its area gives the radius within 2 %, no
    // covered pixel lies outside it and no gap inside.
    long covered = 0;
    double sx = 0, sy = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* px = &pic.rgb[3 * (j * w + i)];
            const double r = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
            if (is_background(px)) {
                EXPECT_GT(r, 0.98 * radius - 1.0) << "gap at " << i << "," << j;
            } else {
                ++covered;
                sx += i + 0.5, sy += j + 0.5;
                EXPECT_LT(r, 1.02 * radius + 1.0) << "outside the disc at " << i << "," << j;
            }
        }
    EXPECT_NEAR(std::sqrt(covered / kPi), radius, 0.02 * radius);
    EXPECT_NEAR(sx / covered, cx, 1.0);
    EXPECT_NEAR(sy / covered, cy, 1.0);

    // Brighter toward the light: the half of the disc facing the light's
    // image direction is brighter, and the brightest pixels sit round the
    // point whose normal is the light.
    const double* L = v.toward_light();
    double lx, ly;
    image_of(v, L[0], L[1], L[2], lx, ly);
    lx -= cx, ly -= cy;  // the light's direction in the picture, times the radius
    double lit = 0, unlit = 0, best = -1;
    long nlit = 0, nunlit = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* px = &pic.rgb[3 * (j * w + i)];
            if (is_background(px)) continue;
            const double s = (i + 0.5 - cx) * lx + (j + 0.5 - cy) * ly;
            (s > 0 ? lit : unlit) += luminance(px);
            ++(s > 0 ? nlit : nunlit);
            best = std::max(best, luminance(px));
        }
    EXPECT_GT(lit / nlit, unlit / nunlit + 40.0);
    double bx = 0, by = 0;
    long nbest = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t* px = &pic.rgb[3 * (j * w + i)];
            if (!is_background(px) && luminance(px) >= best - 1.0) bx += i + 0.5, by += j + 0.5, ++nbest;
        }
    ASSERT_GT(nbest, 0);
    EXPECT_NEAR(bx / nbest, cx + lx, 0.05 * radius);
    EXPECT_NEAR(by / nbest, cy + ly, 0.05 * radius);
}

// The bulb's silhouette is not a blob: a circle inside it crosses its lobes
// and the gaps between them.
TEST(Preview, BulbShowsItsLobes)
{
    const marchingtet_pars p = testgrid::bulb_grid(64);
    const std::vector<float> tris = mesh_of(p, mt_engine::cpu);
    scratch_dir dir;
    preview_sink sink(p.xyz_min, p.xyz_max, dir.path + "/bulb.png", {256, 256});
    ASSERT_TRUE(sink.put(block_of(tris))) << sink.error();
    const std::vector<uint8_t> rgb = sink.rgb();
    double cx, cy;
    image_of(sink.view(), 0, 0, 0, cx, cy);

    // The farthest covered pixel from the centre, then the circle at 85 % of
    // that distance.
    double reach = 0;
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i)
            if (!is_background(&rgb[3 * (j * 256 + i)])) reach = std::max(reach, std::hypot(i + 0.5 - cx, j + 0.5 - cy));
    ASSERT_GT(reach, 0.3 * sink.view().scale());
    int changes = 0;
    bool prev = false;
    const int steps = 720;
    for (int s = 0; s <= steps; ++s) {
        const double a = 2 * kPi * s / steps;
        const int i = static_cast<int>(cx + 0.85 * reach * std::cos(a));
        const int j = static_cast<int>(cy + 0.85 * reach * std::sin(a));
        const bool in = !is_background(&rgb[3 * (j * 256 + i)]);
        if (s > 0 && in != prev) ++changes;
        prev = in;
    }
    EXPECT_GE(changes, 8);
}

// The same triangles give the same picture from either engine (different
// orders), in many blocks taken in any order, on one thread or all, with
// triangles that cannot be drawn (NaN, no area) mixed in.
TEST(Preview, PictureDependsOnlyOnTheTriangles)
{
    const marchingtet_pars p = testgrid::bulb_grid(40);
    const std::vector<float> cpu = mesh_of(p, mt_engine::cpu);
    const std::vector<float> gpu = mesh_of(p, mt_engine::kernels);
    ASSERT_EQ(cpu.size(), gpu.size());
    const preview_settings size{160, 160};
    scratch_dir dir;
    {
        preview_sink whole(p.xyz_min, p.xyz_max, dir.path + "/a.png", size);
        ASSERT_TRUE(whole.put(block_of(cpu)));
        const std::vector<uint8_t> expected = whole.rgb();

        preview_sink kernels(p.xyz_min, p.xyz_max, dir.path + "/b.png", size);
        ASSERT_TRUE(kernels.put(block_of(gpu)));
        EXPECT_EQ(kernels.rgb(), expected);

        // Blocks of uneven sizes, handed over last first, with a NaN triangle, a
        // triangle of no area and an empty block among them.
        std::vector<float> odd = gpu;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float junk[] = {0, 0, 0, nan, 0, 0, 0, 1, 0, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
        odd.insert(odd.begin() + 9 * (odd.size() / 18), junk, junk + 18);
        const int64_t n = static_cast<int64_t>(odd.size() / 9);
        std::vector<int64_t> cuts = {0, 1, 7, n / 3, n / 3, n / 2 + 5, n};
        preview_sink blocks(p.xyz_min, p.xyz_max, dir.path + "/c.png", size);
        for (size_t k = cuts.size() - 1; k > 0; --k)
            ASSERT_TRUE(blocks.put(block_of(odd, cuts[k - 1], cuts[k] - cuts[k - 1])));
        EXPECT_EQ(blocks.rgb(), expected);

        // A loop started inside a pool loop runs on its caller alone.
        preview_sink one_thread(p.xyz_min, p.xyz_max, dir.path + "/d.png", size);
        util::cpupool_for(1, 1, [&](int64_t, int64_t) { EXPECT_TRUE(one_thread.put(block_of(cpu))); });
        EXPECT_EQ(one_thread.rgb(), expected);
    }
    // Nothing was finished, so nothing is left on disk.
    EXPECT_TRUE(dir.files().empty());
}

// A failed preview says why in one line and leaves no file; an existing
// picture stays as it was until a new one is complete.
TEST(Preview, FailuresLeaveNothing)
{
    scratch_dir dir;
    const cuvec3f lo(-1, -1, -1), hi(1, 1, 1);
    struct failure_case {
        const char* what;
        std::string path;
        preview_settings size;
        std::string error;
    } cases[] = {
        {"missing folder", dir.path + "/no/such/x.png", {64, 64},
         "could not write " + dir.path + "/no/such/x.png: No such file or directory"},
        {"folder as file", dir.path, {64, 64}, "could not write " + dir.path + ": Is a directory"},
        {"no width", dir.path + "/x.png", {0, 64},
         "preview: a picture of 0x64 pixels is outside the allowed sides 1 to 16384"},
        {"too high", dir.path + "/x.png", {64, 16385},
         "preview: a picture of 64x16385 pixels is outside the allowed sides 1 to 16384"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        preview_sink sink(lo, hi, c.path, c.size);
        EXPECT_FALSE(sink.open());
        EXPECT_EQ(sink.error(), c.error);
        mesh_block empty;
        EXPECT_FALSE(sink.put(empty));
        EXPECT_FALSE(sink.finish());
        EXPECT_EQ(sink.error(), c.error);
        EXPECT_TRUE(dir.files().empty());
    }

    // A block that claims triangles it does not have fails the sink; the
    // earlier picture stays, and the temporary goes with the sink.
    const std::string target = dir.path + "/old.png";
    { std::ofstream(target) << "earlier picture"; }
    {
        preview_sink sink(lo, hi, target, {32, 32});
        ASSERT_TRUE(sink.open());
        EXPECT_EQ(dir.files().size(), 2u);  // the target and the temporary
        mesh_block bad;
        bad.ntri = 3;
        EXPECT_FALSE(sink.put(bad));
        EXPECT_EQ(sink.error(), "preview: a block of 3 triangles without its data");
        EXPECT_FALSE(sink.finish());
    }
    EXPECT_EQ(dir.files(), std::vector<std::string>{"old.png"});
    EXPECT_EQ(meshfile::read_file(target), "earlier picture");

    // A complete one replaces it, once.
    preview_sink sink(lo, hi, target, {32, 32});
    EXPECT_TRUE(sink.finish()) << sink.error();
    EXPECT_EQ(read_png(target).width, 32);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"old.png"});
    EXPECT_FALSE(sink.finish());
    EXPECT_FALSE(sink.error().empty());
}

// A target that is not a regular file is written in place.
TEST(Preview, WritesToADevice)
{
    preview_sink sink(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1), "/dev/null", {16, 16});
    EXPECT_TRUE(sink.finish()) << sink.error();
}

namespace {

// A square facing the viewer, centred at `c` (world) with half side `half`,
// cut into m x m cells of two triangles each; each vertex moves toward or
// away from the viewer by up to `jitter` times the cell's side.
std::vector<float> facing_square(const preview_view& v, const double c[3], double half, int m, double jitter,
                                 unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double cell = 2.0 * half / m;
    std::vector<double> lift((m + 1) * (m + 1));
    for (double& l : lift) l = jitter * cell * u(rng);
    const auto vertex = [&](int a, int b, float* out) {
        const double x = -half + a * cell, y = -half + b * cell, z = lift[b * (m + 1) + a];
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<float>(c[k] + x * v.right()[k] + y * v.up()[k] + z * v.toward_viewer()[k]);
    };
    std::vector<float> tris;
    float t[9];
    for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a) {
            const int corners[2][3][2] = {{{a, b}, {a + 1, b}, {a + 1, b + 1}}, {{a, b}, {a + 1, b + 1}, {a, b + 1}}};
            for (const auto& tri : corners) {
                for (int k = 0; k < 3; ++k) vertex(tri[k][0], tri[k][1], t + 3 * k);
                tris.insert(tris.end(), t, t + 9);
            }
        }
    return tris;
}

// Luminance of the covered pixels inside a rectangle of the picture.
std::vector<double> luminances(const std::vector<uint8_t>& rgb, int w, int i0, int i1, int j0, int j1)
{
    std::vector<double> out;
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i)
            if (!is_background(&rgb[3 * (j * w + i)])) out.push_back(luminance(&rgb[3 * (j * w + i)]));
    return out;
}

} // namespace

// A surface rough far below the pixel's size is shaded by its shape at the
// pixel's scale: a flat square made of tiny triangles tilted every way
// shows one even shade, not a scatter of their own normals; and the pixels
// at the edge of a square in front of another keep the front square's
// shade instead of taking the jump in depth for a slope.
TEST(Preview, ShadesTheSurfaceNotItsTinyTriangles)
{
    const cuvec3f lo(-1, -1, -1), hi(1, 1, 1);
    const int w = 160, h = 160;
    scratch_dir dir;
    preview_sink sink(lo, hi, dir.path + "/p.png", {w, h});
    const preview_view& v = sink.view();
    const double centre[3] = {0, 0, 0};
    // About 0.1 pixels a cell, each corner lifted by up to half a cell:
    // the triangles' normals lie anywhere up to some 55 degrees off.
    const std::vector<float> rough = facing_square(v, centre, 0.5, 500, 0.5);
    // A smaller smooth square in front of it, toward the viewer.
    double front[3];
    for (int k = 0; k < 3; ++k) front[k] = centre[k] + 0.3 * v.toward_viewer()[k] + 0.2 * v.right()[k];
    const std::vector<float> near = facing_square(v, front, 0.15, 4, 0.0);
    ASSERT_TRUE(sink.put(block_of(rough)));
    ASSERT_TRUE(sink.put(block_of(near)));
    const std::vector<uint8_t> rgb = sink.rgb();

    // A plane facing the viewer is lit at cos = the light's component
    // toward the viewer.
    const double* L = v.toward_light();
    const double* V = v.toward_viewer();
    const double expected = 0.15 + 0.85 * (L[0] * V[0] + L[1] * V[1] + L[2] * V[2]);
    const double full = luminance(std::vector<uint8_t>{230, 189, 133}.data());  // the surface colour at full light
    double cx, cy;
    image_of(v, 0, 0, 0, cx, cy);
    const int r = static_cast<int>(0.5 * v.scale());  // the rough square's half side in pixels

    // The rough square, away from the front one and from its own edges.
    const std::vector<double> back = luminances(rgb, w, int(cx) - r + 3, int(cx) - 2, int(cy) - r + 3, int(cy) + r - 3);
    ASSERT_GT(back.size(), 200u);
    double mean = 0, var = 0;
    for (double l : back) mean += l;
    mean /= back.size();
    for (double l : back) var += (l - mean) * (l - mean);
    EXPECT_LT(std::sqrt(var / back.size()), 2.5) << "the rough square is mottled";
    EXPECT_NEAR(mean / full, expected, 0.03);

    // Every pixel of the front square, its edge included, has its shade.
    double fx, fy;
    image_of(v, front[0], front[1], front[2], fx, fy);
    const int fr = static_cast<int>(0.15 * v.scale());
    const std::vector<double> ahead = luminances(rgb, w, int(fx) - fr + 1, int(fx) + fr, int(fy) - fr + 1, int(fy) + fr);
    ASSERT_GT(ahead.size(), 50u);
    for (double l : ahead) EXPECT_NEAR(l / full, expected, 0.02);
}
