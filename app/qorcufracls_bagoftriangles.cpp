// The triangle bag; its STL writer hands the whole bag to the streamed ASCII
// STL sink as one block.
#include "qorcufracls_bagoftriangles.hpp"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "qorcu_constants.hpp"
#include "mesh_io/stl_ascii_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda::fractallevelset {

bagoftriangles::bagoftriangles() { tris.resize(0); }

bagoftriangles::~bagoftriangles() { tris.resize(0); }

void bagoftriangles::adopt(cuarray<float>& mesh)
{
    std::swap(tris.data, mesh.data);
    std::swap(tris.length, mesh.length);
}

int bagoftriangles::save_stl(const char* fname, int nthreads, int* why) const
{
    const int64_t n = tris.length >= floats_per_triangle ? tris.length / floats_per_triangle : 0;
    int err = EINVAL;  // triangles without their buffer
    if (n == 0 || tris.data != nullptr) {
        stl_ascii_sink sink(nthreads);
        sink.keep_nonfinite();  // the bag's bytes, whatever they hold
        mesh_block whole;
        whole.tris = tris.data;
        whole.ntri = n;
        const bool ok = sink.open(fname) && sink.put(whole) && sink.finish();
        err = ok ? 0 : sink.error_code();
    }
    if (why != nullptr) *why = err;
    return err == 0 ? qorcu_success : qorcu_failure;
}

} // namespace qorcuda::fractallevelset
