// The piece filter: which pieces a rule keeps, and every format's file
// holding exactly the faces of the kept pieces, in order, whether a piece
// lies in one block or is joined only through a vertex on the plane two
// blocks share; the counts of what was dropped; nothing left behind by a
// filter that does not finish.
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "app/mesh_file_fixture.hpp"
#include "app/mesh_read_back.hpp"
#include "mesh_io/piece_filter.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;
using qfl::mesh_format;

TEST(PiecesKept, RulesOverATableOfPieces)
{
    const std::vector<int64_t> sizes = {5, 1, 8, 3, 8, 2};
    const struct {
        int64_t min_triangles, largest;
        std::vector<bool> want;
    } cases[] = {
        {0, 0, {true, true, true, true, true, true}},
        {1, 0, {true, true, true, true, true, true}},
        {3, 0, {true, false, true, true, true, false}},
        {9, 0, {false, false, false, false, false, false}},
        {0, 1, {false, false, true, false, false, false}},  // a tie: the first of the two 8s
        {0, 2, {false, false, true, false, true, false}},
        {0, 3, {true, false, true, false, true, false}},
        {0, 10, {true, true, true, true, true, true}},
        {4, 5, {true, false, true, false, true, false}},
        {6, 1, {false, false, true, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qfl::pieces_kept(sizes, qfl::piece_rule{c.min_triangles, c.largest}), c.want)
            << "min " << c.min_triangles << ", largest " << c.largest;
    }
    EXPECT_TRUE(qfl::pieces_kept({}, qfl::piece_rule{1, 1}).empty());
}

namespace {

// Pieces as fans around a centre on the plane z = 1 between two layers:
// `below` triangles in layer 0 (rim at z = 0.5) and `above` in layer 1
// (rim at z = 1.5), so a piece with both is joined only through its
// centre, across the blocks. Triangles are in layer order, piece after
// piece within a layer. One collapsed triangle rides along in layer 0.
struct fan {
    int below, above;
};

struct pieces_mesh {
    layered_mesh mesh;
    std::vector<int> piece_of;  // per triangle, -1 for the collapsed one
};

pieces_mesh make_pieces(const std::vector<fan>& fans)
{
    pieces_mesh p;
    for (int layer = 0; layer < 2; ++layer) {
        for (size_t i = 0; i < fans.size(); ++i) {
            const int n = layer == 0 ? fans[i].below : fans[i].above;
            const float cx = 10.0f * float(i), z = layer == 0 ? 0.5f : 1.5f;
            for (int j = 0; j < n; ++j) {
                const float a0 = 0.7f * float(j), a1 = 0.7f * float(j + 1);
                const float t[9] = {cx, 0, 1, cx + std::cos(a0), std::sin(a0), z, cx + std::cos(a1), std::sin(a1), z};
                p.mesh.tris.insert(p.mesh.tris.end(), t, t + 9);
                p.piece_of.push_back(int(i));
            }
        }
        if (layer == 0) {
            const float t[9] = {-5, -5, 0.25f, -5, -5, 0.25f, -4, -5, 0.25f};
            p.mesh.tris.insert(p.mesh.tris.end(), t, t + 9);
            p.piece_of.push_back(-1);
        }
        p.mesh.layer_end.push_back(int64_t(p.mesh.tris.size() / 9));
    }
    return p;
}

class PieceFilter : public ScratchDir, public testing::WithParamInterface<mesh_format> {};

} // namespace

TEST_P(PieceFilter, FileHoldsTheKeptPiecesInOrder)
{
    const mesh_format f = GetParam();
    // Faces per piece: 5, 1, 8, 3 (two joined across the blocks), 2.
    const std::vector<fan> fans = {{3, 2}, {1, 0}, {4, 4}, {0, 3}, {1, 1}};
    const pieces_mesh p = make_pieces(fans);
    const std::vector<int64_t> sizes = {5, 1, 8, 3, 2};
    const qfl::piece_rule rules[] = {{3, 0}, {0, 1}, {0, 2}, {2, 3}, {100, 0}, {1, 0}};
    for (const qfl::piece_rule& rule : rules) {
        for (int per_block : {1, 2}) {
            SCOPED_TRACE("min " + std::to_string(rule.min_triangles) + ", largest " + std::to_string(rule.largest) +
                         ", layers a block " + std::to_string(per_block));
            qfl::mesh_output_options o;
            o.min_piece = rule.min_triangles;
            o.largest = rule.largest;
            const fs::path path = dir / "m.out";
            std::string err;
            std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), o, err);
            ASSERT_TRUE(sink) << err;
            for (const qfl::mesh_block& b : layer_blocks(p.mesh, per_block)) ASSERT_TRUE(sink->put(b)) << sink->error();
            ASSERT_TRUE(sink->finish()) << sink->error();

            const std::vector<bool> kept = qfl::pieces_kept(sizes, rule);
            std::vector<float> want;
            int64_t dropped_pieces = 0, dropped_faces = 0;
            for (size_t i = 0; i < sizes.size(); ++i) {
                if (!kept[i]) {
                    ++dropped_pieces;
                    dropped_faces += sizes[i];
                }
            }
            for (size_t t = 0; t < p.piece_of.size(); ++t)
                if (p.piece_of[t] >= 0 && kept[size_t(p.piece_of[t])])
                    want.insert(want.end(), &p.mesh.tris[9 * t], &p.mesh.tris[9 * t] + 9);
            EXPECT_EQ(sink->dropped_pieces(), dropped_pieces);
            EXPECT_EQ(sink->dropped_piece_triangles(), dropped_faces);
            EXPECT_EQ(sink->dropped_triangles(), 1);  // the collapsed one, in no piece

            const read_mesh back = read_back(f, path);
            ASSERT_TRUE(back.ok) << back.why;
            ASSERT_EQ(back.tris.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                if (f == mesh_format::stl)
                    EXPECT_NEAR(back.tris[i], want[i], 1e-5f * (1 + std::fabs(want[i]))) << i;
                else
                    EXPECT_EQ(back.tris[i], want[i]) << i;
            }
            if (welded_format(f)) {
                // Numbered again: every vertex used, none twice.
                std::set<int64_t> used(back.faces.begin(), back.faces.end());
                EXPECT_EQ(used.size() * 3, back.vertices.size());
                std::set<std::tuple<float, float, float>> distinct;
                for (size_t v = 0; v + 2 < back.vertices.size(); v += 3)
                    distinct.emplace(back.vertices[v], back.vertices[v + 1], back.vertices[v + 2]);
                EXPECT_EQ(distinct.size() * 3, back.vertices.size());
            }
        }
    }
}

// Pieces are those of the mesh welded by id: two fans whose centres have
// the same coordinates but different ids are two pieces (the larger one
// kept alone); without ids the shared point joins them into one.
TEST_P(PieceFilter, PiecesFollowIdsNotCoordinates)
{
    const float c[3] = {0, 0, 0};
    const float rim_a[4][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    const float rim_b[3][3] = {{1, 0, 1}, {0, 1, 1}, {-1, 0, 1}};
    std::vector<float> tris;
    std::vector<uint64_t> ids;
    auto add = [&](uint64_t centre, const float* p, uint64_t ip, const float* q, uint64_t iq) {
        tris.insert(tris.end(), c, c + 3);
        tris.insert(tris.end(), p, p + 3);
        tris.insert(tris.end(), q, q + 3);
        ids.insert(ids.end(), {centre, ip, iq});
    };
    for (int i = 0; i < 3; ++i) add(1, rim_a[i], 10 + uint64_t(i), rim_a[i + 1], 11 + uint64_t(i));
    for (int i = 0; i < 2; ++i) add(2, rim_b[i], 20 + uint64_t(i), rim_b[i + 1], 21 + uint64_t(i));
    const struct {
        bool with_ids;
        size_t faces_kept;
        int64_t pieces_dropped;
    } cases[] = {{true, 3, 1}, {false, 5, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.with_ids ? "with ids" : "without ids");
        qfl::mesh_output_options o;
        o.largest = 1;
        const fs::path path = dir / "m.out";
        std::string err;
        std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(GetParam(), path.c_str(), o, err);
        ASSERT_TRUE(sink) << err;
        EXPECT_TRUE(sink->wants_vertex_ids());
        qfl::mesh_block b = whole_block(tris);
        if (k.with_ids) b.ids = ids.data();
        ASSERT_TRUE(sink->put(b)) << sink->error();
        ASSERT_TRUE(sink->finish()) << sink->error();
        EXPECT_EQ(sink->dropped_pieces(), k.pieces_dropped);
        const read_mesh back = read_back(GetParam(), path);
        ASSERT_TRUE(back.ok) << back.why;
        EXPECT_EQ(back.tris.size(), 9 * k.faces_kept);
    }
}

// Dropped before finish (a failed run): no file, no spool, the old file kept.
TEST_P(PieceFilter, UnfinishedFilterLeavesNothing)
{
    const pieces_mesh p = make_pieces({{3, 2}, {1, 0}});
    write_file(dir / "keep", "before\n");
    {
        qfl::mesh_output_options o;
        o.largest = 1;
        std::string err;
        auto sink = qfl::open_mesh_output(GetParam(), (dir / "keep").c_str(), o, err);
        ASSERT_TRUE(sink) << err;
        ASSERT_TRUE(sink->put(whole_block(p.mesh.tris)));
    }
    EXPECT_EQ(read_file(dir / "keep"), "before\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keep"});
}

INSTANTIATE_TEST_SUITE_P(Formats, PieceFilter, testing::ValuesIn(qfl::all_mesh_formats),
                         [](const testing::TestParamInfo<mesh_format>& i) {
                             return std::string(i.param == mesh_format::threemf ? "threemf"
                                                                                : qfl::mesh_format_name(i.param));
                         });
