// The mesh file formats: the base of the file sinks, the names a parameter
// file uses for the formats, the rule that picks one from the output path,
// and the one place that opens the sink of a format.
//
//   stl        ASCII STL (solid "levelset"), the default
//   stlbinary  binary STL: 80-byte header, 32-bit facet count, 50 bytes a facet
//   ply        binary little-endian PLY, welded (shared vertices)
//   obj        Wavefront OBJ text, welded: "v x y z" and "f a b c" lines
//   3mf        3MF (a zip archive of XML), welded, in millimetres
//
// Beyond the format a run may ask its file to keep only the larger
// connected pieces of the mesh (mesh_io/piece_filter.hpp) and to scale the
// mesh to a size in millimetres (mesh_io/mesh_scale.hpp).
//
// Opening a sink creates its temporary at once, so a path that cannot be
// written fails before any meshing.
#ifndef QORCUFRACLS_MESHFORMATS_HPP
#define QORCUFRACLS_MESHFORMATS_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

class inputpars;

enum class mesh_format { stl, stlbinary, ply, obj, threemf };

// Every format, in the order of the enum.
constexpr mesh_format all_mesh_formats[] = {mesh_format::stl, mesh_format::stlbinary, mesh_format::ply,
                                            mesh_format::obj, mesh_format::threemf};

// A sink that writes one file. A failure leaves nothing behind: the
// temporaries are removed and an existing target stays as it was, also when
// the sink is destroyed without finish().
class mesh_file_sink : public mesh_sink {
public:
    // 0, or the errno value (or outputfile_refused_symlink) of the first
    // failure; error() holds the line that names it.
    int error_code() const { return code_; }

    // Triangles the format left out (see the PLY sink); 0 for STL.
    virtual int64_t dropped_triangles() const { return 0; }

    // Connected pieces of the mesh and their triangles that the file left
    // out (--min-piece, --largest); -1 for a file that keeps every piece.
    virtual int64_t dropped_pieces() const { return -1; }
    virtual int64_t dropped_piece_triangles() const { return -1; }

    // Triangles left out because a coordinate was not finite (NaN or
    // infinite): no file gets such a vertex, whatever the field gave.
    int64_t nonfinite_triangles() const { return nonfinite_; }

    // Writes every triangle as given, finite or not: for a caller that
    // writes a buffer of its own byte for byte (the bag's save_stl).
    void keep_nonfinite() { keep_nonfinite_ = true; }

protected:
    // The checks every put() and finish() starts with: false, with the
    // line, once the sink failed, while it is not open ("the KIND file is
    // not open"), or for a block of triangles without their buffer.
    bool ready(const std::string& path, bool open, const char* kind, const mesh_block* block = nullptr);
    // Records "could not write PATH: REASON" for an output-file error code.
    bool fail_file(const std::string& path, int code);
    // Records a failure that is not the file's, with its code.
    bool fail_with(int code, const std::string& why);
    // The block itself, or, when it holds triangles with a coordinate that
    // is not finite, a copy without them (valid until the next call),
    // counted in nonfinite_triangles().
    const mesh_block& finite_part(const mesh_block& block);

private:
    int code_ = 0;
    int64_t nonfinite_ = 0;
    bool keep_nonfinite_ = false;
    std::vector<float> finite_tris_;
    std::vector<uint64_t> finite_ids_;
    mesh_block finite_block_;
};

// The parameter-file name of a format ("stl", "stlbinary", "ply", "obj", "3mf").
const char* mesh_format_name(mesh_format f);

// Reads a format name; false for anything else.
bool parse_mesh_format(const std::string& name, mesh_format* out);

// The format a path's extension asks for: ".ply" PLY, ".obj" OBJ, ".3mf"
// 3MF, anything else (".stl" included) ASCII STL. Case is ignored.
mesh_format mesh_format_for_path(const std::string& path);

// What a run asks of its mesh file beyond the format.
struct mesh_output_options {
    // Connected pieces of fewer triangles are left out; 0 keeps every piece.
    int64_t min_piece = 0;
    // Only the this many largest pieces are kept; 0 keeps every piece.
    int64_t largest = 0;
    // The mesh scaled so that the box's longest side is this many
    // millimetres, the box's lower corner at the origin; 0 leaves the
    // coordinates as meshed.
    double size_mm = 0;
    float box_lo[3] = {0, 0, 0};
    float box_hi[3] = {0, 0, 0};
    // The mesh simplified while it is made (simplify/simplify_sink.hpp):
    // about the fraction simplify_keep of its triangles, or about
    // simplify_triangles in all (the fraction set once the full count is
    // known), with the surface within max_error cell sizes (0: no bound)
    // of the full one. cell_size: the longest side of a grid cell.
    bool simplify = false;
    double simplify_keep = 1;
    int64_t simplify_triangles = 0;
    double max_error = 0;
    double cell_size = 0;

    bool filters_pieces() const { return min_piece > 0 || largest > 0; }
};

// Opens the sink of format f writing `path` in one process (a run spread
// over processes writes through distributed/mesh_file.hpp). Null on
// failure, with one line in err (and the errno value in *code when given);
// nothing is created then.
std::unique_ptr<mesh_file_sink> open_mesh_output(mesh_format f, const char* path, std::string& err,
                                                 int* code = nullptr);
// The same with the options: the pieces filtered and the coordinates scaled
// as they ask (a sink of one process only).
std::unique_ptr<mesh_file_sink> open_mesh_output(mesh_format f, const char* path, const mesh_output_options& opts,
                                                 std::string& err, int* code = nullptr);

// The format of a run: the `outputformat` setting when given, else the
// output path's extension. False with one line in err for an unknown name.
bool resolve_mesh_format(const inputpars& pars, const std::string& path, mesh_format* out, std::string& err);

// resolve_mesh_format then open_mesh_output, for the front of a run.
std::unique_ptr<mesh_file_sink> open_mesh_output(const inputpars& pars, const char* path, std::string& err);

// The program's line for a failure of an output, from the line a sink or
// the preview recorded ("could not write PATH: REASON"): "inputmain error:
// could not write PATH: REASON". The command line and the Python module
// word write failures alike through it.
std::string output_failure_line(const std::string& why);

// The parameter file's `outputformat` value: stores the format's number
// (static_cast<int>(mesh_format)) in *field, or prints one line and returns
// false for an unknown name.
bool parse_outputformat_value(const char* value, int* field);

} // namespace qorcuda::fractallevelset

#endif
