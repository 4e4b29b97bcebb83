// The picture writer: an RGB picture encoded as a PNG (8 bits a channel,
// sRGB) with libpng, into an output file that replaces its target whole or
// not at all.
#ifndef QORCUFRACLS_PNGWRITER_HPP
#define QORCUFRACLS_PNGWRITER_HPP

#include <cstdint>
#include <functional>
#include <string>

#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// Fills row `row` (0 at the top) of the picture: 3 * width bytes, red, green
// and blue of each pixel from the left. It must not throw.
using png_row_source = std::function<void(int row, uint8_t* rgb)>;

// Encodes a width x height picture, row by row from `rows`, into `file`,
// which must be open; the caller commits or aborts it. Holds one row in
// memory. On failure `reason` says why in a few words ("write failed", "out
// of memory"); the file's own error(), when set, is the better reason.
bool encode_png(outputfile& file, int width, int height, const png_row_source& rows, std::string& reason);

// Writes the picture `rgb` (3 bytes a pixel, rows from the top) to `path`:
// the file appears only when complete, and on failure nothing is left, an
// existing file stays as it was, and `reason` holds one line without the
// path ("No such file or directory").
bool write_png_file(const std::string& path, int width, int height, const uint8_t* rgb, std::string& reason);

} // namespace qorcuda::fractallevelset

#endif
