// The streamed welded PLY writer.
//
// A block is welded in parallel passes over its corners: every corner claims
// the slot of its coordinates in an open-addressing table, keeping the lowest
// position (first appearance); each corner then reads its slot back. Counts
// of new vertices per chunk give every chunk its first vertex number, so pool
// threads number and format chunks while the chunks before them are written
// in order.
#include "mesh_io/ply_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "qorcu_cpupool.hpp"
#include "mesh_io/chunk_writer.hpp"

// Floats and indices are copied into the file byte for byte, and the header promises little-endian
// data.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary mesh writers store host values as little-endian");

namespace qorcuda::fractallevelset {

namespace {

constexpr uint64_t format_vertex_limit = 0x7FFFFFFFull;
// 0 means no override. It is atomic because the setter and the sinks that read it may be on
// different threads.
std::atomic<uint64_t> vertex_limit_override{0};

constexpr int vertex_bytes = ply_vertex_bytes;
constexpr int face_bytes = ply_face_bytes;

// Corners per chunk of the numbering and writing passes: the welder's.
constexpr int64_t chunk_corners = mesh_welder::chunk_corners;
constexpr int64_t chunk_tris = mesh_welder::chunk_tris;

// Widest numbers the header may have to hold.
constexpr int count_digits = 19;

// The header, its comment line padded with blanks so that it always takes
// header_bytes(): the room is kept before the counts are known.
std::string padded_header(int64_t nvertices, int64_t nfaces, size_t length)
{
    // The blanks go at the end of the comment line, where a PLY reader skips them; the counts and
    // properties stay as they would be without padding.
    auto body = [](const char* vcount, const char* fcount, size_t pad) {
        return std::string("ply\nformat binary_little_endian 1.0\ncomment level set written by qorcufracls") +
               std::string(pad, ' ') + "\nelement vertex " + vcount +
               "\nproperty float x\nproperty float y\nproperty float z\nelement face " + fcount +
               "\nproperty list uchar int vertex_indices\nend_header\n";
    };
    const std::string wide(count_digits, '9');
    // Length 0 asks for the widest header: both counts with 19 digits, as many as the largest
    // int64_t has, and no blanks. Its size is the fixed room. 8 vertices and 12 faces take 3
    // digits of those 38, so 35 blanks make up the rest.
    if (length == 0) return body(wide.c_str(), wide.c_str(), 0);
    char v[32], f[32];
    snprintf(v, sizeof v, "%lld", static_cast<long long>(nvertices));
    snprintf(f, sizeof f, "%lld", static_cast<long long>(nfaces));
    const size_t unpadded = body(v, f, 0).size();
    return body(v, f, length - unpadded);
}

size_t header_bytes()
{
    // Measured once, on first use, and the same from then on. open reserves this many bytes and
    // finish fills exactly as many.
    static const size_t n = padded_header(0, 0, 0).size();
    return n;
}

} // namespace

std::string ply_header(int64_t nvertices, int64_t nfaces) { return padded_header(nvertices, nfaces, header_bytes()); }

size_t ply_header_size() { return header_bytes(); }

std::string ply_vertex_limit_line(const std::string& path)
{
    return write_failure(path) + "the mesh has more than " + std::to_string(ply_sink::vertex_limit()) +
           " distinct vertices, more than PLY's 32-bit indices can number (use outputformat = stl or stlbinary)";
}

// The vertex pass has to end before the face pass starts: it gives out the numbers, and a face may
// use a vertex that first appeared in another chunk.
int ply_write_welded(outputfile& vertices, outputfile& faces, mesh_welder& w, int nthreads, const mesh_scale* scale)
{
    const int64_t nchunks = w.chunks();
    if (nchunks == 0) return 0;
    // Number and write the new vertices, chunk by chunk.
    int err = write_chunks(vertices, nchunks, size_t(chunk_corners) * vertex_bytes, nthreads, [&](int64_t c, char* buf) {
        // The buffer has room for every corner of the chunk to be a new vertex. Usually fewer are,
        // so the callback returns the bytes it really filled.
        char* o = buf;
        if (scale != nullptr && scale->on) {
            w.number_chunk(c, [&o, scale](const float* xyz) {
                // Scaling works on a copy on its way to the file. The block was welded on its
                // unscaled coordinates, so the scale has no say in which corners are one vertex.
                float p[3];
                scale->apply(xyz, p);
                memcpy(o, p, vertex_bytes);
                o += vertex_bytes;
            });
        } else {
            w.number_chunk(c, [&o](const float* xyz) {
                memcpy(o, xyz, vertex_bytes);
                o += vertex_bytes;
            });
        }
        return size_t(o - buf);
    });
    if (err != 0) return err;
    // The kept faces.
    return write_chunks(faces, nchunks, size_t(chunk_tris) * face_bytes, nthreads, [&](int64_t c, char* buf) {
        char* o = buf;
        w.faces_chunk(c, [&o](const int32_t* v) {
            *o = 3;
            // The indices start one byte into the record, after the count, so they are not aligned
            // and need memcpy; 1 + 12 bytes make the 13 of a face.
            memcpy(o + 1, v, 12);
            o += face_bytes;
        });
        return size_t(o - buf);
    });
}

uint64_t ply_sink::vertex_limit()
{
    const uint64_t low = vertex_limit_override.load();
    return low != 0 ? low : format_vertex_limit;
}

void ply_sink::set_vertex_limit_for_tests(uint64_t limit) { vertex_limit_override.store(limit); }

void ply_sink::drop_files()
{
    out_.abort();
    faces_.abort();
    open_ = false;
}

// The code comes in as a value, so callers read it from the file before drop_files aborts that
// file.
bool ply_sink::fail_here(int code)
{
    drop_files();
    return fail_file(path_, code);
}

bool ply_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    // Refused before it is opened: a pipe without a reader would block.
    const bool opened = out_.open(path, true);
    // ESPIPE is left to the next test, which explains in words that PLY needs a regular file.
    // Other errors are reported by their code.
    if (!opened && out_.error() != ESPIPE) return fail_file(path_, out_.error());
    // A target that did open but is written in place is turned away too, because finish has to go
    // back and write the header at offset 0.
    if (!opened || out_.in_place()) {
        out_.abort();
        return fail_with(ESPIPE, write_failure(path_) + "PLY needs a regular file (its counts are written last)");
    }
    // Room for the header, written over at the end.
    if (!out_.write(std::string(header_bytes(), ' ').data(), header_bytes())) {
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    // The scratch file is opened last, so a failure here leaves only out_ to undo.
    if (!faces_.open_scratch(out_)) {
        const int code = faces_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool ply_sink::put(const mesh_block& whole) { return put_welded(whole, path_, open_, "PLY"); }

bool ply_sink::weld(const mesh_block& block) { return weld_and_write(block); }

bool ply_sink::weld_and_write(const mesh_block& block)
{
    mesh_welder& w = welder_;
    w.weld(block);
    // The total already includes this block, so a mesh over the limit is refused before any of the
    // block's vertices are written.
    const int64_t total = w.vertices_after();
    if (uint64_t(total) > vertex_limit()) {
        out_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, ply_vertex_limit_line(path_));
    }

    const int err = ply_write_welded(out_, faces_, w, nthreads_, &scale_);
    if (err != 0) return fail_here(err);
    // Reached only when vertices and faces are both written; a failed block leaves through
    // fail_here.
    w.done();
    return true;
}

// Takes vertices that are already distinct and numbered by the caller, as the piece filter's are.
// They bypass the welder and are counted apart, and vertices() adds the two counts.
bool ply_sink::add_vertices(const float* xyz, int64_t n)
{
    if (!ready(path_, open_, "PLY")) return false;
    if (uint64_t(vertices() + n) > vertex_limit()) {
        out_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, ply_vertex_limit_line(path_));
    }
    const int64_t per_chunk = chunk_tris;
    // The division rounds up: one vertex more than per_chunk makes two chunks, the last holding a
    // single vertex. With n = 0 there are no chunks.
    const int err = write_chunks(out_, (n + per_chunk - 1) / per_chunk, size_t(per_chunk) * vertex_bytes, nthreads_,
                                 [&](int64_t c, char* buf) {
                                     const int64_t b = c * per_chunk, e = std::min(n, b + per_chunk);
                                     for (int64_t i = b; i < e; ++i) {
                                         float p[3];
                                         if (scale_.on)
                                             scale_.apply(xyz + 3 * i, p);
                                         else
                                             memcpy(p, xyz + 3 * i, sizeof p);
                                         memcpy(buf + (i - b) * vertex_bytes, p, vertex_bytes);
                                     }
                                     return size_t(e - b) * vertex_bytes;
                                 });
    if (err != 0) return fail_here(err);
    // Counted after the write has succeeded, because finish works out the place of the faces and
    // the header from this number.
    added_vertices_ += n;
    return true;
}

// Indices are written as given and not checked. They must count from 0 through the vertices of
// this file, in the order they were added.
bool ply_sink::add_faces(const int32_t* v, int64_t n)
{
    if (!ready(path_, open_, "PLY")) return false;
    const int64_t per_chunk = chunk_tris;
    const int err = write_chunks(faces_, (n + per_chunk - 1) / per_chunk, size_t(per_chunk) * face_bytes, nthreads_,
                                 [&](int64_t c, char* buf) {
                                     const int64_t b = c * per_chunk, e = std::min(n, b + per_chunk);
                                     for (int64_t i = b; i < e; ++i) {
                                         char* o = buf + (i - b) * face_bytes;
                                         *o = 3;
                                         memcpy(o + 1, v + 3 * i, 12);
                                     }
                                     return size_t(e - b) * face_bytes;
                                 });
    if (err != 0) return fail_here(err);
    added_faces_ += n;
    return true;
}

bool ply_sink::finish()
{
    if (!ready(path_, open_, "PLY")) return false;
    // The faces after the vertices.
    const uint64_t face_total = uint64_t(faces()) * face_bytes;
    // With 8 vertices the faces start 96 bytes after the header, and 12 faces add 156 bytes.
    const uint64_t to = header_bytes() + uint64_t(vertices()) * vertex_bytes;
    if (!out_.copy_at(faces_, 0, to, face_total)) return fail_here(out_.error());
    // The scratch file is no longer needed once its bytes are copied, so it goes before the header
    // is written.
    faces_.abort();
    const std::string text = ply_header(vertices(), faces());
    open_ = false;
    // The header has exactly the length of the room kept for it; a longer one would run over the
    // first vertices. The commit comes last and is skipped when the header fails, so a file with
    // blank counts is not committed.
    if (!out_.write_at(0, text.data(), text.size()) || !out_.commit()) return fail_here(out_.error());
    return true;
}

} // namespace qorcuda::fractallevelset
