// The streamed ASCII STL: the same bytes as the whole-bag writer however the
// mesh is cut into blocks and on any thread count.
#include "app/mesh_file_fixture.hpp"
#include "qorcufracls_bagoftriangles.hpp"
#include "mesh_io/stl_ascii_sink.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;

using StlAscii = ScratchDir;

TEST_F(StlAscii, BlocksGiveTheBytesOfTheWholeBag)
{
    const layered_mesh m = make_layered_mesh(5, 3000, 5);
    qfl::bagoftriangles bag;
    bag.tris.resize(int(m.tris.size()));
    std::copy(m.tris.begin(), m.tris.end(), bag.tris.data);
    ASSERT_EQ(bag.save_stl((dir / "whole.stl").c_str()), 1);
    const std::string want = read_file(dir / "whole.stl");
    for (int per_block : {1, 2, 5}) {
        const fs::path out = dir / "blocks.stl";
        qfl::stl_ascii_sink sink(per_block);  // thread counts 1, 2, 5 on the way
        ASSERT_TRUE(sink.open(out.c_str()));
        for (const qfl::mesh_block& b : layer_blocks(m, per_block)) ASSERT_TRUE(sink.put(b));
        ASSERT_TRUE(sink.finish());
        EXPECT_TRUE(read_file(out) == want) << per_block;
    }
}
