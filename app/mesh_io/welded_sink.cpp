// Welding a block into the arrays a welded writer adds.
#include "mesh_io/welded_sink.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include "mesh_io/output_file.hpp"
#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset {

// Turns a block of triangles into numbered vertices and faces and hands them to a writer.
// put_welded checks the block and calls the format's weld, which can use weld_and_add to weld,
// gather and add the arrays in turn. Running out of memory in weld ends there as ENOMEM, after the
// files are dropped.
void gather_welded(mesh_welder& w, std::vector<float>& vertices, std::vector<int32_t>& faces)
{
    vertices.resize(3 * size_t(w.vertices_after() - w.vertices_before()));
    faces.resize(3 * size_t(w.kept_faces()));
    float* vout = vertices.data();
    int32_t* fout = faces.data();
    const int64_t v0 = w.vertices_before();
    mesh_welder::parallel_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            // Vertex numbers run on across blocks but the array holds this block only: with v0 =
            // 100, a chunk starting at vertex 140 writes from float 120. Each chunk has its own
            // start, so the threads need no lock.
            float* o = vout + 3 * (w.chunk_first_vertex(c) - v0);
            w.number_chunk(c, [&o](const float* xyz) {
                std::memcpy(o, xyz, 3 * sizeof(float));
                o += 3;
            });
        }
    });
    mesh_welder::parallel_for(w.chunks(), 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            int32_t* o = fout + 3 * w.chunk_first_face(c);
            w.faces_chunk(c, [&o](const int32_t* v) {
                std::memcpy(o, v, 3 * sizeof(int32_t));
                o += 3;
            });
        }
    });
}

std::string ply_block_limit_line(const std::string& path, int64_t ntri)
{
    return write_failure(path) + "a block of " + std::to_string(ntri) +
           " triangles is more than the PLY writer welds at once";
}

bool welded_file_sink::put_welded(const mesh_block& whole, const std::string& path, bool open, const char* kind)
{
    if (!ready(path, open, kind, &whole)) return false;
    const mesh_block& block = finite_part(whole);
    // Counted after the non-finite triangles are left out, so those don't use up the limit.
    if (block.ntri > mesh_welder::max_block_tris) {
        drop_files();
        return fail_with(EFBIG, ply_block_limit_line(path, block.ntri));
    }
    try {
        return weld(block);
    } catch (const std::bad_alloc&) {
        drop_files();
        return fail_file(path, ENOMEM);
    }
}

bool welded_file_sink::weld_and_add(mesh_welder& w, const mesh_block& block)
{
    w.weld(block);
    gather_welded(w, vertices_, faces_);
    // Vertices go first because a face may name one from this same block.
    if (!add_vertices(vertices_.data(), int64_t(vertices_.size() / 3))) return false;
    if (!add_faces(faces_.data(), int64_t(faces_.size() / 3))) return false;
    w.done();
    return true;
}

} // namespace qorcuda::fractallevelset
