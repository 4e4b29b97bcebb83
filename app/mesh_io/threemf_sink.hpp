// Welded 3MF written block by block: a zip archive (libzip, deflate) of
// the package's content types, its relationship to the model, and the
// model itself, one mesh object in millimetres (unit="millimeter") with a
// <vertex x y z> per vertex and a <triangle v1 v2 v3> per face (numbers
// from 0, the triangles' winding kept). Welded as the PLY file is, with the
// same vertices, faces and left-out triangles; coordinates in the shortest
// form that reads back as the same float.
//
// The model lists every vertex before any triangle, and the zip archive
// needs the compressed model whole before its directory, so the model's
// vertex and triangle elements are formatted while the mesh is made, into
// two scratch files beside the target's temporary, deflated chunk by chunk
// on the formatting threads; finish has libzip write the archive into the
// temporary (through it, so the temporary-then-rename rule holds) with the
// model copied from them, and puts it in place. Memory
// follows the block, not the mesh. A device, a pipe or "-" as target is
// refused when opening: the archive is written at offsets.
#ifndef QORCUFRACLS_THREEMFSINK_HPP
#define QORCUFRACLS_THREEMFSINK_HPP

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh_io/output_file.hpp"
#include "mesh_io/welded_sink.hpp"

namespace qorcuda::fractallevelset {

// The archive's entries: the model's name, and the other two parts' texts.
extern const char* const threemf_model_name;
extern const char* const threemf_content_types;
extern const char* const threemf_relationships;

class threemf_sink : public welded_file_sink {
public:
    // nthreads: threads that format, 0 for one per usable CPU (at most 8).
    explicit threemf_sink(int nthreads = 0) : nthreads_(nthreads) {}

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    bool add_vertices(const float* xyz, int64_t n) override;
    bool add_faces(const int32_t* v, int64_t n) override;

    int64_t vertices() const { return nvertices_; }
    int64_t faces() const { return nfaces_; }
    int64_t dropped_triangles() const override { return welder_.dropped_triangles(); }

    // The deflate level of the model (1 fastest .. 9 smallest).
    static constexpr int compression_level = 6;

private:
    bool weld(const mesh_block& block) override;
    void drop_files() override;
    bool fail_here(int code);
    bool fail_zip(const std::string& why);
    template <typename Line>
    size_t deflated_chunk(int64_t c, int64_t n, size_t line_max, char* buf, Line&& line);
    bool write_deflated(outputfile& to, int64_t n, size_t line_max, size_t (*format)(void*, int64_t, char*), void* ctx,
                        uint32_t& crc, uint64_t& size);

    outputfile out_;       // the archive
    outputfile vertices_;  // the model's vertex elements, until finish
    outputfile faces_;     // its triangle elements
    std::string path_;
    int nthreads_;
    bool open_ = false;
    int64_t nvertices_ = 0, nfaces_ = 0;
    mesh_welder welder_;
    // The CRC-32 and length of the vertex elements' text and of the
    // triangle elements', and those of each chunk in hand.
    uint32_t vertex_crc_ = 0, face_crc_ = 0;
    uint64_t vertex_text_ = 0, face_text_ = 0;
    std::vector<uint32_t> chunk_crc_;
    std::vector<size_t> chunk_len_;
    std::atomic<bool> deflate_failed_{false};
};

} // namespace qorcuda::fractallevelset

#endif
