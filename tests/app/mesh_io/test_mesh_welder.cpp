// Welding by vertex id: equal ids are one vertex and different ids stay
// apart whatever their coordinates; blocks cut anywhere in cell order weld
// as the whole mesh does, the welder remembering exactly the vertices a
// later cell can touch; a face of three sample points is kept once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/mesh_checks.hpp"
#include "engines/vertex_ids.hpp"
#include "library/mesher.hpp"
#include "mesh_io/mesh_welder.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

// A mesh given as triangles with each corner's id, in cell order, and the
// cell each triangle comes from.
struct id_mesh {
    long nx = 0, ny = 0, nz = 0;
    std::vector<float> tris;
    std::vector<uint64_t> ids;
    std::vector<int64_t> cell;  // per triangle

    int64_t ntri() const { return int64_t(cell.size()); }
    void add(int64_t c, const uint64_t id[3], const float xyz[9])
    {
        tris.insert(tris.end(), xyz, xyz + 9);
        ids.insert(ids.end(), id, id + 3);
        cell.push_back(c);
    }
};

// Coordinates of an id: its lattice point, coarsened so that ids of
// different edges often share coordinates (as crossings that round to one
// point do).
void coordinates_of(const qfl::mt_id_lattice& l, uint64_t id, float* xyz)
{
    const uint64_t qz = id / l.sxy, qy = (id % l.sxy) / l.sx, qx = id % l.sx;
    xyz[0] = float(qx / 2);
    xyz[1] = float(qy / 2);
    xyz[2] = float(qz / 2);
}

// Triangles on random edges of each cell (a few per cell), sometimes with
// two corners on one edge (collapsed by id).
id_mesh random_grid_mesh(long nx, long ny, long nz, unsigned seed,
                         const std::function<bool(long, long, long)>& in = [](long, long, long) { return true; })
{
    id_mesh m;
    m.nx = nx, m.ny = ny, m.nz = nz;
    const qfl::mt_id_lattice l = qfl::mt_id_lattice_of(nx, ny);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> point(0, 14), count(0, 4), one_in(0, 30);
    for (long k = 0; k < nz; ++k)
        for (long j = 0; j < ny; ++j)
            for (long i = 0; i < nx; ++i) {
                const int64_t c = (int64_t(k) * ny + j) * nx + i;
                if (!in(i, j, k)) continue;
                for (int n = count(rng); n > 0; --n) {
                    uint64_t id[3];
                    float xyz[9];
                    for (int v = 0; v < 3; ++v) {
                        int a = point(rng), b = point(rng);
                        while (b == a) b = point(rng);
                        id[v] = qfl::mt_vertex_id(l, i, j, k, a, b);
                        coordinates_of(l, id[v], xyz + 3 * v);
                    }
                    if (one_in(rng) == 0) {
                        id[2] = id[0];
                        std::copy(xyz, xyz + 3, xyz + 6);
                    }
                    m.add(c, id, xyz);
                }
            }
    return m;
}

struct welded {
    std::vector<float> vertices;
    std::vector<int32_t> faces;
    int64_t dropped = 0;
    std::vector<bool> kept;  // per triangle (the reference only)
};

// The rule over the whole mesh at once: numbers by first appearance of an
// id in a kept face; a face with two equal ids is dropped, and so is a
// later copy of a face whose three ids name sample points.
welded reference(const id_mesh& m)
{
    welded w;
    std::map<uint64_t, int32_t> number;
    std::set<std::vector<uint64_t>> zero_faces;
    const qfl::mt_id_lattice l = qfl::mt_id_lattice_of(m.nx, m.ny);
    auto is_point = [&](uint64_t id) {
        const uint64_t rx = (id % l.sx) % 4, ry = ((id % l.sxy) / l.sx) % 4, rz = (id / l.sxy) % 4;
        return (rx | ry | rz) % 2 == 0 && (rx / 2 + ry / 2 + rz / 2) != 1;
    };
    for (int64_t t = 0; t < m.ntri(); ++t) {
        const uint64_t* id = &m.ids[size_t(3 * t)];
        w.kept.push_back(false);
        if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) {
            ++w.dropped;
            continue;
        }
        if (is_point(id[0]) && is_point(id[1]) && is_point(id[2])) {
            std::vector<uint64_t> f(id, id + 3);
            std::sort(f.begin(), f.end());
            if (!zero_faces.insert(f).second) {
                ++w.dropped;
                continue;
            }
        }
        w.kept.back() = true;
        for (int v = 0; v < 3; ++v) {
            auto it = number.find(id[v]);
            if (it == number.end()) {
                it = number.emplace(id[v], int32_t(number.size())).first;
                const float* p = &m.tris[size_t(9 * t + 3 * v)];
                w.vertices.insert(w.vertices.end(), p, p + 3);
            }
            w.faces.push_back(it->second);
        }
    }
    return w;
}

qfl::mesh_block block_of(const id_mesh& m, int64_t t0, int64_t t1, int64_t cell_end)
{
    qfl::mesh_block b;
    b.tris = m.tris.data() + 9 * t0;
    b.ids = m.ids.data() + 3 * t0;
    b.ntri = t1 - t0;
    b.cell_end = cell_end;
    b.id_grid[0] = m.nx, b.id_grid[1] = m.ny, b.id_grid[2] = m.nz;
    return b;
}

// Blocks that end after the cells in `ends` (cell numbers, ascending), the
// last block at the grid's end.
std::vector<qfl::mesh_block> blocks_at(const id_mesh& m, const std::vector<int64_t>& ends)
{
    std::vector<qfl::mesh_block> out;
    int64_t t0 = 0;
    for (const int64_t e : ends) {
        int64_t t1 = t0;
        while (t1 < m.ntri() && m.cell[size_t(t1)] < e) ++t1;
        out.push_back(block_of(m, t0, t1, e));
        t0 = t1;
    }
    return out;
}

welded collect(const std::vector<qfl::mesh_block>& blocks)
{
    qfl::welded_mesh_collector c;
    for (const auto& b : blocks) EXPECT_TRUE(c.put(b)) << c.error();
    EXPECT_TRUE(c.finish());
    return {c.vertices, c.faces, c.dropped_triangles(), {}};
}

void expect_same(const welded& got, const welded& want, const std::string& what)
{
    EXPECT_EQ(got.vertices.size(), want.vertices.size()) << what;
    EXPECT_TRUE(got.vertices == want.vertices) << what;
    EXPECT_TRUE(got.faces == want.faces) << what;
    EXPECT_EQ(got.dropped, want.dropped) << what;
}

// The vertices a later cell can touch after each block, as the welder
// reports them (carried()), against those of the kept faces so far.
void expect_carried_after_each(const id_mesh& m, const std::vector<qfl::mesh_block>& blocks, const welded& want,
                               const std::string& what, qfl::mesh_welder& w)
{
    const qfl::mt_id_lattice l = qfl::mt_id_lattice_of(m.nx, m.ny);
    std::set<uint64_t> seen;  // ids of kept faces so far
    int64_t t = 0;
    for (const qfl::mesh_block& b : blocks) {
        w.weld(b);
        w.done();
        for (int64_t e = t + b.ntri; t < e; ++t)
            if (want.kept[size_t(t)]) seen.insert(&m.ids[size_t(3 * t)], &m.ids[size_t(3 * t + 3)]);
        std::set<uint64_t> want_carried, carried;
        for (const uint64_t id : seen)
            if (qfl::mt_vertex_id_recurs(l, m.nx, m.ny, m.nz, id, b.cell_end)) want_carried.insert(id);
        for (const auto& kv : w.carried()) carried.insert(kv.first.a);
        EXPECT_TRUE(carried == want_carried) << what << " at cell " << b.cell_end;
    }
    EXPECT_TRUE(w.carried().empty()) << what;  // nothing after the grid's end
}

} // namespace

// Corners weld by id alone: coincident coordinates with different ids are
// different vertices, equal ids are one; a triangle is dropped only when two
// of its ids are equal, never for its area. Without ids the same triangles
// weld by coordinates, as a triangle soup does.
TEST(WeldById, IdsDecideWhatIsOneVertex)
{
    const float p[3] = {0.5f, 0.5f, 0.5f}, q[3] = {1, 0, 0}, r[3] = {0, 1, 0};
    struct tri {
        uint64_t id[3];
        const float* xyz[3];
    };
    const tri tris[] = {
        {{10, 11, 12}, {p, q, r}},  // vertices 0 1 2
        {{13, 11, 12}, {p, q, r}},  // 13 has p's coordinates but is vertex 3
        {{14, 15, 16}, {p, p, p}},  // no area, three ids: kept, 4 5 6
        {{10, 10, 12}, {p, p, r}},  // two corners one id: dropped
        {{12, 11, 10}, {r, q, p}},  // the first face reversed: a new face, no new vertex
    };
    std::vector<float> xyz;
    std::vector<uint64_t> ids;
    for (const tri& t : tris)
        for (int v = 0; v < 3; ++v) {
            xyz.insert(xyz.end(), t.xyz[v], t.xyz[v] + 3);
            ids.push_back(t.id[v]);
        }
    qfl::mesh_block b;
    b.tris = xyz.data();
    b.ntri = int64_t(std::size(tris));
    b.ids = ids.data();
    qfl::welded_mesh_collector by_id;
    ASSERT_TRUE(by_id.put(b));
    EXPECT_EQ(by_id.vertices.size() / 3, 7u);
    EXPECT_EQ(by_id.faces, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 4, 5, 6, 2, 1, 0}));
    EXPECT_EQ(by_id.dropped_triangles(), 1);
    EXPECT_EQ(std::vector<float>(by_id.vertices.begin() + 9, by_id.vertices.begin() + 12),
              std::vector<float>(p, p + 3));

    b.ids = nullptr;
    qfl::welded_mesh_collector by_bits;
    ASSERT_TRUE(by_bits.put(b));
    EXPECT_EQ(by_bits.vertices.size() / 3, 3u);
    EXPECT_EQ(by_bits.faces, (std::vector<int32_t>{0, 1, 2, 0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(by_bits.dropped_triangles(), 2);
}

// However the mesh is cut in cell order (whole layers, rows, single cells,
// empty blocks), the welded arrays are those of the whole mesh at once, and
// after each block the welder remembers exactly the vertices seen so far
// that a later cell can touch.
TEST(WeldById, BlocksCutAnywhereWeldAsTheWholeMesh)
{
    struct grid {
        long nx, ny, nz;
    };
    for (const grid g : {grid{5, 4, 3}, grid{1, 1, 6}, grid{7, 1, 1}, grid{3, 6, 1}}) {
        const id_mesh m = random_grid_mesh(g.nx, g.ny, g.nz, unsigned(g.nx * 100 + g.ny * 10 + g.nz));
        const welded want = reference(m);
        ASSERT_GT(want.dropped, 0);
        const int64_t ncells = int64_t(g.nx) * g.ny * g.nz;
        expect_same(collect({block_of(m, 0, m.ntri(), -1)}), want, "one block without cell_end");

        std::mt19937 rng{unsigned(ncells)};
        for (const int64_t step : {int64_t(1), int64_t(g.nx), int64_t(g.nx) * g.ny, int64_t(0)}) {
            std::vector<int64_t> ends;
            if (step > 0) {
                for (int64_t e = step; e < ncells; e += step) ends.push_back(e);
            } else {  // random cuts, some blocks empty
                std::uniform_int_distribution<int64_t> at(0, ncells);
                for (int n = 0; n < 8; ++n) ends.push_back(at(rng));
                std::sort(ends.begin(), ends.end());
            }
            ends.push_back(ncells);
            const std::vector<qfl::mesh_block> blocks = blocks_at(m, ends);
            const std::string what = std::to_string(g.nx) + "x" + std::to_string(g.ny) + "x" +
                                     std::to_string(g.nz) + " step " + std::to_string(step);
            expect_same(collect(blocks), want, what);
            std::vector<qfl::mesh_block> without_grid = blocks;
            for (qfl::mesh_block& b : without_grid) b.id_grid[0] = b.id_grid[1] = b.id_grid[2] = 0;
            // Every vertex kept: the same mesh (its random faces have no
            // sample points, whose copies only the grid tells).
            expect_same(collect(without_grid), want, what + " without the grid");

            qfl::mesh_welder w;
            expect_carried_after_each(m, blocks, want, what, w);
        }
    }
}

// A block whose surface is thin against the layers it spans (here a cell
// or two many layers apart) is welded by the owners' tables, the dense
// blocks around it on the id lattice; the vertices carried between them
// change hands both ways, and the mesh is still that of the whole at once.
TEST(WeldById, ThinBlocksBetweenDenseOnesWeldAsTheWholeMesh)
{
    const long n = 64;
    // The thin layers have a few cells of one row each.
    auto in = [](long i, long j, long k) {
        const bool thin = (k == 2 && j == 0) || (k == 30 && j == 5) || (k == 50 && j == 7);
        return k <= 1 || k == 31 || k == 32 || k == 63 || (thin && i < 8);
    };
    const id_mesh m = random_grid_mesh(n, n, n, 7u, in);
    const welded want = reference(m);
    auto end_of_layer = [n](long k) { return int64_t(k + 1) * n * n; };
    // Dense, thin (layers 2 to 30), dense (31, 32), thin (to 62), dense.
    const std::vector<qfl::mesh_block> blocks =
        blocks_at(m, {end_of_layer(1), end_of_layer(30), end_of_layer(32), end_of_layer(62), end_of_layer(63)});
    qfl::welded_mesh_collector c;
    for (const auto& b : blocks) ASSERT_TRUE(c.put(b)) << c.error();
    expect_same({c.vertices, c.faces, c.dropped_triangles(), {}}, want, "thin and dense blocks");
    qfl::mesh_welder w;
    expect_carried_after_each(m, blocks, want, "thin and dense blocks", w);
    EXPECT_EQ(w.blocks_on_lattice(), 3);
}

// A face whose three corners are sample points (the field exactly zero
// there) comes from both tetrahedra that share it. The first copy in cell
// order is kept; a later copy, in either winding, is dropped, in the same
// block or a later one, wherever the blocks are cut. A face of three
// points that only shares two of them with another stays.
TEST(WeldById, LaterCopiesOfAFaceOfSamplePointsAreDropped)
{
    const long nx = 2, ny = 1, nz = 2;
    const qfl::mt_id_lattice l = qfl::mt_id_lattice_of(nx, ny);
    auto point = [&](long i, long j, long k, int p) { return qfl::mt_vertex_id(l, i, j, k, p, p); };
    // The plane between layers 0 and 1: cell (0,0,0)'s upper corners 4, 5,
    // 7 are cell (0,0,1)'s lower corners 0, 1, 3.
    ASSERT_EQ(point(0, 0, 0, 4), point(0, 0, 1, 0));
    ASSERT_EQ(point(0, 0, 0, 5), point(0, 0, 1, 1));
    ASSERT_EQ(point(0, 0, 0, 7), point(0, 0, 1, 3));
    const uint64_t a = point(0, 0, 0, 4), b = point(0, 0, 0, 5), c = point(0, 0, 0, 7), d = point(0, 0, 0, 6);
    const uint64_t e = qfl::mt_vertex_id(l, 0, 0, 0, 0, 4);  // an edge, not a point
    const uint64_t up = qfl::mt_vertex_id(l, 1, 0, 1, 1, 5);
    struct tri {
        int64_t cell;
        uint64_t id[3];
        bool kept;
    };
    const tri tris[] = {
        {0, {a, b, c}, true},   // first copy
        {0, {b, c, a}, false},  // same face, same winding, same cell
        {0, {a, b, e}, true},   // not all points
        {0, {a, b, e}, true},   // a copy, but on an edge: not a zero face
        {1, {b, c, d}, true},   // shares only two points
        {2, {c, b, a}, false},  // the other side, opposite winding
        {2, {a, c, b}, false},
        {3, {b, d, up}, true},  // cell (1,0,1), on b and d
    };
    id_mesh m;
    m.nx = nx, m.ny = ny, m.nz = nz;
    for (const tri& t : tris) {
        float xyz[9];
        for (int v = 0; v < 3; ++v) coordinates_of(l, t.id[v], xyz + 3 * v);
        m.add(t.cell, t.id, xyz);
    }
    const welded want = reference(m);
    for (size_t t = 0; t < std::size(tris); ++t) EXPECT_EQ(want.kept[t], tris[t].kept) << t;
    EXPECT_EQ(want.dropped, 3);
    const std::vector<std::vector<int64_t>> cuts = {{4}, {1, 4}, {2, 4}, {1, 2, 3, 4}, {0, 3, 3, 4}, {1, 1, 2, 4}};
    for (const auto& ends : cuts) {
        qfl::welded_mesh_collector w;
        for (const qfl::mesh_block& blk : blocks_at(m, ends)) ASSERT_TRUE(w.put(blk));
        expect_same({w.vertices, w.faces, w.dropped_triangles(), {}}, want, std::to_string(ends.size()) + " blocks");
    }
    // Blocks of whole layers that say only their shared plane (no cell_end)
    // drop the copy across it too.
    qfl::welded_mesh_collector w;
    std::vector<qfl::mesh_block> layers = blocks_at(m, {2, 4});
    layers[0].cell_end = -1;
    layers[0].zshared = 2.0f;  // coordinates_of puts the lattice plane 4 at z = 4 / 2
    layers[1].cell_end = -1;
    for (const qfl::mesh_block& blk : layers) ASSERT_TRUE(w.put(blk));
    expect_same({w.vertices, w.faces, w.dropped_triangles(), {}}, want, "layers by plane");
}

namespace {

// Fields exactly zero on sample points: on the cube's faces (grid planes,
// face centres and cell centres included), on a grid plane through the
// whole box, on a grid plane with the same sign on both sides, and on
// single points of a sphere. The box [-1, 1]^3 of 8 cells a side puts every
// sample point on a multiple of 1/8, exactly.
struct zero_field_case {
    const char* name;
    qfl::scalar_field f;
    bool closed;  // else open where the box cuts it
};

const zero_field_case zero_fields[] = {
    {"cube faces on grid planes",
     [](float x, float y, float z) { return std::max({std::fabs(x), std::fabs(y), std::fabs(z)}) - 0.5f; }, true},
    {"plane z = 1/4", [](float, float, float z) { return z - 0.25f; }, false},
    {"plane z = 1/4, one sign", [](float, float, float z) { return (z - 0.25f) * (z - 0.25f); }, false},
    {"sphere through sample points", [](float x, float y, float z) { return x * x + y * y + z * z - 0.25f; }, true},
};

} // namespace

// Where the field is exactly zero on sample points, the triangulation puts
// vertices on the points and faces on the zero planes, some twice (from the
// tetrahedra on either side): the welded mesh is still an oriented
// 2-manifold, open only on the box, the same for every cut into blocks.
TEST(WeldedFieldMeshes, ZeroSamplesGiveAManifold)
{
    const qfl::mesh_grid grid{{-1, -1, -1}, {1, 1, 1}, 8, 8, 8};
    for (const zero_field_case& c : zero_fields) {
        SCOPED_TRACE(c.name);
        qfl::welded_mesh_collector whole;
        ASSERT_TRUE(qfl::mesh_field(grid, c.f, whole));
        ASSERT_FALSE(whole.faces.empty());
        const std::vector<float>& v = whole.vertices;
        auto on_box = [&v](int32_t i) {
            for (int k = 0; k < 3; ++k)
                if (std::fabs(v[size_t(3 * i + k)]) == 1.0f) return true;
            return false;
        };
        const meshcheck::manifold_faults f = meshcheck::indexed_manifold_faults(
            whole.faces, [&](int32_t a, int32_t b) { return !c.closed && on_box(a) && on_box(b); });
        EXPECT_EQ(f.edges, 0);
        EXPECT_EQ(f.orientation, 0);
        EXPECT_EQ(f.fans, 0);
        for (const long block_triangles : {1L, 7L, 100L}) {
            qfl::mt_tuning t;
            t.cpu_layers_per_step = 1;
            t.cpu_block_triangles = block_triangles;
            qfl::welded_mesh_collector cut;
            ASSERT_TRUE(qfl::mesh_field(grid, c.f, cut, nullptr, nullptr, t));
            EXPECT_TRUE(cut.vertices == whole.vertices) << block_triangles;
            EXPECT_TRUE(cut.faces == whole.faces) << block_triangles;
        }
    }
}

// Meshes large enough for many chunks of the welder's passes and for its
// owners' tables to grow while they take a block: as one block, by layers
// and by rows, the welded arrays are those of a plain map in order of
// first appearance.
TEST(WeldById, LargeMeshesWeldAsAMapDoes)
{
    struct grid {
        long nx, ny, nz;
    };
    for (const grid g : {grid{48, 40, 12}, grid{200, 3, 30}}) {
        const id_mesh m = random_grid_mesh(g.nx, g.ny, g.nz, unsigned(g.nx + g.ny + g.nz));
        ASSERT_GT(m.ntri(), 4 * 4096);
        const welded want = reference(m);
        const std::string what = std::to_string(g.nx) + "x" + std::to_string(g.ny) + "x" + std::to_string(g.nz);
        expect_same(collect({block_of(m, 0, m.ntri(), g.nx * g.ny * g.nz)}), want, what + " one block");
        for (const int64_t step : {int64_t(g.nx) * g.ny * 5, int64_t(g.nx) * 7}) {
            std::vector<int64_t> ends;
            for (int64_t e = step; e < int64_t(g.nx) * g.ny * g.nz; e += step) ends.push_back(e);
            ends.push_back(int64_t(g.nx) * g.ny * g.nz);
            expect_same(collect(blocks_at(m, ends)), want, what + " step " + std::to_string(step));
        }
    }
}

// Welding a triangle soup by its coordinates' bits (no ids), at sizes about
// a chunk of the welder's passes and far above: the vertices a map of the
// bits numbers in order of first appearance, triangles with two equal
// corners dropped, 0 and -0 apart.
TEST(WeldByCoordinates, SoupsWeldAsAMapDoes)
{
    const int64_t chunk = qfl::mesh_welder::pass_tris;
    for (const int64_t ntri : {int64_t(1), chunk - 1, chunk, chunk + 1, 13 * chunk + 5}) {
        std::mt19937 rng{unsigned(ntri)};
        // A few distinct points for many corners (shared vertices), a wide
        // range for the rest (vertices of their own).
        std::uniform_int_distribution<int> few(0, int(ntri / 2) + 1), wide(0, 1 << 30), pick(0, 9);
        std::vector<float> xyz(size_t(9 * ntri));
        for (int64_t c = 0; c < 3 * ntri; ++c) {
            const int k = pick(rng) < 7 ? few(rng) : wide(rng);
            float* p = &xyz[size_t(3 * c)];
            p[0] = float(k % 1024);
            p[1] = float(k / 1024 % 1024);
            p[2] = k % 97 == 0 ? -0.0f : float(k / (1024 * 1024));
        }
        welded want;
        std::map<std::vector<uint32_t>, int32_t> number;
        for (int64_t t = 0; t < ntri; ++t) {
            std::vector<uint32_t> key[3];
            for (int v = 0; v < 3; ++v) {
                key[v].resize(3);
                std::memcpy(key[v].data(), &xyz[size_t(9 * t + 3 * v)], 12);
            }
            if (key[0] == key[1] || key[1] == key[2] || key[0] == key[2]) {
                ++want.dropped;
                continue;
            }
            for (int v = 0; v < 3; ++v) {
                auto it = number.find(key[v]);
                if (it == number.end()) {
                    it = number.emplace(key[v], int32_t(number.size())).first;
                    want.vertices.insert(want.vertices.end(), &xyz[size_t(9 * t + 3 * v)], &xyz[size_t(9 * t + 3 * v + 3)]);
                }
                want.faces.push_back(it->second);
            }
        }
        qfl::mesh_block b;
        b.tris = xyz.data();
        b.ntri = ntri;
        expect_same(collect({b}), want, std::to_string(ntri) + " triangles");
    }
}
