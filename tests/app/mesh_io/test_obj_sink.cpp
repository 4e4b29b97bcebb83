// The welded text formats, OBJ and 3MF, against the PLY writer: the same
// vertices bit for bit and the same faces however the mesh is cut into
// blocks; each number in the shortest text that reads back as its float;
// OBJ's lines and numbering from 1; 3MF's archive, its unit and its
// repeatable bytes.
#include <cmath>
#include <cstring>

#include "app/mesh_file_fixture.hpp"
#include "app/mesh_read_back.hpp"
#include "mesh_io/obj_sink.hpp"
#include "mesh_io/ply_sink.hpp"
#include "mesh_io/threemf_sink.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;
using qfl::mesh_format;

namespace {

read_mesh write_and_read(mesh_format f, const fs::path& path, const std::vector<qfl::mesh_block>& blocks)
{
    std::string err;
    std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), err);
    if (!sink) return read_failed(err);
    for (const qfl::mesh_block& b : blocks)
        if (!sink->put(b)) return read_failed(sink->error());
    if (!sink->finish()) return read_failed(sink->error());
    return read_back(f, path);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class WeldedTextFormats : public ScratchDir, public testing::WithParamInterface<mesh_format> {};

} // namespace

// Blocks of 1, 2 and all layers: the vertices and faces of PLY, exactly.
TEST_P(WeldedTextFormats, HoldThePlyMeshExactly)
{
    const mesh_format f = GetParam();
    const layered_mesh m = make_layered_mesh(6, 3000, 17);
    for (int per_block : {1, 2, 6}) {
        SCOPED_TRACE(per_block);
        const std::vector<qfl::mesh_block> blocks = layer_blocks(m, per_block);
        const read_mesh ply = write_and_read(mesh_format::ply, dir / "m.ply", blocks);
        const read_mesh got = write_and_read(f, dir / "m.out", blocks);
        ASSERT_TRUE(ply.ok) << ply.why;
        ASSERT_TRUE(got.ok) << got.why;
        ASSERT_GT(ply.faces.size(), 0u);
        EXPECT_TRUE(same_bits(got.vertices, ply.vertices));
        EXPECT_EQ(got.faces, ply.faces);
    }
}

// Awkward floats come back with the same bits: tiny, huge, negative zero,
// subnormal, and values that need all nine digits.
TEST_P(WeldedTextFormats, CoordinatesReadBackBitForBit)
{
    const float values[] = {0.1f,      -0.0f, 1e-38f, 1.17549435e-38f, 3.4028235e38f, -1.0000001f,
                            16777217.f, 1e-45f, 0.33333334f, 123456.79f, -2.5e-7f, 7.0f};
    std::vector<float> tris;
    for (size_t i = 0; i + 2 < sizeof values / sizeof values[0]; i += 3) {
        // One triangle per three values, its corners distinct.
        tris.insert(tris.end(), {values[i], values[i + 1], values[i + 2], 1, 2, 3, 4, 5, 6});
    }
    const read_mesh got = write_and_read(GetParam(), dir / "m.out", {whole_block(tris)});
    ASSERT_TRUE(got.ok) << got.why;
    EXPECT_TRUE(same_bits(got.tris, tris));
}

INSTANTIATE_TEST_SUITE_P(Formats, WeldedTextFormats, testing::Values(mesh_format::obj, mesh_format::threemf),
                         [](const testing::TestParamInfo<mesh_format>& i) {
                             return i.param == mesh_format::obj ? std::string("Obj") : std::string("ThreeMF");
                         });

using ObjSink = ScratchDir;

// The whole file for a small mesh: the comment, vertex lines in the
// shortest form, face lines numbered from 1; a collapsed triangle is left out.
TEST_F(ObjSink, LinesOfASmallMesh)
{
    const std::vector<float> tris = {0, 0, 0, 1, 0, 0, 0, 0.1f, 0,   // kept
                                     1, 0, 0, 1, 0, 0, 0, 0, 0,      // collapsed
                                     1, 0, 0, 0, 0.1f, 0, 1, 1, -2}; // shares two vertices
    qfl::obj_sink sink;
    ASSERT_TRUE(sink.open((dir / "m.obj").c_str())) << sink.error();
    ASSERT_TRUE(sink.put(whole_block(tris)) && sink.finish()) << sink.error();
    EXPECT_EQ(read_file(dir / "m.obj"), std::string(qfl::obj_comment_line) +
                                            "v 0 0 0\nv 1 0 0\nv 0 0.1 0\nv 1 1 -2\n"
                                            "f 1 2 3\nf 2 3 4\n");
    EXPECT_EQ(sink.dropped_triangles(), 1);
    EXPECT_EQ(sink.vertices(), 4);
    EXPECT_EQ(sink.faces(), 2);
}

using ThreeMFSink = ScratchDir;

// The package's three parts, the model in millimetres, and the same bytes
// from a second run (entries carry a fixed time).
TEST_F(ThreeMFSink, PackageUnitAndRepeatableBytes)
{
    const layered_mesh m = make_layered_mesh(3, 500, 5);
    const std::vector<qfl::mesh_block> blocks = layer_blocks(m, 1);
    ASSERT_TRUE(write_and_read(mesh_format::threemf, dir / "a.3mf", blocks).ok);
    ASSERT_TRUE(write_and_read(mesh_format::threemf, dir / "b.3mf", blocks).ok);
    EXPECT_EQ(read_file(dir / "a.3mf"), read_file(dir / "b.3mf"));
    bool found = false;
    EXPECT_EQ(zip_entry(dir / "a.3mf", "[Content_Types].xml", &found), qfl::threemf_content_types);
    EXPECT_TRUE(found);
    EXPECT_EQ(zip_entry(dir / "a.3mf", "_rels/.rels", &found), qfl::threemf_relationships);
    EXPECT_TRUE(found);
    const std::string model = zip_entry(dir / "a.3mf", qfl::threemf_model_name, &found);
    ASSERT_TRUE(found);
    EXPECT_NE(model.find("<model unit=\"millimeter\""), std::string::npos);
    EXPECT_NE(model.find("<item objectid=\"1\"/>"), std::string::npos);
    EXPECT_EQ(model.substr(model.size() - 9), "</model>\n");
    // Compressed: a model of text shrinks well.
    EXPECT_LT(fs::file_size(dir / "a.3mf"), model.size() / 2);
}

// No triangles: a valid model without an object, not a mesh of none.
TEST_F(ThreeMFSink, EmptyMeshHasNoObject)
{
    const read_mesh got = write_and_read(mesh_format::threemf, dir / "e.3mf", {});
    ASSERT_TRUE(got.ok) << got.why;
    bool found = false;
    const std::string model = zip_entry(dir / "e.3mf", qfl::threemf_model_name, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(model.find("<object"), std::string::npos);
    EXPECT_NE(model.find("<build/>"), std::string::npos);
}

// "-" names no regular file (it would be taken for standard output).
TEST_F(ThreeMFSink, RefusesDash)
{
    std::string err;
    EXPECT_EQ(qfl::open_mesh_output(mesh_format::threemf, "-", err), nullptr);
    EXPECT_EQ(err, "could not write -: 3MF needs a regular file (a zip archive is written at offsets)");
}
