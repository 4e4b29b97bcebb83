// The library's meshing entry: a caller's field meshes through the same
// sweep as the fractal one, welded arrays agree with the welded PLY file
// whatever the blocks, and progress, cancellation and failures reach the
// caller.
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "app/mesh_checks.hpp"
#include "app/mesh_file_fixture.hpp"
#include "engines/cpu_engine.hpp"
#include "library/mesher.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qfl = qorcuda::fractallevelset;
using MesherFiles = meshfile::ScratchDir;

namespace {

const qfl::mesh_grid sphere_grid{qorcuda::cuvec3f(-1.2f, -1.2f, -1.2f), qorcuda::cuvec3f(1.2f, 1.2f, 1.2f), 24, 20, 28};

// The fractal field without iterations is |p| - threshold.
float unit_sphere(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z) - 1.0f; }

qfl::main_functionpars no_iterations()
{
    qfl::main_functionpars f;
    f.fractaliter = 0;
    f.threshold = 1.0f;
    f.freezethresh = 10.0f;
    f.exponent = 8.0f;
    f.isjulia = false;
    f.juliac = qorcuda::cuvec3f(0.0f, 0.0f, 0.0f);
    return f;
}

// The engine's steps: layers per step and tile cells (0: its own choice).
qfl::mt_tuning engine_shape(int layers, long tile)
{
    qfl::mt_tuning t;
    t.cpu_layers_per_step = layers;
    t.cpu_tile_cells = tile;
    return t;
}

// A sink that fails on its n-th block.
class failing_sink : public qfl::mesh_sink {
public:
    explicit failing_sink(int fail_at) : fail_at_(fail_at) {}
    bool put(const qfl::mesh_block&) override { return ++blocks_ < fail_at_ || fail("the disk is full"); }
    bool finish() override
    {
        finished = true;
        return true;
    }
    bool finished = false;

private:
    int fail_at_, blocks_ = 0;
};

} // namespace

// The caller's field sampled at the same points as the fractal field gives
// the same triangles in the same order, whether the sweep goes in blocks of
// layers or in tiles of a layer.
TEST(Mesher, CallersFieldMeshesLikeTheSameFractalField)
{
    qfl::mesh_collector fractal;
    ASSERT_TRUE(qfl::mesh_fractal(sphere_grid, no_iterations(), fractal));
    ASSERT_GT(fractal.tris.size(), 0u);
    const std::pair<int, long> shapes[] = {{0, 0}, {1, 0}, {3, 0}, {1, 100}, {1, 7}};
    for (const auto& s : shapes) {
        SCOPED_TRACE("layers per step " + std::to_string(s.first) + ", tile " + std::to_string(s.second));
        qfl::mesh_collector own;
        std::string why;
        ASSERT_TRUE(qfl::mesh_field(sphere_grid, unit_sphere, own, nullptr, &why, engine_shape(s.first, s.second)))
            << why;
        ASSERT_EQ(own.tris.size(), fractal.tris.size());
        EXPECT_EQ(std::memcmp(own.tris.data(), fractal.tris.data(), sizeof(float) * own.tris.size()), 0);
    }
    // And it is the caller's field that is sampled: a smaller, shifted sphere.
    qfl::mesh_collector small;
    ASSERT_TRUE(qfl::mesh_field(sphere_grid, [](float x, float y, float z) { return unit_sphere(2 * x - 0.6f, 2 * y, 2 * z); }, small));
    ASSERT_GT(small.tris.size(), 0u);
    for (size_t v = 0; v < small.tris.size(); v += 3) {
        const float r = std::hypot(small.tris[v] - 0.3f, small.tris[v + 1], small.tris[v + 2]);
        ASSERT_NEAR(r, 0.5f, 0.05f);
    }
}

// The collected welded arrays are the PLY file's vertices and faces, one
// block or many, and the sphere is closed: every edge in exactly two faces.
TEST_F(MesherFiles, WeldedArraysAreThePlyFilesMesh)
{
    for (int layers : {0, 1, 2}) {
        SCOPED_TRACE("layers per step " + std::to_string(layers));
        const qfl::mt_tuning shape = engine_shape(layers, 0);
        qfl::welded_mesh_collector mesh;
        ASSERT_TRUE(qfl::mesh_field(sphere_grid, unit_sphere, mesh, nullptr, nullptr, shape));
        qfl::ply_sink ply;
        const std::string path = (dir / "s.ply").string();
        ASSERT_TRUE(ply.open(path.c_str()));
        ASSERT_TRUE(qfl::mesh_field(sphere_grid, unit_sphere, ply, nullptr, nullptr, shape));

        const std::string file = meshfile::read_file(path);
        const size_t body = file.find("end_header\n") + 11;
        const size_t nv = mesh.vertices.size() / 3, nf = mesh.faces.size() / 3;
        ASSERT_EQ(int64_t(nv), ply.vertices());
        ASSERT_EQ(int64_t(nf), ply.faces());
        ASSERT_EQ(file.size(), body + 12 * nv + 13 * nf);
        EXPECT_EQ(std::memcmp(file.data() + body, mesh.vertices.data(), 12 * nv), 0);
        for (size_t f = 0; f < nf; ++f) {
            int32_t idx[3];
            std::memcpy(idx, file.data() + body + 12 * nv + 13 * f + 1, 12);
            ASSERT_TRUE(std::equal(idx, idx + 3, mesh.faces.data() + 3 * f)) << "face " << f;
        }

        std::map<std::pair<int32_t, int32_t>, int> edges;
        for (size_t f = 0; f < nf; ++f)
            for (int e = 0; e < 3; ++e) {
                const int32_t a = mesh.faces[3 * f + e], b = mesh.faces[3 * f + (e + 1) % 3];
                ASSERT_NE(a, b);
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        long open_edges = 0;
        for (const auto& e : edges) open_edges += e.second != 2;
        EXPECT_EQ(open_edges, 0);
        // Euler characteristic of a sphere.
        EXPECT_EQ(long(nv) - long(edges.size()) + long(nf), 2);
    }
}

// Progress grows to the whole grid on the calling thread; a cancel stops
// the run at once, with its line, and the sink is never finished.
TEST(Mesher, ProgressAndCancellation)
{
    const qfl::mt_tuning shape = engine_shape(1, 0);
    std::vector<int64_t> seen;
    qfl::mt_observer watch;
    watch.progress = [&seen](int64_t done, int64_t total) {
        EXPECT_EQ(total, 24L * 20 * 28);
        seen.push_back(done);
    };
    qfl::mesh_collector whole;
    ASSERT_TRUE(qfl::mesh_field(sphere_grid, unit_sphere, whole, &watch, nullptr, shape));
    ASSERT_EQ(seen.size(), 28u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 24L * 20 * 28);
    // Watched, the collector takes each block as it comes (the observer may
    // read it); unwatched, it takes the whole mesh at the end: the same.
    qfl::mesh_collector unwatched;
    ASSERT_TRUE(qfl::mesh_field(sphere_grid, unit_sphere, unwatched, nullptr, nullptr, shape));
    EXPECT_EQ(unwatched.tris, whole.tris);
    EXPECT_EQ(unwatched.given(), whole.given());

    int steps = 0;
    qfl::mt_observer stop;
    stop.cancelled = [&steps] { return ++steps == 3; };
    failing_sink sink(1000);
    std::string why;
    EXPECT_FALSE(qfl::mesh_field(sphere_grid, unit_sphere, sink, &stop, &why, shape));
    EXPECT_EQ(why, "mesh_field error: the run was cancelled");
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(sink.finished);
}

TEST(Mesher, RefusalsAndSinkFailuresComeBackAsOneLine)
{
    struct failure_case {
        const char* name;
        qfl::mesh_grid grid;
        qfl::scalar_field field;
        int sink_fails_at;
        const char* line;
    } cases[] = {
        {"negative Ny", {sphere_grid.xyz_min, sphere_grid.xyz_max, 4, -1, 4}, unit_sphere, 1000,
         "mesh_field error: Ny = -1 is outside the allowed range 0 to 2147483647"},
        {"no field", sphere_grid, qfl::scalar_field(), 1000, "mesh_field error: no field given"},
        {"sink fails", sphere_grid, unit_sphere, 2, "the disk is full"},
    };
    const qfl::mt_tuning shape = engine_shape(1, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failing_sink sink(c.sink_fails_at);
        std::string why;
        EXPECT_FALSE(qfl::mesh_field(c.grid, c.field, sink, nullptr, &why, shape));
        EXPECT_EQ(why, c.line);
        EXPECT_FALSE(sink.finished);
    }
    // A collector's limit stops the run at the block that passes it, with
    // its line, whether the collector takes blocks as they come (watched)
    // or the whole mesh at the end (unwatched).
    const qfl::mt_observer quiet;
    int64_t given[2] = {0, 0};
    for (int watched : {0, 1}) {
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        qfl::mesh_collector few(10);
        std::string why;
        EXPECT_FALSE(qfl::mesh_field(sphere_grid, unit_sphere, few, watched ? &quiet : nullptr, &why, shape));
        EXPECT_EQ(why, "too many triangles for one mesh");
        EXPECT_GT(few.given(), 10);
        EXPECT_TRUE(few.tris.empty());
        given[watched] = few.given();
    }
    EXPECT_EQ(given[0], given[1]);
    // An empty grid is a mesh of nothing, not a failure.
    qfl::welded_mesh_collector none;
    EXPECT_TRUE(
        qfl::mesh_field({sphere_grid.xyz_min, sphere_grid.xyz_max, 0, 5, 5}, unit_sphere, none, nullptr, nullptr, shape));
    EXPECT_TRUE(none.vertices.empty() && none.faces.empty());
}
