// Meshes a torus of one's own field into welded vertices and faces, as
// arrays in memory, with the library's meshing entry on all CPU cores.
#include <cmath>
#include <cstdio>
#include <string>

#include <qorcufracls/library/mesher.hpp>

int main()
{
    namespace qfl = qorcuda::fractallevelset;
    qfl::mesh_grid grid{qorcuda::cuvec3f(-2, -2, -2), qorcuda::cuvec3f(2, 2, 2), 128, 128, 128};
    auto torus = [](float x, float y, float z) {
        return std::hypot(std::hypot(x, y) - 1.2f, z) - 0.4f;
    };
    qfl::welded_mesh_collector mesh;
    std::string why;
    if (!qfl::mesh_field(grid, torus, mesh, nullptr, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // mesh.vertices: x, y, z of each vertex; mesh.faces: 3 vertex numbers per face
    std::printf("torus: %zu vertices, %zu faces\n", mesh.vertices.size() / 3, mesh.faces.size() / 3);
    return 0;
}
