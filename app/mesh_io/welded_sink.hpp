// The base of the welded file formats (PLY, OBJ, 3MF): a mesh taken either
// as triangles, welded here into numbered vertices and faces, or as
// numbered vertices and faces already (from the piece filter, which welds
// itself and keeps only some pieces).
//
// Vertices are numbered from 0 in the order they are added; a face names
// three vertices added before it. The writers see only numbers,
// coordinates and faces, never the rule that welded them.
#ifndef QORCUFRACLS_WELDEDSINK_HPP
#define QORCUFRACLS_WELDEDSINK_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_scale.hpp"
#include "mesh_io/mesh_welder.hpp"

namespace qorcuda::fractallevelset {

class welded_file_sink : public mesh_file_sink {
public:
    // Appends n vertices (x, y, z each), numbered on from those added
    // before. False on failure, as put().
    virtual bool add_vertices(const float* xyz, int64_t n) = 0;
    // Appends n faces, three vertex numbers each, with the winding given.
    virtual bool add_faces(const int32_t* v, int64_t n) = 0;

    // Welded by id (mesh_io/mesh_welder.hpp): the engines give a welding
    // sink ids and cell_end, so its blocks may end within a layer.
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return true; }

    // Coordinates are written through this map (see mesh_io/mesh_scale.hpp).
    void set_scale(const mesh_scale& s) { scale_ = s; }

protected:
    // put() of every welded format: the checks a file sink starts with, the
    // triangles that are not finite left out, the welder's block limit, then
    // weld(block). Any failure drops the sink's files first.
    bool put_welded(const mesh_block& whole, const std::string& path, bool open, const char* kind);
    // Welds a block that passed put_welded's checks. May throw std::bad_alloc.
    virtual bool weld(const mesh_block& block) = 0;
    // Closes and removes the sink's files: the first step of any failure.
    virtual void drop_files() = 0;

    // Welds the block with `w` and adds its new vertices and kept faces;
    // the arrays are kept for the next block. Throws std::bad_alloc.
    bool weld_and_add(mesh_welder& w, const mesh_block& block);

    mesh_scale scale_;

private:
    std::vector<float> vertices_;
    std::vector<int32_t> faces_;
};

// The line of the welded writers' block limit, for the file at `path`: a
// block larger than the welder takes at once.
std::string ply_block_limit_line(const std::string& path, int64_t ntri);

// The new vertices and the kept faces of the block `w` welded last, into
// the arrays (resized to them), numbered and gathered on the CPU pool.
// Throws std::bad_alloc.
void gather_welded(mesh_welder& w, std::vector<float>& vertices, std::vector<int32_t>& faces);

} // namespace qorcuda::fractallevelset

#endif
