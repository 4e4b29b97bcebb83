// The host-side mesh: an unindexed triangle soup, 9 floats per triangle
// (first, second, third vertex, each x, y, z), and its ASCII STL writer.
#ifndef QORCUFRACLS_BAGOFTRIANGLES_HPP
#define QORCUFRACLS_BAGOFTRIANGLES_HPP

#include "qorcuarray.hpp"

namespace qorcuda::fractallevelset {

class bagoftriangles {
public:
    // The triangle count is tris.length / 9; floats past the last multiple
    // of 9 are ignored.
    cuarray<float> tris;

    bagoftriangles();
    ~bagoftriangles();

    // Takes over the triangles of `mesh` without copying them; the bag's
    // previous triangles go to `mesh`. An engine hands its finished mesh
    // over this way, so the bag changes only once the mesh is complete.
    void adopt(cuarray<float>& mesh);

    // Writes the bag as ASCII STL (solid "levelset"), one facet per triangle
    // with the unit normal recomputed from its vertices and every number in
    // printf's "%1.6g" form. Returns 1 (qorcu_success) when the whole file
    // was written, -1 (qorcu_failure) otherwise; prints nothing.
    //
    // The file replaces an existing one whole or not at all, and a failure
    // leaves no partial file; symlinks, devices and pipes at the path are
    // handled as mesh_io/output_file.hpp describes.
    //
    // nthreads is the number of formatting threads; 0 picks one per usable
    // CPU, at most 8. The bytes written do not depend on it. When why is
    // given it receives 0 or the reason for the failure, for
    // outputfile_strerror to put into words.
    int save_stl(const char* fname, int nthreads = 0, int* why = nullptr) const;
};

} // namespace qorcuda::fractallevelset

#endif
