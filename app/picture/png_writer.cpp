// The PNG encoder over libpng, and a picture written whole to a path.
#include "picture/png_writer.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

namespace qorcuda::fractallevelset {

namespace {

// What libpng's callbacks need.
struct png_job {
    outputfile* file;
    const png_row_source* rows;
    int width, height;
    // Borrowed from encode_png's vector, so a longjmp out of encode leaks nothing.
    uint8_t* row;  // 3 * width bytes
    char message[200];
};

void png_on_error(png_structp png, png_const_charp msg)
{
    auto* job = static_cast<png_job*>(png_get_error_ptr(png));
    // Keeps the first message, cut to fit the array.
    if (job->message[0] == '\0') snprintf(job->message, sizeof job->message, "%s", msg);
    // libpng requires its error handler not to return; this lands at the setjmp in encode.
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, size_t n)
{
    auto* job = static_cast<png_job*>(png_get_io_ptr(png));
    // A short write becomes a libpng error, so control leaves through png_on_error rather than
    // returning to the encoder.
    if (!job->file->write(data, n)) png_error(png, "write failed");
}

void png_on_flush(png_structp) {}

// Only plain data lives in this frame, as libpng leaves it by longjmp on an
// error.
bool encode(png_job* job)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, png_on_error, png_on_warning);
    if (!png) {
        snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and 1 after an error in any later libpng call, so this
    // one branch cleans up for all of them. info is set before setjmp and not changed until the
    // final destroy, so its value is still defined after the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (job->message[0] == '\0') snprintf(job->message, sizeof job->message, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, job, png_on_write, png_on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->width), static_cast<png_uint_32>(job->height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (int j = 0; j < job->height; ++j) {
        (*job->rows)(j, job->row);
        // May jump back to the setjmp above, skipping the rest of the loop.
        png_write_row(png, job->row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool encode_png(outputfile& file, int width, int height, const png_row_source& rows, std::string& reason)
{
    if (width < 1 || height < 1) {
        reason = "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
        return false;
    }
    std::vector<uint8_t> row;
    try {
        row.resize(3 * static_cast<size_t>(width));
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
    // Zeroing the job leaves message empty, which the handlers read as no error recorded yet.
    png_job job{};
    job.file = &file;
    job.rows = &rows;
    job.width = width;
    job.height = height;
    job.row = row.data();
    if (encode(&job)) return true;
    reason = job.message;
    return false;
}

bool write_png_file(const std::string& path, int width, int height, const uint8_t* rgb, std::string& reason)
{
    outputfile file;
    if (!file.open(path.c_str())) {
        reason = outputfile_strerror(file.error());
        return false;
    }
    const size_t stride = 3 * static_cast<size_t>(width);
    const png_row_source rows = [&](int j, uint8_t* out) {
        // With width 4 the stride is 12 bytes, so row 2 starts at byte 24. encode_png rejects
        // sizes below 1 before it asks for a row.
        const uint8_t* src = rgb + static_cast<size_t>(j) * stride;
        std::copy(src, src + stride, out);
    };
    // commit runs only after a complete encode; if either fails, control falls through to the
    // abort.
    if (encode_png(file, width, height, rows, reason) && file.commit()) return true;
    // A file error replaces the encoder's general reason, and is read before abort. After a failed
    // commit it is the only source of a reason, as encode_png succeeded without setting one.
    if (file.error() != 0) reason = outputfile_strerror(file.error());
    file.abort();
    return false;
}

} // namespace qorcuda::fractallevelset
