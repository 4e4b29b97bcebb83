// Meshes a gyroid of one's own, with the library's meshing entry, into a
// welded PLY file:
//
//   ./build/examples/gyroid_ply gyroid.ply [cells per axis]
//
// The field is a plain function of x, y, z; the mesher samples it on all
// CPU cores. Prints the progress once per tenth, then the vertex and face
// counts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qorcufracls/library/mesher.hpp>
#include <qorcufracls/mesh_io/ply_sink.hpp>

namespace qfl = qorcuda::fractallevelset;

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.ply [CELLS]\n", argv[0]);
        return 2;
    }
    const int n = argc == 3 ? std::atoi(argv[2]) : 96;
    if (n < 1) {
        std::fprintf(stderr, "gyroid_ply error: CELLS = %s is not a count of at least 1\n", argv[2]);
        return 2;
    }
    // Two periods of the gyroid in a cube.
    const float pi = 3.14159265f;
    const qfl::mesh_grid grid{qorcuda::cuvec3f(-2 * pi, -2 * pi, -2 * pi), qorcuda::cuvec3f(2 * pi, 2 * pi, 2 * pi), n, n, n};
    auto gyroid = [](float x, float y, float z) {
        return std::sin(x) * std::cos(y) + std::sin(y) * std::cos(z) + std::sin(z) * std::cos(x);
    };

    qfl::ply_sink ply;
    if (!ply.open(argv[1])) {
        std::fprintf(stderr, "%s\n", ply.error().c_str());
        return 1;
    }
    int shown = -1;
    qfl::mt_observer observer;
    observer.progress = [&shown](int64_t done, int64_t total) {
        const int tenth = total > 0 ? static_cast<int>(10 * done / total) : 10;
        if (tenth != shown) std::printf("gyroid_ply: %d%%\n", 10 * tenth);
        shown = tenth;
    };
    std::string why;
    if (!qfl::mesh_field(grid, gyroid, ply, &observer, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("gyroid_ply: %lld vertices, %lld faces in %s\n", static_cast<long long>(ply.vertices()),
                static_cast<long long>(ply.faces()), argv[1]);
    return 0;
}
