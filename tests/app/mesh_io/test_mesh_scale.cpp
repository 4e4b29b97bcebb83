// Real sizes: the map from a box to millimetres, and every format's file
// holding the scaled coordinates of the same mesh (the welded formats the
// same vertices and faces as unscaled).
#include <cmath>
#include <cstring>

#include "app/mesh_file_fixture.hpp"
#include "app/mesh_read_back.hpp"
#include "mesh_io/mesh_scale.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;
using qfl::mesh_format;

// Each case gives a box, a target size and the factor expected for it, which is the target over
// the longest side. The box of sides 1, 4 and 2 at 100 mm needs 100 / 4 = 25.
TEST(MeshScale, LongestSideToMillimetres)
{
    const struct {
        float lo[3], hi[3];
        double mm;
        bool on;
        double factor;
    } cases[] = {
        {{-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 80, true, 80 / (double(1.2f) * 2)},
        {{0, 0, 0}, {1, 4, 2}, 100, true, 25},       // y is the longest side
        {{-3, 5, 0}, {-1, 6, 0.5f}, 1, true, 0.5},  // negative corner
        {{1, 1, 1}, {1, 1, 1}, 80, false, 1},        // no side: nothing to scale
        {{2, 0, 0}, {1, 0, 0}, 80, false, 1},
    };
    for (const auto& c : cases) {
        const qfl::mesh_scale s = qfl::mesh_scale::to_size(c.lo, c.hi, c.mm);
        EXPECT_EQ(s.on, c.on);
        // A box that is a point or has its corners swapped only has to report that scaling is off.
        // Its factor and mapping are left unchecked.
        if (!c.on) continue;
        EXPECT_DOUBLE_EQ(s.factor, c.factor);
        float lo[3], hi[3];
        s.apply(c.lo, lo);
        s.apply(c.hi, hi);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(lo[k], 0.0f) << "the lower corner goes to the origin";
        // The longest side must land on the requested size. Sides 1, 4 and 2 times 25 give 25, 100
        // and 50, and the largest is the 100 mm asked for.
        EXPECT_FLOAT_EQ(std::fmax(hi[0], std::fmax(hi[1], hi[2])), float(c.mm));
    }
}

namespace {

class ScaledFormats : public ScratchDir, public testing::WithParamInterface<mesh_format> {};

// Returns a failed read_mesh instead of asserting, because the ASSERT macros need a function
// returning void. The caller checks ok and prints why.
read_mesh write_and_read(mesh_format f, const fs::path& path, const layered_mesh& m, double mm)
{
    qfl::mesh_output_options o;
    o.size_mm = mm;
    // The sides are 1.25, 1.25 and 4, so z sets the factor: 150 / 4 = 37.5. The test body repeats
    // this box to compute its expected values, so the two must change together.
    const float lo[3] = {-0.5f, 0, 0}, hi[3] = {0.75f, 1.25f, 4};
    std::memcpy(o.box_lo, lo, sizeof lo);
    std::memcpy(o.box_hi, hi, sizeof hi);
    std::string err;
    std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), o, err);
    if (!sink) return read_failed(err);
    // One layer a block makes neighbouring layers meet across a block boundary, where welding has
    // to join vertices of separate put calls.
    for (const qfl::mesh_block& b : layer_blocks(m, 1))
        if (!sink->put(b)) return read_failed(sink->error());
    if (!sink->finish()) return read_failed(sink->error());
    return read_back(f, path);
}

} // namespace

// Scaled across blocks of one layer: the welded formats weld the meshed
// coordinates, so the faces are those of the unscaled file.
TEST_P(ScaledFormats, CoordinatesScaledFacesUnchanged)
{
    const mesh_format f = GetParam();
    const layered_mesh m = make_layered_mesh(4, 2000, 23);
    // The same box with size 0 gives the reference coordinates, which the loop below scales
    // itself.
    const read_mesh plain = write_and_read(f, dir / "a.out", m, 0);
    const read_mesh scaled = write_and_read(f, dir / "b.out", m, 150);
    ASSERT_TRUE(plain.ok) << plain.why;
    ASSERT_TRUE(scaled.ok) << scaled.why;
    EXPECT_EQ(scaled.faces, plain.faces);
    ASSERT_EQ(scaled.tris.size(), plain.tris.size());
    ASSERT_GT(plain.tris.size(), 0u);
    const float lo[3] = {-0.5f, 0, 0}, hi[3] = {0.75f, 1.25f, 4};
    const qfl::mesh_scale s = qfl::mesh_scale::to_size(lo, hi, 150);
    // Each step of three floats is one corner, mapped as a whole because each axis has its own
    // offset.
    for (size_t i = 0; i < plain.tris.size(); i += 3) {
        float want[3];
        s.apply(&plain.tris[i], want);
        for (int k = 0; k < 3; ++k) {
            // STL gets a tolerance that grows with the value, about 0.0015 at 150. The other
            // formats must hold exactly the float that apply returns.
            if (f == mesh_format::stl)
                EXPECT_NEAR(scaled.tris[i + k], want[k], 1e-5f * (1 + std::fabs(want[k])));
            else
                EXPECT_EQ(scaled.tris[i + k], want[k]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScaledFormats, testing::ValuesIn(qfl::all_mesh_formats),
                         [](const testing::TestParamInfo<mesh_format>& i) {
                             return std::string(i.param == mesh_format::threemf ? "threemf"
                                                                                : qfl::mesh_format_name(i.param));
                         });
