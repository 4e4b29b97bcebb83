// Leaving out the dust: a mesh file that keeps only the connected pieces
// of the mesh of at least a given number of triangles (--min-piece), or
// only the largest few (--largest), in bounded memory.
//
// Pieces are those of the welded mesh: two faces are in one piece when a
// chain of faces sharing vertices joins them. PASS 1, while the mesh is
// made: each block is welded (mesh_io/mesh_welder.hpp), its faces join
// their vertices in a union-find over the vertex numbers, and the new
// vertices and the faces go to spools on disk (for an STL file, each
// face's triangle as meshed). PASS 2, at finish: every face counts toward
// its piece, the rule picks the pieces kept, their vertices are numbered
// again in order, and the kept part is replayed from the spools into the
// file's own sink: numbered vertices and faces for a welded format, the
// triangles for STL. The file is the one the format writes for the kept
// faces alone, in their order.
//
// Vertices are those of the welder: by id when the blocks have ids, so
// pieces that only touch at a point of equal coordinates stay apart.
// Memory: 4 bytes per vertex while the mesh is made (the union-find), 8 at
// finish (the face count of each piece, then the new numbers), besides
// what a block needs. Disk: 12 bytes per vertex and 12 per face, and 36
// more per face for STL.
//
// A triangle that the welder leaves out (two corners one vertex, or a
// later copy of a face) is in no piece; in STL files too it is left out, counted in
// dropped_triangles() as the welded formats count theirs.
#ifndef QORCUFRACLS_PIECEFILTER_HPP
#define QORCUFRACLS_PIECEFILTER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

class welded_file_sink;

// Which pieces stay: at least min_triangles faces (0: any), and among
// those the `largest` ones by face count (0: all; ties go to the piece that
// appears first).
struct piece_rule {
    int64_t min_triangles = 0;
    int64_t largest = 0;
};

// For the pieces of a mesh given by their face counts, in order of first
// appearance: which are kept under the rule.
std::vector<bool> pieces_kept(const std::vector<int64_t>& faces_per_piece, const piece_rule& rule);

class piece_filter_sink : public mesh_file_sink {
public:
    // target: the file's opened sink; `welded` the same sink when it takes
    // numbered vertices and faces, else null (it then takes triangles).
    piece_filter_sink(std::unique_ptr<mesh_file_sink> target, welded_file_sink* welded, piece_rule rule);
    ~piece_filter_sink() override;

    // Opens the spools: nameless files in the directory of `path` (or the
    // temporary directory when that cannot hold one, as for a device).
    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    // Pieces are those of the mesh welded by id (see welded_file_sink).
    bool wants_vertex_ids() const override { return true; }
    bool takes_partial_layers() const override { return true; }

    int64_t dropped_triangles() const override { return welder_.dropped_triangles(); }
    int64_t dropped_pieces() const override { return dropped_pieces_; }
    int64_t dropped_piece_triangles() const override { return dropped_faces_; }
    // Pieces of the whole mesh (after finish).
    int64_t pieces() const { return pieces_; }

private:
    bool pass1(const mesh_block& block);
    bool pass2();
    bool target_failed();
    bool spool_failed(const outputfile& f);
    uint32_t find(uint32_t v);

    std::unique_ptr<mesh_file_sink> target_;
    welded_file_sink* welded_;
    piece_rule rule_;
    std::string path_;
    bool open_ = false;

    mesh_welder welder_;
    std::vector<uint32_t> parent_;  // union-find over vertex numbers
    outputfile vertex_spool_, face_spool_, triangle_spool_;
    std::vector<float> vbuf_, tbuf_;
    std::vector<int32_t> fbuf_;
    int64_t pieces_ = 0, dropped_pieces_ = 0, dropped_faces_ = 0;
};

} // namespace qorcuda::fractallevelset

#endif
