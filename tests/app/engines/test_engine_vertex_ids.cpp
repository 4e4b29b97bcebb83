// Every engine names each triangle corner by the grid edge its vertex lies
// on, for a sink that asks: the same ids with the same triangles whatever
// the engine and its steps, equal ids only for bit-identical vertices, ids
// that name a place next to their vertex, and blocks whose cell_end tells a
// welder exactly which vertices a later block can still use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/run_record.hpp"
#include "distributed/engine.hpp"
#include "engines/cell_vertex_ids.hpp"
#include "engines/cpu_engine.hpp"
#include "engines/slab_engine.hpp"
#include "engines/vertex_ids.hpp"
#include "front/modes.hpp"
#include "library/mesher.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

// Keeps every block with its ids, cell_end and the grid its ids number.
class ids_sink : public mesh_sink {
public:
    explicit ids_sink(bool partial = false) : partial_(partial) {}
    struct block {
        std::vector<float> tris;
        std::vector<uint64_t> ids;
        int64_t cell_end;
        std::array<int64_t, 3> grid;
    };
    std::vector<block> blocks;
    bool put(const mesh_block& b) override
    {
        EXPECT_NE(b.ids, nullptr) << "a sink that wants ids gets them, in every block";
        block k{std::vector<float>(b.tris, b.tris + 9 * b.ntri), {}, b.cell_end, {b.id_grid[0], b.id_grid[1], b.id_grid[2]}};
        if (b.ids != nullptr) k.ids.assign(b.ids, b.ids + 3 * b.ntri);
        blocks.push_back(std::move(k));
        return true;
    }
    bool finish() override { return true; }
    bool takes_partial_layers() const override { return partial_; }
    bool wants_vertex_ids() const override { return true; }

    std::vector<float> all_tris() const
    {
        std::vector<float> v;
        for (const block& b : blocks) v.insert(v.end(), b.tris.begin(), b.tris.end());
        return v;
    }
    std::vector<uint64_t> all_ids() const
    {
        std::vector<uint64_t> v;
        for (const block& b : blocks) v.insert(v.end(), b.ids.begin(), b.ids.end());
        return v;
    }

private:
    bool partial_;
};

// The mesh in cell order straight from the cells, with the plain fill's
// triangles and the id fill's ids; the id fill must give the same triangles.
struct reference {
    std::vector<float> tris;
    std::vector<uint64_t> ids;
};

reference cell_order(const marchingtet_pars& p)
{
    reference r;
    const cuvec3f d = mt_celldelta(p);
    const mt_id_lattice l = mt_id_lattice_of(p.Nx, p.Ny);
    mtcube cube;
    float plain[48 * 9], named[48 * 9];
    uint64_t ids[48 * 3];
    for (long c = 0; c < mt_ncells(p); ++c) {
        mt_placecube(p, d, c, cube);
        cube.eval_function(p.fpars);
        int64_t n_plain = 0, n_named = 0;
        cube.fill_trianglebuffer(plain, n_plain);
        mtcube_fill_with_ids(cube, l, c % p.Nx, (c / p.Nx) % p.Ny, c / (long(p.Nx) * p.Ny), named, ids, n_named);
        EXPECT_EQ(n_named, n_plain) << "cell " << c;
        EXPECT_EQ(std::memcmp(plain, named, sizeof(float) * size_t(n_plain)), 0) << "cell " << c;
        r.tris.insert(r.tris.end(), plain, plain + n_plain);
        r.ids.insert(r.ids.end(), ids, ids + n_plain / 3);
    }
    return r;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0);
}

// The first cell in cell order that touches a vertex, from its id: on a
// lattice plane (residue 0) the cell below it along that axis, if any.
int64_t first_cell_touching(const marchingtet_pars& p, const mt_id_lattice& l, uint64_t id)
{
    const uint64_t q[3] = {id % l.sx, (id % l.sxy) / l.sx, id / l.sxy};
    long c[3];
    for (int a = 0; a < 3; ++a) c[a] = q[a] % 4 == 0 && q[a] > 0 ? long(q[a] / 4) - 1 : long(q[a] / 4);
    return (int64_t(c[2]) * p.Ny + c[1]) * p.Nx + c[0];
}

// The properties of one run's blocks that hold whatever the engine.
void check_blocks(const marchingtet_pars& p, const ids_sink& sink)
{
    const mt_id_lattice l = mt_id_lattice_of(p.Nx, p.Ny);
    const cuvec3f d = mt_celldelta(p);
    ASSERT_FALSE(sink.blocks.empty());
    EXPECT_EQ(sink.blocks.back().cell_end, int64_t(p.Nx) * p.Ny * p.Nz) << "the last block ends the grid";
    std::map<uint64_t, std::array<uint32_t, 3>> where;  // id -> vertex bits
    std::map<uint64_t, std::pair<size_t, size_t>> seen;  // id -> first and last block
    int64_t before = 0;
    for (size_t b = 0; b < sink.blocks.size(); ++b) {
        const ids_sink::block& k = sink.blocks[b];
        ASSERT_EQ(k.ids.size() * 3, k.tris.size()) << "block " << b;
        EXPECT_GE(k.cell_end, before) << "cell_end never goes back, block " << b;
        EXPECT_EQ(k.grid, (std::array<int64_t, 3>{p.Nx, p.Ny, p.Nz})) << "the grid goes with the ids, block " << b;
        before = k.cell_end;
        for (size_t v = 0; v < k.ids.size(); ++v) {
            const uint64_t id = k.ids[v];
            std::array<uint32_t, 3> bits;
            std::memcpy(bits.data(), &k.tris[3 * v], sizeof(bits));
            const auto w = where.emplace(id, bits);
            ASSERT_EQ(w.first->second, bits) << "id " << id << " names two different vertices";
            auto s = seen.emplace(id, std::make_pair(b, b));
            s.first->second.second = b;
            ASSERT_LT(first_cell_touching(p, l, id), k.cell_end)
                << "block " << b << " has a vertex no cell below its cell_end touches";
            // The id's point of the quadrupled lattice is the middle of the
            // vertex's edge: the vertex is within half a cell of it.
            const float x[3] = {k.tris[3 * v], k.tris[3 * v + 1], k.tris[3 * v + 2]};
            const float lo[3] = {p.xyz_min.x, p.xyz_min.y, p.xyz_min.z}, dd[3] = {d.x, d.y, d.z};
            const uint64_t q[3] = {id % l.sx, (id % l.sxy) / l.sx, id / l.sxy};
            for (int a = 0; a < 3; ++a) {
                const double mid = lo[a] + dd[a] * (double(q[a]) / 4.0);
                ASSERT_LE(std::fabs(x[a] - mid), 0.5 * dd[a] * 1.0001) << "axis " << a << " of id " << id;
            }
        }
    }
    // A vertex used again after a block is one that block's cell_end says
    // may recur: a welder that forgets the others loses nothing.
    for (const auto& s : seen) {
        const size_t first = s.second.first, last = s.second.second;
        if (last == first) continue;
        EXPECT_TRUE(mt_vertex_id_recurs(l, p.Nx, p.Ny, p.Nz, s.first, sink.blocks[last - 1].cell_end))
            << "id " << s.first << " of block " << first << " comes back in block " << last;
    }
}

// Each triangle with its ids, as bits, sorted: the mesh as a multiset.
std::vector<std::array<uint64_t, 8>> multiset(const std::vector<float>& tris, const std::vector<uint64_t>& ids)
{
    std::vector<std::array<uint64_t, 8>> m(tris.size() / 9);
    for (size_t t = 0; t < m.size(); ++t) {
        std::memset(m[t].data(), 0, sizeof(m[t]));
        std::memcpy(m[t].data(), &tris[9 * t], 9 * sizeof(float));
        for (int c = 0; c < 3; ++c) m[t][5 + c] = ids[3 * t + c];
    }
    std::sort(m.begin(), m.end());
    return m;
}

mt_tuning cpu_steps(int layers, long tile_cells, long block_triangles = 0)
{
    mt_tuning t;
    t.cpu_layers_per_step = layers;
    t.cpu_tile_cells = tile_cells;
    t.cpu_block_triangles = block_triangles;
    return t;
}

mt_tuning slab_steps(long layers, long tri_bytes)
{
    mt_tuning t;
    t.slab_layers = layers;
    t.slab_triangle_bytes = tri_bytes;
    return t;
}

struct engine_run {
    const char* name;
    bool partial;       // the sink takes blocks of part of a layer
    bool cell_order;    // the engine writes cell order (all but the kernels)
    std::function<mt_outcome(const marchingtet_pars&, const mt_launch&, mesh_sink&)> run;
};

const engine_run engine_runs[] = {
    {"cpu", false, true, [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L), s); }},
    {"cpu_layer_steps", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(1, 0)), s); }},
    {"cpu_three_layers", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(3, 0)), s); }},
    {"cpu_bands", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(0, 30)), s); }},
    {"cpu_row_pieces", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(0, 5)), s); }},
    {"cpu_partial_blocks", true, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(0, 0, 40)), s); }},
    {"cpu_partial_bands", true, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(1, 30, 20)), s); }},
    {"cpu_partial_row_pieces", true, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(2, 5, 1)), s); }},
    {"kernels", false, false, [](auto& p, auto& L, auto& s) { return mt_kernel_engine().mesh(mt_whole_grid(p, L), s); }},
    {"slabs", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_slabs(mt_whole_grid(p, L, nullptr, slab_steps(0, 0)), s); }},
    {"slabs_small", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_slabs(mt_whole_grid(p, L, nullptr, slab_steps(2, 600)), s); }},
    {"distributed_cpu", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_dist(p, L, s, nullptr, nullptr, mt_part_engine::cpu, 3); }},
    {"distributed_slabs", false, true,
     [](auto& p, auto& L, auto& s) { return mt_mesh_dist(p, L, s, nullptr, nullptr, mt_part_engine::slabs, 2); }},
};

struct ids_grid {
    const char* name;
    marchingtet_pars pars;
};

const ids_grid ids_grids[] = {
    {"sphere_12", testgrid::sphere_grid(12)},
    {"bulb_2x9x5", testgrid::run_record(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 2, 9, 5,
                                        testgrid::field(64, 2.0f))},
    {"bulb_one_layer", testgrid::run_record(cuvec3f(-1.2f, -1.2f, -0.1f), cuvec3f(1.2f, 1.2f, 0.1f), 13, 11, 1,
                                            testgrid::field(64, 2.0f))},
    // Zero values on grid points: the sphere of radius 1 through corners
    // and face centres, the vertices on the points themselves.
    {"sphere_through_points", testgrid::cube_grid(8, testgrid::field(0, 1.0f), 2.0f)},
};

void PrintTo(const ids_grid& g, std::ostream* os) { *os << g.name; }

class EngineVertexIds : public testing::TestWithParam<ids_grid> {};

// Every engine in several shapes of its steps against the cells' own ids.
TEST_P(EngineVertexIds, EveryEngineGivesTheCellsIds)
{
    const marchingtet_pars& p = GetParam().pars;
    const reference ref = cell_order(p);
    ASSERT_GT(ref.tris.size(), 0u);
    mt_launch L;
    testing::internal::CaptureStdout();
    const bool shaped = mt_launchsize(p, 4, 64, L);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(shaped);
    for (const engine_run& e : engine_runs) {
        SCOPED_TRACE(e.name);
        ids_sink sink(e.partial);
        const mt_outcome r = e.run(p, L, sink);
        ASSERT_EQ(r.status, mt_status::ok);
        EXPECT_EQ(r.ntri, long(ref.tris.size() / 9));
        check_blocks(p, sink);
        const std::vector<float> tris = sink.all_tris();
        const std::vector<uint64_t> ids = sink.all_ids();
        if (e.cell_order) {
            EXPECT_TRUE(same_bits(tris, ref.tris)) << "the triangles in cell order, as without ids";
            EXPECT_EQ(ids, ref.ids);
        } else {
            EXPECT_EQ(multiset(tris, ids), multiset(ref.tris, ref.ids));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, EngineVertexIds, testing::ValuesIn(ids_grids),
                         [](const testing::TestParamInfo<ids_grid>& info) { return std::string(info.param.name); });

// The ids of the sphere through grid points: a vertex on a sample point is
// one vertex however many tetrahedra put it there, by a zero face, a zero
// apex or an edge crossing at its zero end, so the welded surface closes:
// every edge between two ids is used by exactly two triangles, once each way.
TEST(EngineVertexIds, ZeroPointsCloseTheSurface)
{
    for (const marchingtet_pars& p : {testgrid::cube_grid(8, testgrid::field(0, 1.0f), 2.0f), testgrid::sphere_grid(12)}) {
        const reference ref = cell_order(p);
        std::map<std::pair<uint64_t, uint64_t>, int> edges;
        long zero_points = 0;
        const mt_id_lattice l = mt_id_lattice_of(p.Nx, p.Ny);
        for (size_t t = 0; t + 3 <= ref.ids.size(); t += 3) {
            const uint64_t* v = &ref.ids[t];
            if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) continue;  // collapsed onto a point
            for (int c = 0; c < 3; ++c) {
                ++edges[{v[c], v[(c + 1) % 3]}];
                const uint64_t q[3] = {v[c] % l.sx, (v[c] % l.sxy) / l.sx, v[c] / l.sxy};
                zero_points += q[0] % 2 == 0 && q[1] % 2 == 0 && q[2] % 2 == 0 &&
                               (q[0] % 4 + q[1] % 4 + q[2] % 4) % 4 == 0;
            }
        }
        int open = 0;
        for (const auto& e : edges) {
            const auto back = edges.find({e.first.second, e.first.first});
            if (e.second != 1 || back == edges.end() || back->second != 1) ++open;
        }
        EXPECT_EQ(open, 0) << "of " << edges.size() << " directed edges";
        if (p.Nx == 8) {
            EXPECT_GT(zero_points, 0) << "the grid puts vertices on sample points";
        }
    }
}

// A sink that takes blocks of part of a layer and wants ids gets blocks of
// at most the budget on a dense one-layer grid, and on one long row; a sink
// that needs whole layers gets the layer whole.
TEST(EngineVertexIds, PartialBlocksStayWithinTheBudget)
{
    const struct {
        const char* name;
        int n[3];
    } grids[] = {{"layer", {60, 60, 1}}, {"row", {3000, 1, 1}}};
    for (const auto& g : grids) {
        SCOPED_TRACE(g.name);
        const marchingtet_pars p = testgrid::run_record(cuvec3f(-0.5f, -0.5f, -1.2f), cuvec3f(0.5f, 0.5f, 1.2f), g.n[0],
                                                        g.n[1], g.n[2], testgrid::field(64, 2.0f));
        mt_launch L;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mt_launchsize(p, 4, 64, L));
        testing::internal::GetCapturedStdout();
        ids_sink whole;
        ASSERT_EQ(mt_mesh_cpu(mt_whole_grid(p, L), whole).status, mt_status::ok);
        ASSERT_EQ(whole.blocks.size(), 1u);
        const long budget = 2000;
        ids_sink partial(true);
        ASSERT_EQ(mt_mesh_cpu(mt_whole_grid(p, L, nullptr, cpu_steps(0, 0, budget)), partial).status, mt_status::ok);
        ASSERT_GT(partial.blocks.size(), whole.blocks[0].tris.size() / 9 / budget);
        for (const auto& b : partial.blocks) EXPECT_LE(b.tris.size() / 9, size_t(budget));
        EXPECT_TRUE(same_bits(partial.all_tris(), whole.all_tris()));
        EXPECT_EQ(partial.all_ids(), whole.all_ids());
        check_blocks(p, partial);
    }
}

// A part of the grid's layers ends its last block at its own upper layer,
// in the whole grid's cell numbers, with the whole grid's ids.
TEST(EngineVertexIds, LayerRangesAreNumberedAsTheWholeGrid)
{
    const marchingtet_pars p = testgrid::sphere_grid(12);
    mt_launch L;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mt_launchsize(p, 4, 64, L));
    testing::internal::GetCapturedStdout();
    ids_sink whole;
    ASSERT_EQ(mt_mesh_cpu(mt_whole_grid(p, L), whole).status, mt_status::ok);
    for (const auto& entries : {&mt_cpu_engine(), &mt_slab_engine()}) {
        ids_sink parts;
        for (const mt_layers layers : {mt_layers{0, 5}, mt_layers{5, 6}, mt_layers{6, 12}}) {
            mt_run run = mt_whole_grid(p, L);
            run.layers = layers;
            const size_t before = parts.blocks.size();
            ASSERT_EQ(entries->mesh(run, parts).status, mt_status::ok);
            ASSERT_GT(parts.blocks.size(), before);
            EXPECT_EQ(parts.blocks.back().cell_end, int64_t(layers.end) * 12 * 12);
        }
        EXPECT_TRUE(same_bits(parts.all_tris(), whole.all_tris()));
        EXPECT_EQ(parts.all_ids(), whole.all_ids());
    }
}

// A grid whose vertices cannot be numbered in 64 bits is refused before any
// work when the sink wants ids, by every engine, and by the library's entry
// in one line. (The program's launch shape refuses such grids before.)
// The cell fill against the definition: each corner of each triangle is
// named by mt_vertex_id of the two cell points of its tetrahedron edge, the
// triangles those of the plain fill. Cells of small grids and the last cell
// of grids whose ids reach near 2^64 (where a slip in the lattice's strides
// or a point's offset would not stay hidden), under values mixing strict
// signs, both zeros and NaN, mostly of one sign as most cells are.
TEST(CellVertexIds, EveryCornerIsNamedByItsEdge)
{
    struct cell_case {
        long nx, ny, nz, i, j, k;
    };
    const cell_case cases[] = {
        {1, 1, 1, 0, 0, 0},
        {5, 3, 2, 4, 2, 1},
        {7, 11, 13, 3, 10, 6},
        {1L << 20, 1L << 20, 200000, (1L << 20) - 1, (1L << 20) - 1, 199999},
        {3, 1L << 28, 1L << 28, 2, (1L << 28) - 1, (1L << 28) - 1},
    };
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (const cell_case& cc : cases) {
        ASSERT_TRUE(mt_id_lattice_fits(cc.nx, cc.ny, cc.nz));
        const mt_id_lattice l = mt_id_lattice_of(cc.nx, cc.ny);
        int corners = 0;
        for (int pattern = 0; pattern < 400; ++pattern) {
            mtcube cube;
            cube.pmin = cuvec3f(0.25f, -1.0f, 2.0f);
            cube.pmax = cuvec3f(0.75f, -0.5f, 2.5f);
            const bool negative = pattern % 2 == 1;
            for (int q = 0; q < 15; ++q) {
                const uint32_t r = next() >> 8;
                const float mag = 0.1f + float(r % 97) / 50.0f;
                const int kind = pattern < 40 ? int(r % 5) : (r % 8 == 0 ? int((r >> 3) % 5) : (negative ? 1 : 0));
                const float kinds[5] = {mag, -mag, 0.0f, -0.0f, std::nanf("")};
                cube.fvals[q] = kinds[kind];
            }
            float plain[48 * 9], named[48 * 9];
            uint64_t ids[48 * 3];
            int64_t n_plain = 0, n_named = 0;
            cube.fill_trianglebuffer(plain, n_plain);
            mtcube_fill_with_ids(cube, l, cc.i, cc.j, cc.k, named, ids, n_named);
            ASSERT_EQ(n_named, n_plain);
            ASSERT_EQ(std::memcmp(plain, named, sizeof(float) * size_t(n_plain)), 0);
            std::vector<uint64_t> want;
            for (int t = 0; t < 24; ++t) {
                const tetrahedron_feinds fe = cube.get_feinds(t);
                triangle tri[2];
                mt_tri_edges e;
                const int n = mt_find_triangles(cube.get_tetrahedron(t), fe, tri[0], tri[1], e);
                for (int m = 0; m < n; ++m)
                    for (int c = 0; c < 3; ++c)
                        want.push_back(mt_vertex_id(l, cc.i, cc.j, cc.k, fe.inds[e.a[m][c]], fe.inds[e.b[m][c]]));
            }
            ASSERT_EQ(want.size(), size_t(n_named / 3));
            for (size_t v = 0; v < want.size(); ++v)
                ASSERT_EQ(ids[v], want[v]) << "cell " << cc.i << " " << cc.j << " " << cc.k << ", pattern " << pattern
                                           << ", corner " << v;
            corners += int(want.size());
        }
        EXPECT_GT(corners, 1000) << "the patterns make triangles";
    }
}

TEST(EngineVertexIds, GridsTooLargeToNumberAreRefused)
{
    // (4 * 2^30 + 1)^2 * 5 points: past 2^64.
    const marchingtet_pars p = testgrid::run_record(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1), 1 << 30, 1 << 30, 1,
                                                    testgrid::field(0, 1.0f));
    ASSERT_FALSE(mt_id_lattice_fits(p.Nx, p.Ny, p.Nz));
    mt_launch L;
    L.nblocks = 1;
    L.nthreads = 1;
    L.total = 1;
    L.ncells = mt_ncells(p);
    for (const auto& entries : {&mt_cpu_engine(), &mt_slab_engine(), &mt_kernel_engine()}) {
        ids_sink sink;
        const mt_outcome r = entries->mesh(mt_whole_grid(p, L), sink);
        EXPECT_EQ(r.status, mt_status::vertex_ids_too_large);
        EXPECT_TRUE(sink.blocks.empty());
    }
    ids_sink sink;
    std::string why;
    const mesh_grid grid{p.xyz_min, p.xyz_max, p.Nx, p.Ny, p.Nz};
    EXPECT_FALSE(mesh_field(grid, [](float, float, float) { return 1.0f; }, sink, nullptr, &why));
    EXPECT_EQ(why, "mesh_field error: the grid is too large to number its vertices for a welded mesh");
    EXPECT_TRUE(sink.blocks.empty());
}

} // namespace
