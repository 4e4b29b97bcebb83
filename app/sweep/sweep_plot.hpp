// The sweep's plot: log(area per face) against log n with the points and the
// fitted line, and beneath it the local slopes against n with the fitted
// dimension and the smooth surface's 2 as reference lines.
//
// The plot is first laid out as a scene of lines, dots and labels in pixel
// coordinates; a renderer turns the scene into a file. SVG is rendered here,
// as text; picture/plot_raster.* draws the same scene as a raster for
// PNG, at sweep_plot_png_zoom times its size so its pixel font reads well.
#ifndef QORCUFRACLS_SWEEPPLOT_HPP
#define QORCUFRACLS_SWEEPPLOT_HPP

#include <string>
#include <vector>

#include "sweep/sweep.hpp"

namespace qorcuda::fractallevelset {

// Pixel coordinates, x to the right and y down, origin at the top left.
struct plot_scene {
    struct line {
        double x0, y0, x1, y1;
        const char* colour;  // "#rrggbb"
        double width;
        bool dashed;
    };
    struct dot {
        double x, y, r;
        const char* colour;
    };
    struct label {
        double x, y;  // the text's baseline at its anchor
        std::string text;
        int anchor;   // -1 start, 0 middle, 1 end
        double size;  // pixels
        bool vertical;  // turned a quarter anticlockwise
        const char* colour;
    };
    int width = 0;
    int height = 0;
    std::vector<line> lines;
    std::vector<dot> dots;
    std::vector<label> labels;
};

// Lays out the plot of a sweep. Rows whose area is not positive are left
// out; the fitted line and the dimension appear when the fit succeeded.
plot_scene sweep_plot_scene(const sweep_result& result);

// The scene as an SVG document.
std::string svg_document(const plot_scene& scene);

// Picture pixels per scene pixel of a PNG plot.
constexpr int sweep_plot_png_zoom = 2;

// Whether a plot can be written to `path` (the directory must take a new
// file); one line in `error` otherwise.
bool check_sweep_plot_path(const std::string& path, std::string& error);

// Writes the plot of the sweep to `path`: PNG when the name ends in ".png",
// SVG otherwise. The file appears only when complete (it is written beside
// the target under a temporary name, then renamed); on failure nothing is
// left and `error` holds one line.
bool write_sweep_plot(const std::string& path, const sweep_result& result, std::string& error);

} // namespace qorcuda::fractallevelset

#endif
