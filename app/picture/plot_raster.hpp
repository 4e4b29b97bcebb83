// A plot scene drawn as a raster picture: lines and dots with smoothed
// edges, text in the program's pixel font (picture/glyphs.hpp) at a
// whole multiple of its pixels, so the letters stay sharp.
#ifndef QORCUFRACLS_PLOTRASTER_HPP
#define QORCUFRACLS_PLOTRASTER_HPP

#include <cstdint>
#include <vector>

#include "sweep/sweep_plot.hpp"

namespace qorcuda::fractallevelset {

struct raster_picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top
};

// Draws the scene on white at `zoom` picture pixels per scene pixel (the
// picture is zoom times the scene's width and height).
raster_picture rasterise_plot(const plot_scene& scene, int zoom);

} // namespace qorcuda::fractallevelset

#endif
