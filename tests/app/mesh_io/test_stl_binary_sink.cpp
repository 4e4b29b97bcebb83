// Binary STL: the exact bytes against an encoder written from the format's
// layout, however the mesh is cut into blocks and on any thread count; the
// facet limit; a target it cannot complete.
#include <cstring>

#include "app/mesh_file_fixture.hpp"
#include "mesh_io/stl_binary_sink.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;

namespace {

void put_u32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

void put_f32(std::string& s, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    put_u32(s, u);
}

// Header bytes as the file has them are checked apart; this builds the rest.
std::string reference_body(const std::vector<float>& d)
{
    std::string s;
    put_u32(s, uint32_t(d.size() / 9));
    for (size_t i = 0; i + 9 <= d.size(); i += 9) {
        const float* t = &d[i];
        const qorcuda::cuvec3f n = qfl::triangle(qorcuda::cuvec3f(t[0], t[1], t[2]), qorcuda::cuvec3f(t[3], t[4], t[5]),
                                                 qorcuda::cuvec3f(t[6], t[7], t[8]))
                                       .normal();
        put_f32(s, n.x);
        put_f32(s, n.y);
        put_f32(s, n.z);
        for (int k = 0; k < 9; ++k) put_f32(s, t[k]);
        s.push_back(0);
        s.push_back(0);
    }
    return s;
}

using StlBinary = ScratchDir;

} // namespace

TEST_F(StlBinary, BytesDoNotDependOnBlocksOrThreads)
{
    // 70000 triangles: more than one conversion chunk.
    const layered_mesh m = make_layered_mesh(7, 10000, 11);
    const std::string want = reference_body(m.tris);
    struct split_case {
        int layers_per_block;  // 0: the whole mesh as one block
        int nthreads;
    };
    for (split_case c : {split_case{0, 1}, split_case{0, 0}, split_case{1, 3}, split_case{3, 0}, split_case{7, 2}}) {
        const fs::path out = dir / "mesh.stl";
        qfl::stl_binary_sink sink(c.nthreads);
        ASSERT_TRUE(sink.open(out.c_str())) << sink.error();
        if (c.layers_per_block == 0) {
            ASSERT_TRUE(sink.put(whole_block(m.tris)));
        } else {
            for (const qfl::mesh_block& b : layer_blocks(m, c.layers_per_block)) ASSERT_TRUE(sink.put(b));
        }
        ASSERT_TRUE(sink.finish()) << sink.error();
        const std::string got = read_file(out);
        ASSERT_EQ(got.size(), 84 + 50 * m.tris.size() / 9);
        EXPECT_NE(got.compare(0, 5, "solid"), 0);
        EXPECT_TRUE(got.substr(80) == want) << c.layers_per_block << " layers a block, " << c.nthreads << " threads";
        EXPECT_EQ(entries(dir), std::vector<std::string>{"mesh.stl"});
    }
}

TEST_F(StlBinary, DegenerateFacetHasZeroNormalAndEmptyMeshIsValid)
{
    const std::vector<float> flat = {1, 2, 3, 1, 2, 3, 2, 4, 6};
    const fs::path out = dir / "flat.stl";
    qfl::stl_binary_sink sink;
    ASSERT_TRUE(sink.open(out.c_str()));
    ASSERT_TRUE(sink.put(whole_block(flat)));
    ASSERT_TRUE(sink.finish());
    const std::string got = read_file(out);
    ASSERT_EQ(got.size(), 134u);
    EXPECT_EQ(got.substr(84, 12), std::string(12, '\0'));

    const fs::path empty = dir / "empty.stl";
    qfl::stl_binary_sink none;
    ASSERT_TRUE(none.open(empty.c_str()));
    ASSERT_TRUE(none.finish());
    EXPECT_EQ(read_file(empty).substr(80), std::string(4, '\0'));
}

// The count is 32-bit: the block that passes the limit fails the sink at
// once with one line, and nothing is left (an existing file stays).
TEST_F(StlBinary, FacetLimitFailsAsSoonAsPassed)
{
    const layered_mesh m = make_layered_mesh(2, 5, 3);  // two blocks of 5
    const std::vector<qfl::mesh_block> blocks = layer_blocks(m, 1);
    struct limit_case {
        uint64_t limit;
        bool fits;
    };
    const fs::path out = dir / "big.stl";
    write_file(out, "before\n");
    for (limit_case c : {limit_case{9, false}, limit_case{10, true}}) {
        qfl::stl_binary_sink::set_facet_limit_for_tests(c.limit);
        qfl::stl_binary_sink sink;
        ASSERT_TRUE(sink.open(out.c_str()));
        EXPECT_TRUE(sink.put(blocks[0]));
        EXPECT_EQ(sink.put(blocks[1]), c.fits) << c.limit;
        EXPECT_EQ(sink.finish(), c.fits) << c.limit;
        qfl::stl_binary_sink::set_facet_limit_for_tests(0);
        if (!c.fits) {
            EXPECT_NE(sink.error().find("more than 9 triangles"), std::string::npos) << sink.error();
            EXPECT_EQ(sink.error().find('\n'), std::string::npos);
            EXPECT_EQ(read_file(out), "before\n");
        } else {
            EXPECT_EQ(read_file(out).size(), 84u + 500u);
        }
        EXPECT_EQ(entries(dir), std::vector<std::string>{"big.stl"});
    }
    EXPECT_EQ(qfl::stl_binary_sink::facet_limit(), 0xFFFFFFFFull);
}
