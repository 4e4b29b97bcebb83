// Format names, the extension rule and the sink factory.
#include "mesh_io/mesh_formats.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mesh_io/output_file.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "mesh_io/mesh_scale.hpp"
#include "mesh_io/obj_sink.hpp"
#include "mesh_io/piece_filter.hpp"
#include "mesh_io/ply_sink.hpp"
#include "mesh_io/stl_ascii_sink.hpp"
#include "mesh_io/stl_binary_sink.hpp"
#include "mesh_io/threemf_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"
#include "simplify/simplify_sink.hpp"

namespace qorcuda::fractallevelset {

// The stored error is tested first, so a sink that has failed refuses every later call without
// touching the first recorded line or code. A null buffer is refused only when ntri is above 0, so
// an empty block may carry a null tris.
bool mesh_file_sink::ready(const std::string& path, bool open, const char* kind, const mesh_block* block)
{
    if (!error().empty()) return false;
    if (!open) return fail_with(EBADF, write_failure(path) + "the " + kind + " file is not open");
    if (block != nullptr && block->ntri > 0 && block->tris == nullptr)
        return fail_with(EINVAL, write_failure(path) + "triangles without their buffer");
    return true;
}

namespace {

// A float whose exponent bits are all set: an infinity or NaN.
inline bool nonfinite_bits(const float* f)
{
    // The bits are copied out with memcpy because reading a float through an integer pointer would
    // break the aliasing rules. Infinity is 0x7f800000 and passes the test; 1.0f is 0x3f800000 and
    // does not.
    uint32_t u;
    std::memcpy(&u, f, sizeof u);
    return (u & 0x7f800000u) == 0x7f800000u;
}

} // namespace

const mesh_block& mesh_file_sink::finite_part(const mesh_block& block)
{
    if (keep_nonfinite_) return block;
    // One pass that the compiler vectorises finds the rare block at all.
    const int64_t n = block.ntri * floats_per_triangle;
    // The flags are OR-ed together with no early exit, which keeps the loop free of branches. A
    // block with only finite values is then returned by reference and nothing is copied.
    unsigned any = 0;
    for (int64_t i = 0; i < n; ++i) any |= nonfinite_bits(block.tris + i) ? 1u : 0u;
    if (any == 0) return block;
    // clear() keeps the capacity, so these buffers are reused from block to block. That reuse is
    // also why an earlier returned block stops being valid at the next call.
    finite_tris_.clear();
    finite_ids_.clear();
    int64_t kept = 0;
    for (int64_t t = 0; t < block.ntri; ++t) {
        const float* tri = block.tris + t * floats_per_triangle;
        bool finite = true;
        for (int k = 0; k < floats_per_triangle; ++k) finite = finite && !nonfinite_bits(tri + k);
        if (!finite) {
            ++nonfinite_;
            continue;
        }
        finite_tris_.insert(finite_tris_.end(), tri, tri + floats_per_triangle);
        // Ids must be dropped in step with the coordinates, or a welder would match the wrong
        // corners. They come 3 per triangle against 9 floats: triangle 2 owns floats 18 to 26 and
        // ids 6 to 8.
        if (block.ids != nullptr) finite_ids_.insert(finite_ids_.end(), block.ids + 3 * t, block.ids + 3 * t + 3);
        ++kept;
    }
    // Copying the whole block first carries over zshared, cell_end and id_grid, which still hold
    // for the triangles left. The pointers are replaced only after the loop, because an insert can
    // move the vectors' storage.
    finite_block_ = block;
    finite_block_.tris = finite_tris_.data();
    finite_block_.ids = block.ids != nullptr ? finite_ids_.data() : nullptr;
    finite_block_.ntri = kept;
    return finite_block_;
}

bool mesh_file_sink::fail_file(const std::string& path, int code)
{
    // Code 0 means no failure in error_code(), so a failure that arrives without a code is
    // reported as EIO.
    if (code == 0) code = EIO;
    return fail_with(code, write_failure(path) + outputfile_strerror(code));
}

bool mesh_file_sink::fail_with(int code, const std::string& why)
{
    // Only the first code is kept, matching fail(), which keeps only the first line; the two
    // therefore describe the same failure.
    if (code_ == 0) code_ = code;
    return fail(why);
}

std::string output_failure_line(const std::string& why) { return "inputmain error: " + why; }

const char* mesh_format_name(mesh_format f)
{
    switch (f) {
    case mesh_format::stlbinary: return "stlbinary";
    case mesh_format::ply: return "ply";
    case mesh_format::obj: return "obj";
    case mesh_format::threemf: return "3mf";
    case mesh_format::stl: break;
    }
    return "stl";
}

bool parse_mesh_format(const std::string& name, mesh_format* out)
{
    // Names are compared through mesh_format_name, so reading and writing a name share one table.
    // The match is exact: "ply" is accepted, "PLY" is not, and *out is untouched on failure.
    for (mesh_format f : all_mesh_formats) {
        if (name == mesh_format_name(f)) {
            if (out != nullptr) *out = f;
            return true;
        }
    }
    return false;
}

mesh_format mesh_format_for_path(const std::string& path)
{
    // The directory part goes first, so a dot in a folder name does not count: "run.ply/mesh" has
    // the base "mesh" and gets ASCII STL.
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension, so a file called ".ply" is ASCII STL.
    if (dot == std::string::npos || dot == 0) return mesh_format::stl;
    std::string ext = base.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Binary STL is not in this list, so no extension selects it; it has to be asked for by
    // format.
    for (mesh_format f : {mesh_format::ply, mesh_format::obj, mesh_format::threemf})
        if (ext == mesh_format_name(f)) return f;
    return mesh_format::stl;
}

namespace {

template <typename Sink>
std::unique_ptr<mesh_file_sink> opened(std::unique_ptr<Sink> sink, const char* path, std::string& err, int* code)
{
    if (!sink->open(path)) {
        // The line and code are copied out before the return destroys the sink that holds them.
        err = sink->error();
        if (code != nullptr) *code = sink->error_code();
        return nullptr;
    }
    return sink;
}

template <typename Sink>
std::unique_ptr<mesh_file_sink> open_sink(const char* path, std::string& err, int* code)
{
    return opened(std::unique_ptr<Sink>(new Sink()), path, err, code);
}

} // namespace

std::unique_ptr<mesh_file_sink> open_mesh_output(mesh_format f, const char* path, std::string& err, int* code)
{
    err.clear();
    if (code != nullptr) *code = 0;
    switch (f) {
    case mesh_format::stlbinary: return open_sink<stl_binary_sink>(path, err, code);
    case mesh_format::ply: return open_sink<ply_sink>(path, err, code);
    case mesh_format::obj: return open_sink<obj_sink>(path, err, code);
    case mesh_format::threemf: return open_sink<threemf_sink>(path, err, code);
    case mesh_format::stl: break;
    }
    return open_sink<stl_ascii_sink>(path, err, code);
}

// Builds the chain from the file backwards, each stage owning the next. With everything on,
// triangles pass through the simplifier, then the piece filter, then the writer, with scaling
// last.
std::unique_ptr<mesh_file_sink> open_mesh_output(mesh_format f, const char* path, const mesh_output_options& opts,
                                                 std::string& err, int* code)
{
    std::unique_ptr<mesh_file_sink> sink = open_mesh_output(f, path, err, code);
    if (!sink) return sink;
    // The welded formats scale their vertices as they write them; STL is
    // scaled triangle by triangle in front of its sink. Either way welding
    // sees the coordinates as meshed.
    auto* welded = dynamic_cast<welded_file_sink*>(sink.get());
    // The raw pointer welded stays valid through the moves below, since moving a unique_ptr does
    // not move the object. For a box from -2 to 2 and a size of 100 the factor is 25, so a
    // coordinate of 1 is written as 75.
    if (opts.size_mm > 0) {
        const mesh_scale scale = mesh_scale::to_size(opts.box_lo, opts.box_hi, opts.size_mm);
        if (welded != nullptr)
            welded->set_scale(scale);
        else
            sink.reset(new scaling_sink(std::move(sink), scale));
    }
    if (opts.simplify) {
        // With a piece rule the simplified mesh goes through the piece
        // filter, which writes the file: pieces are chosen among the
        // simplified ones (simplification neither joins pieces nor moves
        // them, and removes the smallest whole), so the filter never holds
        // the full mesh. The budget is of the whole mesh.
        std::unique_ptr<mesh_file_sink> inner = std::move(sink);
        welded_file_sink* inner_welded = welded;
        if (opts.filters_pieces()) {
            std::unique_ptr<piece_filter_sink> filter(
                new piece_filter_sink(std::move(inner), welded, piece_rule{opts.min_piece, opts.largest}));
            if (!filter->open(path)) {
                err = filter->error();
                if (code != nullptr) *code = filter->error_code();
                return nullptr;
            }
            inner = std::move(filter);
            // The simplifier's direct neighbour is now the filter, so it must not be handed the
            // welded writer behind it.
            inner_welded = nullptr;
        }
        simplify_request req;
        req.keep = opts.simplify_keep;
        req.max_error = opts.max_error;
        req.cell_size = opts.cell_size;
        std::unique_ptr<simplify_sink> simplified(new simplify_sink(std::move(inner), inner_welded, req));
        if (!simplified->open(path)) {
            err = simplified->error();
            if (code != nullptr) *code = simplified->error_code();
            return nullptr;
        }
        return simplified;
    }
    if (!opts.filters_pieces()) return sink;
    std::unique_ptr<piece_filter_sink> filter(
        new piece_filter_sink(std::move(sink), welded, piece_rule{opts.min_piece, opts.largest}));
    if (!filter->open(path)) {
        err = filter->error();
        if (code != nullptr) *code = filter->error_code();
        return nullptr;
    }
    return filter;
}

bool resolve_mesh_format(const inputpars& pars, const std::string& path, mesh_format* out, std::string& err)
{
    // A negative number means the setting was not given.
    if (pars.outputformat < 0) {
        *out = mesh_format_for_path(path);
        return true;
    }
    // Checking against the list keeps an unknown number from reaching the switch in
    // open_mesh_output, where it would end up as ASCII STL.
    for (mesh_format f : all_mesh_formats) {
        if (pars.outputformat == static_cast<int>(f)) {
            *out = f;
            return true;
        }
    }
    err = "unknown output format number " + std::to_string(pars.outputformat);
    return false;
}

std::unique_ptr<mesh_file_sink> open_mesh_output(const inputpars& pars, const char* path, std::string& err)
{
    mesh_format f;
    // A std::string cannot be built from a null pointer, so the extension rule sees an empty path
    // instead and picks ASCII STL.
    if (!resolve_mesh_format(pars, path != nullptr ? path : "", &f, err)) return nullptr;
    return open_mesh_output(f, path, err);
}

bool parse_outputformat_value(const char* value, int* field)
{
    mesh_format f;
    // The null test must come first, because the call builds a std::string from value.
    if (value == nullptr || !parse_mesh_format(value, &f)) {
        // The names in this message are written by hand, so a new format has to be added here too.
        // *field keeps its old value on this path.
        std::fprintf(stderr, "parse_input error: outputformat = %s is not one of stl, stlbinary, ply, obj, 3mf\n",
                     quoted_value(qor::qorstring(value != nullptr ? value : "")).cstring);
        return false;
    }
    *field = static_cast<int>(f);
    return true;
}

} // namespace qorcuda::fractallevelset
