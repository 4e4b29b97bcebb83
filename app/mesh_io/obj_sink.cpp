// The streamed welded OBJ writer: pool threads format chunks of vertex and
// face lines while the chunks before them are written, in order.
#include "mesh_io/obj_sink.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "mesh_io/chunk_writer.hpp"
#include "mesh_io/mesh_text.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qorcuda::fractallevelset {

// The text carries its own line end, because open writes exactly strlen bytes of it and adds
// nothing.
const char* const obj_comment_line = "# level set written by qorcufracls\n";

namespace {

// Lines per chunk, and the longest line of each kind.
constexpr int64_t chunk_lines = 1 << 16;
// Two bytes for the letter and the line end, then a space and the longest number three times. The
// formatting loops check no bounds, so a longer line layout needs a larger maximum here.
constexpr size_t vertex_line_max = 2 + 3 * (shortest_float_chars + 1);
constexpr size_t face_line_max = 2 + 3 * (index_chars + 1);

} // namespace

// Can run at any stage, since abort does nothing on a file that is not open. Each file holds its
// own directory handle, so neither abort depends on the other.
void obj_sink::drop_files()
{
    out_.abort();
    faces_.abort();
    open_ = false;
}

bool obj_sink::fail_here(int code)
{
    drop_files();
    return fail_file(path_, code);
}

bool obj_sink::open(const char* path)
{
    // A std::string cannot be built from null, so path_ becomes empty; out_.open still gets the
    // null and fails with ENOENT.
    path_ = path != nullptr ? path : "";
    // Refused before it is opened: a pipe without a reader would block.
    const bool opened = out_.open(path, true);
    // ESPIPE is let through to the next test, which gives it a clearer message than the errno
    // text.
    if (!opened && out_.error() != ESPIPE) return fail_file(path_, out_.error());
    if (!opened || out_.in_place()) {
        out_.abort();
        return fail_with(ESPIPE, write_failure(path_) + "OBJ needs a regular file (its faces follow every vertex)");
    }
    if (!out_.write(obj_comment_line, std::strlen(obj_comment_line)) || !faces_.open_scratch(out_)) {
        // When out_ has no error, the comment was written and the scratch file is what failed.
        const int code = out_.error() != 0 ? out_.error() : faces_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool obj_sink::put(const mesh_block& whole) { return put_welded(whole, path_, open_, "OBJ"); }

bool obj_sink::weld(const mesh_block& block) { return weld_and_add(welder_, block); }

bool obj_sink::add_vertices(const float* xyz, int64_t n)
{
    if (!ready(path_, open_, "OBJ")) return false;
    // Tested before anything is written, with nvertices_ still holding the total of the earlier
    // calls.
    if (uint64_t(nvertices_ + n) > ply_sink::vertex_limit()) {
        out_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, write_failure(path_) + "the mesh has more than " +
                                    std::to_string(ply_sink::vertex_limit()) + " distinct vertices");
    }
    const mesh_scale scale = scale_;
    // The chunk count rounds up: 70000 vertices give 2 chunks, the second with 4464 lines, and n =
    // 0 gives none.
    const int err = write_chunks(out_, (n + chunk_lines - 1) / chunk_lines, size_t(chunk_lines) * vertex_line_max,
                                 nthreads_, [&](int64_t c, char* buf) {
                                     char* o = buf;
                                     const int64_t end = std::min(n, (c + 1) * chunk_lines);
                                     for (int64_t i = c * chunk_lines; i < end; ++i) {
                                         float p[3];
                                         if (scale.on)
                                             scale.apply(xyz + 3 * i, p);
                                         else
                                             std::memcpy(p, xyz + 3 * i, sizeof p);
                                         *o++ = 'v';
                                         for (float f : p) {
                                             *o++ = ' ';
                                             o = put_float_shortest(o, f);
                                         }
                                         *o++ = '\n';
                                     }
                                     return size_t(o - buf);
                                 });
    if (err != 0) return fail_here(err);
    // Counted only once the whole batch has succeeded.
    nvertices_ += n;
    return true;
}

bool obj_sink::add_faces(const int32_t* v, int64_t n)
{
    if (!ready(path_, open_, "OBJ")) return false;
    const int err = write_chunks(faces_, (n + chunk_lines - 1) / chunk_lines, size_t(chunk_lines) * face_line_max,
                                 nthreads_, [&](int64_t c, char* buf) {
                                     char* o = buf;
                                     const int64_t end = std::min(n, (c + 1) * chunk_lines);
                                     for (int64_t i = c * chunk_lines; i < end; ++i) {
                                         *o++ = 'f';
                                         for (int k = 0; k < 3; ++k) {
                                             *o++ = ' ';
                                             // Indices in v start at 0 and must already count from
                                             // the file's first vertex, as no block offset is
                                             // added. Widening before the + 1 keeps index
                                             // 2147483647 from overflowing.
                                             o = put_index(o, int64_t(v[3 * i + k]) + 1);
                                         }
                                         *o++ = '\n';
                                     }
                                     return size_t(o - buf);
                                 });
    if (err != 0) return fail_here(err);
    nfaces_ += n;
    return true;
}

bool obj_sink::finish()
{
    if (!ready(path_, open_, "OBJ")) return false;
    open_ = false;
    // The faces land right after the last vertex line: with 1000 bytes in out_ and 400 in faces_,
    // they fill bytes 1000 to 1399. No vertices may be appended after this.
    if (!out_.copy_at(faces_, 0, out_.written(), faces_.written())) return fail_here(out_.error());
    faces_.abort();
    // A failed commit has already removed the temporary, but abort leaves the error code in place
    // for fail_here to report.
    if (!out_.commit()) return fail_here(out_.error());
    return true;
}

} // namespace qorcuda::fractallevelset
