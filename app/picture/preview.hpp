// The preview: a shaded picture of the surface, rendered from the triangles
// as the engine hands them over and written as a PNG when the mesh is done.
//
// The camera looks at the centre of the sampled box from a three-quarter
// view (45 degrees round the z axis, 30 degrees above the xy plane, z up)
// with an orthographic projection scaled so that the whole box is in the
// picture. One directional light from the upper left of the viewer lights
// the surface with Lambert's law and a little ambient light, on both of its
// sides (a surface cut open by the box shows its inside too).
//
// The normal that is lit is the one of the depth picture, the plane fitted
// to the depths of each pixel's neighbours on the same surface, not the one
// of the triangle seen there: a fractal's triangles are far smaller than a
// pixel and face every way, so their own normals would give a scatter of
// bright and dark pixels instead of the surface's shape at the picture's
// scale. Neighbours across a jump in depth (an edge in front of another
// surface) take no part; where the nearest neighbours along an axis are all
// missing or across a jump (a thread of surface one pixel wide), the
// triangle's own normal is lit instead.
//
// Memory is the picture only: one 64-bit word per pixel that holds both the
// depth and the colour of the nearest triangle seen so far. A pixel keeps
// the smaller of the words, so on equal depth the smaller colour wins: the
// picture depends on the set of triangles alone, never on their order, on
// how they come in blocks, or on the number of threads.
#ifndef QORCUFRACLS_PREVIEW_HPP
#define QORCUFRACLS_PREVIEW_HPP

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cuvec3f.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

struct preview_settings {
    int width = 1024;
    int height = 1024;
};

// Picture sides a preview accepts.
static constexpr int preview_side_min = 1;
static constexpr int preview_side_max = 16384;

// Colour of a pixel that no triangle covers.
static constexpr uint8_t preview_background[3] = {24, 26, 31};

// The camera of a picture of the box [lo, hi].
class preview_view {
public:
    preview_view(const cuvec3f& lo, const cuvec3f& hi, int width, int height);

    // Image position of p (x to the right, y down, in pixels, pixel (i, j)
    // covering [i, i+1) x [j, j+1)) and its depth (larger is farther).
    void project(const double p[3], double& x, double& y, double& depth) const;

    // Unit vectors in world coordinates: toward the viewer, and toward the
    // light.
    const double* toward_viewer() const { return view_; }
    const double* toward_light() const { return light_; }

    // Unit vectors in world coordinates along the picture's x and against
    // its y.
    const double* right() const { return right_; }
    const double* up() const { return up_; }

    // Pixels per unit length.
    double scale() const { return scale_; }

private:
    double centre_[3];
    double right_[3], up_[3], view_[3], light_[3];
    double scale_;
    double cx_, cy_;
};

// Renders every block it is given; writes the PNG at finish. The file goes
// to a temporary beside `path` that replaces `path` only when complete: a
// failed run leaves no picture and an existing file untouched.
class preview_sink : public mesh_sink {
public:
    // A picture of the box [lo, hi] (the run's xyz_min and xyz_max).
    preview_sink(const cuvec3f& lo, const cuvec3f& hi, std::string path, preview_settings settings = {});
    ~preview_sink() override;

    // Checks the settings, allocates the picture and creates the temporary,
    // so a bad path fails before any meshing. put() and finish() call it
    // when it has not been called.
    bool open();

    bool put(const mesh_block& block) override;
    bool finish() override;
    // Triangles are drawn one by one: a block may end anywhere.
    bool takes_partial_layers() const override { return true; }

    const preview_view& view() const { return view_; }
    int width() const { return settings_.width; }
    int height() const { return settings_.height; }

    // The picture so far, 3 bytes a pixel (red, green, blue), rows from the
    // top, pixels not covered in preview_background. Empty before open().
    std::vector<uint8_t> rgb() const;

private:
    class file;

    void draw(const float* tri);
    // Rows j0 to j1 - 1 of the picture as it is written (3 bytes a pixel)
    // into `out`; `depth` holds (j1 - j0 + 4) rows of floats to work in.
    void shade_rows(int j0, int j1, float* depth, uint8_t* out) const;

    preview_view view_;
    std::string path_;
    preview_settings settings_;
    double light_[3];  // toward the light, in the picture's frame: right, up, toward the viewer
    std::unique_ptr<std::atomic<uint64_t>[]> pixels_;
    std::unique_ptr<file> file_;
    bool opened_ = false;
    bool failed_ = false;
    bool finished_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
