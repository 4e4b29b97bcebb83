// The streamed 3MF writer. The archive is written by libzip through two
// sources of ours: the archive itself is a writable source over the
// target's temporary (libzip writes, seeks back to complete a local
// header, and writes the directory last), and the model is a readable
// source that hands out the model already compressed: its opening, the
// vertex elements, the middle, the triangle elements and its close, in
// turn, from the scratch files. Each chunk of elements is deflated on its
// own by the thread that formats it (a raw deflate segment ending on a
// byte boundary, as parallel gzip tools do), so compression runs on every
// core while the mesh is made; segments one after the other, the last one
// final, form one deflate stream, and the chunks' CRC-32s combine into the
// model's. libzip copies data a source states as deflated without
// compressing it again. Entries carry a fixed time, so a mesh gives the
// same bytes on every run.
#include "mesh_io/threemf_sink.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "mesh_io/chunk_writer.hpp"
#include "mesh_io/mesh_text.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qorcuda::fractallevelset {

const char* const threemf_model_name = "3D/3dmodel.model";

const char* const threemf_content_types =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    " <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    " <Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
    "</Types>\n";

const char* const threemf_relationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
    "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
    "</Relationships>\n";

namespace {

const char* const model_open =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">qorcufracls</metadata>\n"
    " <resources>\n"
    "  <object id=\"1\" type=\"model\">\n"
    "   <mesh>\n"
    "    <vertices>\n";
const char* const model_middle =
    "    </vertices>\n"
    "    <triangles>\n";
const char* const model_close =
    "    </triangles>\n"
    "   </mesh>\n"
    "  </object>\n"
    " </resources>\n"
    " <build>\n"
    "  <item objectid=\"1\"/>\n"
    " </build>\n"
    "</model>\n";
// A mesh without triangles is no valid object: the model then has none.
const char* const model_empty =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
    " <metadata name=\"Application\">qorcufracls</metadata>\n"
    " <resources/>\n"
    " <build/>\n"
    "</model>\n";

// 2000-01-01 00:00 UTC: the time every entry carries.
constexpr time_t entry_time = 946684800;

// Lines per chunk: each chunk is deflated on its own, in a buffer that holds
// its text and the deflated text (about 2.3 MB for vertices).
constexpr int64_t chunk_lines = 1 << 14;
constexpr size_t vertex_line_max = sizeof("<vertex x=\"\" y=\"\" z=\"\"/>\n") + 3 * shortest_float_chars;
constexpr size_t face_line_max = sizeof("<triangle v1=\"\" v2=\"\" v3=\"\"/>\n") + 3 * index_chars;

// One raw deflate segment of in[0, n) at out (room bytes); `last` ends the
// stream. Returns its length, 0 when zlib could not work (no memory). A
// segment that is not the last ends with an empty stored block, on a byte
// boundary, so segments can follow one another.
size_t deflate_segment(const char* in, size_t n, bool last, char* out, size_t room)
{
    z_stream z{};
    if (deflateInit2(&z, threemf_sink::compression_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = uInt(room);
    const int r = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    const size_t len = room - z.avail_out;
    deflateEnd(&z);
    const bool done = last ? r == Z_STREAM_END : (r == Z_OK && z.avail_in == 0 && z.avail_out > 0);
    return done ? len : 0;
}

// Room for the deflated segment of n bytes.
size_t segment_room(size_t n) { return size_t(deflateBound(nullptr, uLong(n))) + 64; }

// The archive as libzip writes it: the temporary, written at offsets.
struct archive_target {
    outputfile* file;
    uint64_t at = 0;    // where the next write goes
    uint64_t end = 0;   // the bytes written so far
    zip_error_t error;
};

zip_int64_t archive_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    archive_target& t = *static_cast<archive_target*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                              ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT: {
        // A new archive: there is nothing to read.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t.error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_SEEK:
        return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
        t.at = t.end = 0;
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!t.file->write_at(t.at, data, size_t(len))) {
            zip_error_set(&t.error, ZIP_ER_WRITE, t.file->error());
            return -1;
        }
        t.at += len;
        t.end = std::max(t.end, t.at);
        return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(t.at, t.end, data, len, &t.error);
        if (to < 0) return -1;
        t.at = uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return zip_int64_t(t.at);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&t.error, data, len);
    default:
        zip_error_set(&t.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The model, read out of its pieces in turn.
struct model_source {
    struct piece {
        const char* text;     // or, when null:
        outputfile* scratch;  // a scratch file's bytes
        uint64_t size;
    };
    piece pieces[5];
    int npieces = 0;
    int at = 0;          // the piece being read
    uint64_t within = 0; // bytes of it read
    zip_error_t error;

    uint64_t text_size = 0;  // the model's bytes before deflating
    uint32_t crc = 0;        // their CRC-32

    void add_bytes(const std::string& s) { pieces[npieces++] = piece{s.data(), nullptr, s.size()}; }
    void add_file(outputfile* f) { pieces[npieces++] = piece{nullptr, f, f->written()}; }
    uint64_t size() const
    {
        uint64_t n = 0;
        for (int i = 0; i < npieces; ++i) n += pieces[i].size;
        return n;
    }
};

zip_int64_t model_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    model_source& m = *static_cast<model_source*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN:
        m.at = 0;
        m.within = 0;
        return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &m.error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = m.text_size;
        st->comp_size = m.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = m.crc;
        st->mtime = entry_time;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_READ: {
        char* out = static_cast<char*>(data);
        uint64_t given = 0;
        while (given < len && m.at < m.npieces) {
            const model_source::piece& p = m.pieces[m.at];
            const uint64_t n = std::min<uint64_t>(len - given, p.size - m.within);
            if (p.text != nullptr) {
                std::memcpy(out + given, p.text + m.within, size_t(n));
            } else if (n > 0 && !p.scratch->read_at(m.within, out + given, size_t(n))) {
                zip_error_set(&m.error, ZIP_ER_READ, p.scratch->error());
                return -1;
            }
            given += n;
            m.within += n;
            if (m.within == p.size) {
                ++m.at;
                m.within = 0;
            }
        }
        return zip_int64_t(given);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m.error, data, len);
    default:
        zip_error_set(&m.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

void threemf_sink::drop_files()
{
    out_.abort();
    vertices_.abort();
    faces_.abort();
    open_ = false;
}

bool threemf_sink::fail_here(int code)
{
    drop_files();
    return fail_file(path_, code);
}

bool threemf_sink::fail_zip(const std::string& why)
{
    out_.abort();
    vertices_.abort();
    faces_.abort();
    open_ = false;
    return fail_with(EIO, write_failure(path_) + why);
}

bool threemf_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    const std::string line = write_failure(path_) + "3MF needs a regular file (a zip archive is written at offsets)";
    // "-" would be taken for standard output, which cannot hold an archive.
    if (path_ == "-") return fail_with(ESPIPE, line);
    // Refused before it is opened: a pipe without a reader would block.
    const bool opened = out_.open(path, true);
    if (!opened && out_.error() != ESPIPE) return fail_file(path_, out_.error());
    if (!opened || out_.in_place()) {
        out_.abort();
        return fail_with(ESPIPE, line);
    }
    if (!vertices_.open_scratch(out_) || !faces_.open_scratch(out_)) {
        const int code = vertices_.error() != 0 ? vertices_.error() : faces_.error();
        out_.abort();
        vertices_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool threemf_sink::put(const mesh_block& whole) { return put_welded(whole, path_, open_, "3MF"); }

bool threemf_sink::weld(const mesh_block& block) { return weld_and_add(welder_, block); }

// Formats lines [c * chunk_lines, ...) of n with `line` into the top of
// buf, deflates them to its bottom, and notes the chunk's CRC and length.
template <typename Line>
size_t threemf_sink::deflated_chunk(int64_t c, int64_t n, size_t line_max, char* buf, Line&& line)
{
    const size_t text_room = size_t(chunk_lines) * line_max;
    char* text = buf + segment_room(text_room);
    char* o = text;
    const int64_t end = std::min(n, (c + 1) * chunk_lines);
    for (int64_t i = c * chunk_lines; i < end; ++i) o = line(o, i);
    const size_t len = size_t(o - text);
    chunk_crc_[size_t(c)] = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), uInt(len)));
    chunk_len_[size_t(c)] = len;
    const size_t out = deflate_segment(text, len, false, buf, segment_room(text_room));
    if (out == 0) deflate_failed_.store(true);
    return out;
}

bool threemf_sink::write_deflated(outputfile& to, int64_t n, size_t line_max, size_t (*format)(void*, int64_t, char*),
                                  void* ctx, uint32_t& crc, uint64_t& size)
{
    const int64_t nchunks = (n + chunk_lines - 1) / chunk_lines;
    chunk_crc_.assign(size_t(nchunks), 0);
    chunk_len_.assign(size_t(nchunks), 0);
    const size_t text_room = size_t(chunk_lines) * line_max;
    const int err = write_chunks(to, nchunks, segment_room(text_room) + text_room, nthreads_, ctx, format);
    if (err != 0) return fail_here(err);
    if (deflate_failed_.load()) return fail_here(ENOMEM);
    for (int64_t c = 0; c < nchunks; ++c) {
        crc = uint32_t(crc32_combine(crc, chunk_crc_[size_t(c)], z_off_t(chunk_len_[size_t(c)])));
        size += chunk_len_[size_t(c)];
    }
    return true;
}

bool threemf_sink::add_vertices(const float* xyz, int64_t n)
{
    if (!ready(path_, open_, "3MF")) return false;
    if (uint64_t(nvertices_ + n) > ply_sink::vertex_limit()) {
        out_.abort();
        vertices_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, write_failure(path_) + "the mesh has more than " +
                                    std::to_string(ply_sink::vertex_limit()) + " distinct vertices");
    }
    const mesh_scale scale = scale_;
    auto line = [xyz, &scale](char* o, int64_t i) {
        float p[3];
        if (scale.on)
            scale.apply(xyz + 3 * i, p);
        else
            std::memcpy(p, xyz + 3 * i, sizeof p);
        o = put_text(o, "<vertex x=\"");
        o = put_float_shortest(o, p[0]);
        o = put_text(o, "\" y=\"");
        o = put_float_shortest(o, p[1]);
        o = put_text(o, "\" z=\"");
        o = put_float_shortest(o, p[2]);
        return put_text(o, "\"/>\n");
    };
    auto chunk = [&](int64_t c, char* buf) { return deflated_chunk(c, n, vertex_line_max, buf, line); };
    using chunk_t = decltype(chunk);
    if (!write_deflated(vertices_, n, vertex_line_max,
                        [](void* ctx, int64_t c, char* buf) { return (*static_cast<chunk_t*>(ctx))(c, buf); }, &chunk,
                        vertex_crc_, vertex_text_))
        return false;
    nvertices_ += n;
    return true;
}

bool threemf_sink::add_faces(const int32_t* v, int64_t n)
{
    if (!ready(path_, open_, "3MF")) return false;
    auto line = [v](char* o, int64_t i) {
        o = put_text(o, "<triangle v1=\"");
        o = put_index(o, v[3 * i]);
        o = put_text(o, "\" v2=\"");
        o = put_index(o, v[3 * i + 1]);
        o = put_text(o, "\" v3=\"");
        o = put_index(o, v[3 * i + 2]);
        return put_text(o, "\"/>\n");
    };
    auto chunk = [&](int64_t c, char* buf) { return deflated_chunk(c, n, face_line_max, buf, line); };
    using chunk_t = decltype(chunk);
    const bool ok = write_deflated(faces_, n, face_line_max,
                                   [](void* ctx, int64_t c, char* buf) { return (*static_cast<chunk_t*>(ctx))(c, buf); },
                                   &chunk, face_crc_, face_text_);
    if (!ok) return false;
    nfaces_ += n;
    return true;
}

bool threemf_sink::finish()
{
    if (!ready(path_, open_, "3MF")) return false;
    archive_target target;
    target.file = &out_;
    zip_error_init(&target.error);
    model_source model;
    zip_error_init(&model.error);
    // The model's fixed text, deflated as the segments around the chunks.
    std::string head, middle, close;
    auto segment = [](const char* text, bool last, std::string& out) {
        const size_t n = std::strlen(text);
        out.resize(segment_room(n));
        out.resize(deflate_segment(text, n, last, &out[0], out.size()));
        return !out.empty();
    };
    auto text_crc = [](const char* text) { return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), uInt(std::strlen(text)))); };
    bool deflated = true;
    if (nfaces_ > 0) {
        deflated = segment(model_open, false, head) && segment(model_middle, false, middle) &&
                   segment(model_close, true, close);
        model.add_bytes(head);
        model.add_file(&vertices_);
        model.add_bytes(middle);
        model.add_file(&faces_);
        model.add_bytes(close);
        // open, vertices, middle, faces, close: the CRC of the whole text.
        uint32_t crc = text_crc(model_open);
        crc = uint32_t(crc32_combine(crc, vertex_crc_, z_off_t(vertex_text_)));
        crc = uint32_t(crc32_combine(crc, text_crc(model_middle), z_off_t(std::strlen(model_middle))));
        crc = uint32_t(crc32_combine(crc, face_crc_, z_off_t(face_text_)));
        crc = uint32_t(crc32_combine(crc, text_crc(model_close), z_off_t(std::strlen(model_close))));
        model.crc = crc;
        model.text_size = std::strlen(model_open) + vertex_text_ + std::strlen(model_middle) + face_text_ +
                          std::strlen(model_close);
    } else {
        // Vertices of no face are not written (none come without faces).
        deflated = segment(model_empty, true, head);
        model.add_bytes(head);
        model.crc = text_crc(model_empty);
        model.text_size = std::strlen(model_empty);
    }
    if (!deflated) return fail_here(ENOMEM);

    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(archive_callback, &target, &err);
    zip_t* za = src != nullptr ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err) : nullptr;
    if (za == nullptr) {
        if (src != nullptr) zip_source_free(src);
        const std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        return fail_zip(why);
    }
    zip_error_fini(&err);
    // Adds one entry; its source then belongs to the archive.
    auto add = [&](const char* name, zip_source_t* s, int level) {
        if (s == nullptr) return false;
        const zip_int64_t i = zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(s);
            return false;
        }
        // A level of -1: the source's data is deflated already and is copied.
        return (level < 0 || zip_set_file_compression(za, zip_uint64_t(i), ZIP_CM_DEFLATE, zip_uint32_t(level)) == 0) &&
               zip_file_set_mtime(za, zip_uint64_t(i), entry_time, 0) == 0;
    };
    const bool added =
        add("[Content_Types].xml",
            zip_source_buffer(za, threemf_content_types, std::strlen(threemf_content_types), 0), 9) &&
        add("_rels/.rels", zip_source_buffer(za, threemf_relationships, std::strlen(threemf_relationships), 0), 9) &&
        add(threemf_model_name, zip_source_function(za, model_callback, &model), -1);
    if (!added) {
        const std::string why = zip_strerror(za);
        zip_discard(za);
        return fail_zip(why);
    }
    open_ = false;
    if (zip_close(za) != 0) {
        // The line of the write that failed, when it was ours.
        const int code = out_.error() != 0 ? out_.error() : vertices_.error() != 0 ? vertices_.error() : faces_.error();
        const std::string why = zip_strerror(za);
        zip_discard(za);
        if (code != 0) return fail_here(code);
        return fail_zip(why);
    }
    vertices_.abort();
    faces_.abort();
    if (!out_.commit()) return fail_here(out_.error());
    return true;
}

} // namespace qorcuda::fractallevelset
