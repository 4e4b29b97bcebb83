// The streamed 3MF writer. The archive is written by libzip through two
// sources of ours: the archive itself is a writable source over the
// target's temporary (libzip writes, seeks back to complete a local
// header, and writes the directory last), and the model is a readable
// source that hands out the model's opening, the vertex elements, the
// middle, the triangle elements and its close, in turn, from the scratch
// files. Entries carry a fixed time, so a mesh gives the same bytes on
// every run.
#include "mesh_io/threemf_sink.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "mesh_io/chunk_writer.hpp"
#include "mesh_io/mesh_text.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qorcuda {
namespace fractallevelset {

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

constexpr int64_t chunk_lines = 1 << 16;
constexpr size_t vertex_line_max = sizeof("<vertex x=\"\" y=\"\" z=\"\"/>\n") + 3 * shortest_float_chars;
constexpr size_t face_line_max = sizeof("<triangle v1=\"\" v2=\"\" v3=\"\"/>\n") + 3 * index_chars;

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

    void add_text(const char* s) { pieces[npieces++] = piece{s, nullptr, std::strlen(s)}; }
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
        st->size = m.size();
        st->mtime = entry_time;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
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

bool threemf_sink::fail_here(int code)
{
    out_.abort();
    vertices_.abort();
    faces_.abort();
    open_ = false;
    return fail_file(path_, code);
}

bool threemf_sink::fail_zip(const std::string& why)
{
    out_.abort();
    vertices_.abort();
    faces_.abort();
    open_ = false;
    return fail_with(EIO, "cannot write " + path_ + ": " + why);
}

bool threemf_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    const std::string line = "cannot write " + path_ + ": 3MF needs a regular file (a zip archive is written at offsets)";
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

bool threemf_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "3MF", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    if (block.ntri > mesh_welder::max_block_tris) {
        out_.abort();
        vertices_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, ply_block_limit_line(path_, block.ntri));
    }
    try {
        return weld_and_add(welder_, block);
    } catch (const std::bad_alloc&) {
        return fail_here(ENOMEM);
    }
}

bool threemf_sink::add_vertices(const float* xyz, int64_t n)
{
    if (!ready(path_, open_, "3MF")) return false;
    if (uint64_t(nvertices_ + n) > ply_sink::vertex_limit()) {
        out_.abort();
        vertices_.abort();
        faces_.abort();
        open_ = false;
        return fail_with(EFBIG, "cannot write " + path_ + ": the mesh has more than " +
                                    std::to_string(ply_sink::vertex_limit()) + " distinct vertices");
    }
    const mesh_scale scale = scale_;
    const int err = write_chunks(vertices_, (n + chunk_lines - 1) / chunk_lines, size_t(chunk_lines) * vertex_line_max,
                                 nthreads_, [&](int64_t c, char* buf) {
                                     char* o = buf;
                                     const int64_t end = std::min(n, (c + 1) * chunk_lines);
                                     for (int64_t i = c * chunk_lines; i < end; ++i) {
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
                                         o = put_text(o, "\"/>\n");
                                     }
                                     return size_t(o - buf);
                                 });
    if (err != 0) return fail_here(err);
    nvertices_ += n;
    return true;
}

bool threemf_sink::add_faces(const int32_t* v, int64_t n)
{
    if (!ready(path_, open_, "3MF")) return false;
    const int err = write_chunks(faces_, (n + chunk_lines - 1) / chunk_lines, size_t(chunk_lines) * face_line_max,
                                 nthreads_, [&](int64_t c, char* buf) {
                                     char* o = buf;
                                     const int64_t end = std::min(n, (c + 1) * chunk_lines);
                                     for (int64_t i = c * chunk_lines; i < end; ++i) {
                                         o = put_text(o, "<triangle v1=\"");
                                         o = put_index(o, v[3 * i]);
                                         o = put_text(o, "\" v2=\"");
                                         o = put_index(o, v[3 * i + 1]);
                                         o = put_text(o, "\" v3=\"");
                                         o = put_index(o, v[3 * i + 2]);
                                         o = put_text(o, "\"/>\n");
                                     }
                                     return size_t(o - buf);
                                 });
    if (err != 0) return fail_here(err);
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
    if (nfaces_ > 0) {
        model.add_text(model_open);
        model.add_file(&vertices_);
        model.add_text(model_middle);
        model.add_file(&faces_);
        model.add_text(model_close);
    } else {
        model.add_text(model_empty);
    }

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
        return zip_set_file_compression(za, zip_uint64_t(i), ZIP_CM_DEFLATE, zip_uint32_t(level)) == 0 &&
               zip_file_set_mtime(za, zip_uint64_t(i), entry_time, 0) == 0;
    };
    const bool added =
        add("[Content_Types].xml",
            zip_source_buffer(za, threemf_content_types, std::strlen(threemf_content_types), 0), 9) &&
        add("_rels/.rels", zip_source_buffer(za, threemf_relationships, std::strlen(threemf_relationships), 0), 9) &&
        add(threemf_model_name, zip_source_function(za, model_callback, &model), compression_level);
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

} // namespace fractallevelset
} // namespace qorcuda
