// Welded Wavefront OBJ written block by block: a comment line, then a line
// "v x y z" per vertex, then a line "f a b c" per face (vertex numbers from
// 1, the triangles' winding kept). Welded as the PLY file is, with the same
// vertices, faces and left-out triangles.
//
// Coordinates are written in the shortest form that reads back as the
// same float (std::to_chars), so the file is exact and no longer than it
// needs to be.
//
// Every vertex line comes before every face line, and faces arrive block
// by block with the vertices: the vertex lines go to the target's
// temporary, the face lines to a scratch file beside it, and finish
// appends them. Memory follows the block, not the mesh. A device or pipe
// as target is refused when opening.
#ifndef QORCUFRACLS_OBJSINK_HPP
#define QORCUFRACLS_OBJSINK_HPP

#include <string>

#include "mesh_io/output_file.hpp"
#include "mesh_io/welded_sink.hpp"

namespace qorcuda::fractallevelset {

// The first line of every OBJ file.
extern const char* const obj_comment_line;

class obj_sink : public welded_file_sink {
public:
    // nthreads: threads that format, 0 for one per usable CPU (at most 8).
    explicit obj_sink(int nthreads = 0) : nthreads_(nthreads) {}

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    bool add_vertices(const float* xyz, int64_t n) override;
    bool add_faces(const int32_t* v, int64_t n) override;

    int64_t vertices() const { return nvertices_; }
    int64_t faces() const { return nfaces_; }
    int64_t dropped_triangles() const override { return welder_.dropped_triangles(); }

private:
    bool weld(const mesh_block& block) override;
    void drop_files() override;
    bool fail_here(int code);

    outputfile out_;    // the comment, then the vertex lines
    outputfile faces_;  // the face lines, until finish
    std::string path_;
    int nthreads_;
    bool open_ = false;
    int64_t nvertices_ = 0, nfaces_ = 0;
    mesh_welder welder_;
};

} // namespace qorcuda::fractallevelset

#endif
