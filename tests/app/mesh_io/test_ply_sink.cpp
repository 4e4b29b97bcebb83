// The welded PLY: the exact bytes against a plain sequential welder over the
// whole mesh, however the mesh is cut into blocks of layers; which triangles
// are dropped; bit-exact welding; the vertex limit.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "app/mesh_file_fixture.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;

namespace {

using bits3 = std::tuple<uint32_t, uint32_t, uint32_t>;

bits3 bits_at(const float* v)
{
    uint32_t b[3];
    memcpy(b, v, sizeof b);
    return bits3(b[0], b[1], b[2]);
}

struct welded {
    std::string vertex_bytes;
    std::string face_bytes;
    int64_t nvertices = 0;
    int64_t nfaces = 0;
    int64_t dropped = 0;
};

// One map over the whole mesh, numbers by first appearance among the kept
// triangles; a triangle is dropped when two of its corners have the same
// coordinate bits.
welded reference_weld(const std::vector<float>& d)
{
    welded w;
    std::map<bits3, int32_t> number;
    for (size_t t = 0; t + 9 <= d.size(); t += 9) {
        const bits3 a = bits_at(&d[t]), b = bits_at(&d[t + 3]), c = bits_at(&d[t + 6]);
        if (a == b || b == c || a == c) {
            ++w.dropped;
            continue;
        }
        int32_t idx[3];
        for (int v = 0; v < 3; ++v) {
            const float* p = &d[t + 3 * size_t(v)];
            auto it = number.find(bits_at(p));
            if (it == number.end()) {
                it = number.emplace(bits_at(p), int32_t(w.nvertices++)).first;
                w.vertex_bytes.append(reinterpret_cast<const char*>(p), 12);
            }
            idx[v] = it->second;
        }
        w.face_bytes.push_back(3);
        w.face_bytes.append(reinterpret_cast<const char*>(idx), 12);
        ++w.nfaces;
    }
    return w;
}

struct ply_file {
    std::string header;
    std::string body;
};

ply_file split_ply(const std::string& s)
{
    const std::string end = "end_header\n";
    const size_t at = s.find(end);
    if (at == std::string::npos) return {s, ""};
    return {s.substr(0, at + end.size()), s.substr(at + end.size())};
}

bool header_has(const std::string& header, const std::string& line)
{
    return header.find("\n" + line + "\n") != std::string::npos;
}

using Ply = ScratchDir;

} // namespace

TEST_F(Ply, BlocksOfLayersGiveTheBytesOfOneWholeWeld)
{
    // 6 x 30000 triangles on a small lattice: heavy sharing within and
    // across layers, many collapsed triangles, several chunks a block.
    const layered_mesh m = make_layered_mesh(6, 30000, 21);
    const welded want = reference_weld(m.tris);
    ASSERT_GT(want.dropped, 0);
    for (int per_block : {0, 1, 2, 4, 6}) {
        const fs::path out = dir / "mesh.ply";
        qfl::ply_sink sink(per_block == 0 ? 0 : per_block - 1);
        ASSERT_TRUE(sink.open(out.c_str())) << sink.error();
        if (per_block == 0) {
            ASSERT_TRUE(sink.put(whole_block(m.tris)));
        } else {
            for (const qfl::mesh_block& b : layer_blocks(m, per_block)) ASSERT_TRUE(sink.put(b)) << sink.error();
        }
        ASSERT_TRUE(sink.finish()) << sink.error();
        EXPECT_EQ(sink.vertices(), want.nvertices) << per_block;
        EXPECT_EQ(sink.faces(), want.nfaces) << per_block;
        EXPECT_EQ(sink.dropped_triangles(), want.dropped) << per_block;

        const ply_file f = split_ply(read_file(out));
        EXPECT_EQ(f.header.compare(0, 36, "ply\nformat binary_little_endian 1.0\n"), 0) << f.header;
        EXPECT_TRUE(header_has(f.header, "element vertex " + std::to_string(want.nvertices))) << f.header;
        EXPECT_TRUE(header_has(f.header, "element face " + std::to_string(want.nfaces))) << f.header;
        EXPECT_TRUE(header_has(f.header, "property float x\nproperty float y\nproperty float z")) << f.header;
        EXPECT_TRUE(header_has(f.header, "property list uchar int vertex_indices")) << f.header;
        EXPECT_TRUE(f.body == want.vertex_bytes + want.face_bytes) << per_block << " layers a block";
        EXPECT_EQ(entries(dir), std::vector<std::string>{"mesh.ply"});
    }
}

// A soup whose corners share nothing has three times as many vertices as
// triangles, more than the welding table is first sized for.
TEST_F(Ply, SoupThatSharesNothing)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coord(-1.0f, 1.0f);
    std::vector<float> soup(9 * 100000);
    for (float& x : soup) x = coord(rng);
    const welded want = reference_weld(soup);
    ASSERT_GT(want.nvertices, 290000);
    const fs::path out = dir / "soup.ply";
    qfl::ply_sink sink;
    ASSERT_TRUE(sink.open(out.c_str()));
    ASSERT_TRUE(sink.put(whole_block(soup)));
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(sink.vertices(), want.nvertices);
    EXPECT_TRUE(split_ply(read_file(out)).body == want.vertex_bytes + want.face_bytes);
}

// Coordinates weld only when their bits agree (0 and -0 do not); a triangle
// is dropped when two corners weld, with the vertices only it uses, and kept
// when only its area is zero.
TEST_F(Ply, WeldsBitsAndDropsOnlyCollapsedTriangles)
{
    const std::vector<float> tris = {
        0, 0, 0, 1, 0, 0, 0, 1, 0,   // kept: vertices 0 1 2
        1, 0, 0, 1, 1, 0, 0, 1, 0,   // kept: shares two: 1 3 2
        -0.0f, 0, 0, 1, 0, 0, 0, 1, 0,  // kept: -0 is a new vertex 4
        2, 2, 2, 2, 2, 2, 3, 3, 3,   // dropped: two corners weld, no vertex
        4, 4, 4, 5, 5, 5, 6, 6, 6,   // kept: zero area, three vertices 5 6 7
        7, 7, 7, 7, 7, 7, 7, 7, 7,   // dropped: one point
    };
    const fs::path out = dir / "small.ply";
    qfl::ply_sink sink;
    ASSERT_TRUE(sink.open(out.c_str()));
    ASSERT_TRUE(sink.put(whole_block(tris)));
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(sink.vertices(), 8);
    EXPECT_EQ(sink.faces(), 4);
    EXPECT_EQ(sink.dropped_triangles(), 2);
    const ply_file f = split_ply(read_file(out));
    ASSERT_EQ(f.body.size(), 8u * 12 + 4u * 13);
    int32_t idx[4][3];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.body[96 + 13 * i], 3);
        memcpy(idx[i], f.body.data() + 96 + 13 * i + 1, 12);
    }
    const int32_t want[4][3] = {{0, 1, 2}, {1, 3, 2}, {4, 1, 2}, {5, 6, 7}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(idx[i][k], want[i][k]) << i << " " << k;
}

// The rule the sinks share for vertices a later block may weld onto: within
// four ulps of the plane on either side, whatever the plane's sign, also
// across zero; never with a NaN.
TEST(SharedPlane, FourUlpsEitherSide)
{
    auto step = [](float f, int ulps) {
        for (; ulps > 0; --ulps) f = std::nextafter(f, INFINITY);
        for (; ulps < 0; ++ulps) f = std::nextafter(f, -INFINITY);
        return f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float plane;
        int ulps;
        bool shared;
    } cases[] = {{0.7f, 0, true},   {0.7f, 1, true},   {0.7f, -1, true},   {0.7f, 4, true},  {0.7f, -4, true},
                 {0.7f, 5, false},  {0.7f, -5, false}, {-1.2f, 4, true},   {-1.2f, -4, true}, {-1.2f, 5, false},
                 {0.0f, 2, true},   {0.0f, -2, true},  {-0.0f, 0, true},   {0.0f, 5, false}, {0.0f, -5, false},
                 {1e30f, 4, true},  {1e30f, -5, false}};
    for (const auto& c : cases) {
        const float z = step(c.plane, c.ulps);
        EXPECT_EQ(qfl::mesh_on_shared_plane(z, c.plane), c.shared) << c.plane << " " << c.ulps;
        EXPECT_EQ(qfl::mesh_on_shared_plane(c.plane, z), c.shared) << c.plane << " " << c.ulps;
    }
    EXPECT_EQ(qfl::mesh_on_shared_plane(0.0f, -0.0f), true);
    EXPECT_EQ(qfl::mesh_on_shared_plane(nan, 0.7f), false);
    EXPECT_EQ(qfl::mesh_on_shared_plane(0.7f, nan), false);
}

// Points interpolated on an edge in the plane between two blocks can round
// an ulp or two off the plane's z; they are still one vertex across blocks.
TEST_F(Ply, WeldsAcrossBlocksPointsThatRoundOffTheSharedPlane)
{
    const float plane = 0.7f;
    const float up = std::nextafter(plane, 2.0f);
    const float down = std::nextafter(plane, 0.0f);
    const std::vector<float> lower = {0, 0, plane, 1, 0, up, 0, 1, down, 0, 0, 0.5f, 1, 0, up, 0, 1, down};
    const std::vector<float> upper = {1, 0, up, 0, 0, plane, 0, 1, down, 0, 1, down, 1, 0, up, 1, 1, 0.9f};
    std::vector<float> both = lower;
    both.insert(both.end(), upper.begin(), upper.end());
    const welded want = reference_weld(both);
    ASSERT_EQ(want.nvertices, 5);

    const fs::path out = dir / "planes.ply";
    qfl::ply_sink sink;
    ASSERT_TRUE(sink.open(out.c_str()));
    qfl::mesh_block a = whole_block(lower);
    a.zshared = plane;
    ASSERT_TRUE(sink.put(a));
    ASSERT_TRUE(sink.put(whole_block(upper)));
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(sink.vertices(), want.nvertices);
    EXPECT_TRUE(split_ply(read_file(out)).body == want.vertex_bytes + want.face_bytes);
}

TEST_F(Ply, VertexLimitFailsWithOneLineAndLeavesNothing)
{
    const layered_mesh m = make_layered_mesh(2, 50, 4);
    const welded all = reference_weld(m.tris);
    for (bool fits : {false, true}) {
        qfl::ply_sink::set_vertex_limit_for_tests(uint64_t(all.nvertices) - (fits ? 0 : 1));
        qfl::ply_sink sink;
        const fs::path out = dir / "limit.ply";
        ASSERT_TRUE(sink.open(out.c_str()));
        bool ok = true;
        for (const qfl::mesh_block& b : layer_blocks(m, 1)) ok = ok && sink.put(b);
        ok = ok && sink.finish();
        qfl::ply_sink::set_vertex_limit_for_tests(0);
        EXPECT_EQ(ok, fits);
        if (fits) {
            EXPECT_EQ(entries(dir), std::vector<std::string>{"limit.ply"});
            fs::remove(out);
        } else {
            EXPECT_NE(sink.error().find("distinct vertices"), std::string::npos) << sink.error();
            EXPECT_EQ(sink.error().find('\n'), std::string::npos);
            EXPECT_TRUE(entries(dir).empty());
        }
    }
    EXPECT_EQ(qfl::ply_sink::vertex_limit(), 0x7FFFFFFFull);
}
