// The host-side mesh: an unindexed triangle soup, 9 floats per triangle
// (first, second, third vertex, each x, y, z), and its ASCII STL writer.
#ifndef QORCUFRACLS_BAGOFTRIANGLES_HPP
#define QORCUFRACLS_BAGOFTRIANGLES_HPP

#include "qorcuarray.hpp"

namespace qorcuda {
namespace fractallevelset {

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
    // The text goes to a temporary file beside the target that is renamed
    // over it only once every byte is written and the file is closed, so an
    // existing file is either replaced whole or left untouched, and a failure
    // leaves no partial file. A target that exists and is not a regular file
    // (a terminal, a pipe, /dev/null) is written in place.
    //
    // nthreads is the number of formatting threads; 0 picks one per usable
    // CPU, at most 8. The bytes written do not depend on it.
    int save_stl(const char* fname, int nthreads = 0) const;
};

// Longest text format_float_g6 produces ("-1.17549e-38").
static constexpr int stl_floatchars_max = 12;

// Writes v as printf("%1.6g", (double)v) would, without a terminating NUL,
// and returns the number of characters (at most stl_floatchars_max). The C
// locale's form: "-0", "1e-07", "nan", "-nan", "inf", "-inf".
int format_float_g6(char* out, float v);

} // namespace fractallevelset
} // namespace qorcuda

#endif
