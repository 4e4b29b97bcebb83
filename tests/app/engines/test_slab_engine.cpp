// The slab engine must give the per-cell kernels' triangles (as a multiset of
// bit patterns: its order is cell order, theirs thread-major), their counts
// and their area bits, whatever the slab and triangle-buffer sizes; its
// blocks must reach the sink in order with the shared plane named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engines/slab_engine.hpp"
#include "front/modes.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

using tri_bits = std::array<uint32_t, 9>;

std::vector<tri_bits> multiset(const float* tris, long nfloats)
{
    std::vector<tri_bits> out(static_cast<size_t>(nfloats / 9));
    if (nfloats > 0) std::memcpy(out.data(), tris, sizeof(float) * static_cast<size_t>(nfloats));
    std::sort(out.begin(), out.end());
    return out;
}

std::string printed_area(float a)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%1.5g", static_cast<double>(a));
    return buf;
}

// Slab limits of a case (0: from the free memory).
mt_tuning slab_limits(long layers, long tri_bytes)
{
    mt_tuning t;
    t.slab_layers = layers;
    t.slab_triangle_bytes = tri_bytes;
    return t;
}

struct grid_case {
    const char* name;
    int fractaliter;
    float threshold;
    bool julia;
    float lo[3], hi[3];
    int n[3];
    int nblockdiv, nthreads;
    long layers, tri_bytes;  // slab limits (0: from the free memory)
};

marchingtet_pars make(const grid_case& c)
{
    return testgrid::run_record(cuvec3f(c.lo[0], c.lo[1], c.lo[2]), cuvec3f(c.hi[0], c.hi[1], c.hi[2]), c.n[0], c.n[1],
                                c.n[2], testgrid::field(c.fractaliter, c.threshold, c.julia, cuvec3f(0.35f, -0.2f, 0.1f)));
}

const grid_case cases[] = {
    {"sphere", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {24, 24, 24}, 32, 256, 0, 0},
    {"bulb", 16, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {30, 30, 30}, 32, 256, 0, 0},
    {"julia", 12, 2.0f, true, {-1.3f, -1.3f, -1.3f}, {1.3f, 1.3f, 1.3f}, {26, 26, 26}, 5, 64, 0, 0},
    {"anisotropic", 10, 2.0f, false, {-1.1f, -0.4f, -1.25f}, {1.15f, 0.9f, 0.3f}, {37, 11, 23}, 3, 100, 0, 0},
    // Seven slabs, the last one partial, and one layer of triangles per block.
    {"bulb_seven_slabs", 16, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {30, 30, 30}, 32, 256, 5, 1},
    {"julia_one_layer_slabs", 12, 2.0f, true, {-1.3f, -1.3f, -1.3f}, {1.3f, 1.3f, 1.3f}, {26, 26, 26}, 5, 64, 1, 0},
    {"one_cell", 0, 1.0f, false, {-0.3f, -0.2f, -0.9f}, {0.9f, 1.1f, 0.4f}, {1, 1, 1}, 32, 256, 0, 0},
    {"empty_x", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {0, 9, 9}, 32, 256, 0, 0},
    {"empty_z", 0, 1.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {9, 9, 0}, 32, 256, 0, 0},
    {"no_surface", 0, 5.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {10, 10, 10}, 32, 256, 3, 0},
    {"one_thread_per_block", 8, 2.0f, false, {-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, {13, 12, 11}, 2, 1, 0, 0},
};

void PrintTo(const grid_case& c, std::ostream* os) { *os << c.name; }

class SlabMatchesKernels : public testing::TestWithParam<grid_case> {};

TEST_P(SlabMatchesKernels, SameTrianglesCountAndArea)
{
    const grid_case& c = GetParam();
    const marchingtet_pars p = make(c);
    const mt_tuning limits = slab_limits(c.layers, c.tri_bytes);

    bagoftriangles kernels, slabs;
    ASSERT_EQ(marchingtets_gpu(p, &kernels, c.nblockdiv, c.nthreads, 0), 1);
    ASSERT_EQ(mt_mode_mesh(p, &slabs, c.nblockdiv, c.nthreads, 0, mt_engine::slabs, limits), 1);
    ASSERT_EQ(slabs.tris.length, kernels.tris.length);
    EXPECT_TRUE(multiset(slabs.tris.data, slabs.tris.length) == multiset(kernels.tris.data, kernels.tris.length));

    EXPECT_EQ(mt_mode_count(p, c.nblockdiv, c.nthreads, 0, mt_engine::slabs, nullptr, limits),
              marchingtets_tricount_gpu(p, c.nblockdiv, c.nthreads, 0));
    float area = -1.0f;
    ASSERT_EQ(mt_mode_area(p, c.nblockdiv, c.nthreads, area, mt_engine::slabs, nullptr, nullptr, limits), 1);
    const float kernel_area = marchingtets_area_gpu(p, c.nblockdiv, c.nthreads, 0);
    EXPECT_EQ(std::memcmp(&area, &kernel_area, sizeof(float)), 0) << area << " vs " << kernel_area;
    EXPECT_EQ(printed_area(area), printed_area(kernel_area));

    if (c.layers > 0 && c.n[2] > c.layers) {
        EXPECT_EQ(mt_slab_last_stats().slabs, (c.n[2] + c.layers - 1) / c.layers);
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, SlabMatchesKernels, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<grid_case>& i) { return std::string(i.param.name); });

// Cell order does not depend on where the slabs or the triangle blocks are
// cut: every limit gives the same buffer, byte for byte.
TEST(SlabEngine, LimitsDoNotChangeTheBuffer)
{
    const marchingtet_pars p = make(cases[3]);
    bagoftriangles ref;
    ASSERT_EQ(mt_mode_mesh(p, &ref, 3, 100, 0, mt_engine::slabs), 1);
    ASSERT_GT(ref.tris.length, 0);
    for (long layers : {1L, 2L, 5L, 22L, 23L, 40L}) {
        for (long tri_bytes : {0L, 1L, 4000L}) {
            bagoftriangles bag;
            ASSERT_EQ(mt_mode_mesh(p, &bag, 3, 100, 0, mt_engine::slabs, slab_limits(layers, tri_bytes)), 1);
            ASSERT_EQ(bag.tris.length, ref.tris.length) << layers << " " << tri_bytes;
            EXPECT_EQ(std::memcmp(bag.tris.data, ref.tris.data, sizeof(float) * ref.tris.length), 0)
                << layers << " " << tri_bytes;
        }
    }
}

// A sink that keeps every block and what was said about it.
class recording_sink : public mesh_sink {
public:
    std::vector<std::vector<float>> blocks;
    std::vector<float> zshared;
    int finished = 0;
    int refuse_at = -1;  // index of the block to refuse
    bool put(const mesh_block& b) override
    {
        EXPECT_EQ(finished, 0) << "no block after the finish";
        if (static_cast<int>(blocks.size()) == refuse_at) {
            blocks.emplace_back();
            return fail("refused");
        }
        blocks.emplace_back(b.tris, b.tris + 9 * b.ntri);
        zshared.push_back(b.zshared);
        return true;
    }
    bool finish() override
    {
        ++finished;
        return true;
    }
};

// Blocks come in cell order, and a later block shares vertices with an
// earlier one only on the earlier one's shared plane.
TEST(SlabEngine, BlocksReachTheSinkInOrderWithTheirSharedPlane)
{
    const marchingtet_pars p = make(cases[1]);
    mt_launch L;
    ASSERT_EQ(mt_launchsize(p, 32, 256, L), 1);
    bagoftriangles whole;
    ASSERT_EQ(mt_mode_mesh(p, &whole, 32, 256, 0, mt_engine::slabs), 1);

    recording_sink sink;
    const mt_outcome r = mt_mesh_slabs(mt_whole_grid(p, L, nullptr, slab_limits(4, 20000)), sink);
    ASSERT_EQ(r.status, mt_status::ok);
    EXPECT_EQ(sink.finished, 0) << "finishing the sink is the caller's";
    ASSERT_GT(sink.blocks.size(), 8u) << "several slabs and several blocks per slab";
    std::vector<float> joined;
    for (const auto& b : sink.blocks) joined.insert(joined.end(), b.begin(), b.end());
    ASSERT_EQ(static_cast<long>(joined.size()), whole.tris.length);
    EXPECT_EQ(std::memcmp(joined.data(), whole.tris.data, sizeof(float) * joined.size()), 0);
    EXPECT_EQ(r.ntri, whole.tris.length / 9);

    // Every vertex of block b that a later block also uses lies on b's plane.
    for (size_t b = 0; b + 1 < sink.blocks.size(); ++b) {
        ASSERT_FALSE(std::isnan(sink.zshared[b])) << b;
        std::vector<std::array<uint32_t, 3>> later;
        for (size_t a = b + 1; a < sink.blocks.size(); ++a) {
            for (size_t v = 0; v < sink.blocks[a].size(); v += 3) {
                std::array<uint32_t, 3> x;
                std::memcpy(x.data(), &sink.blocks[a][v], sizeof(x));
                later.push_back(x);
            }
        }
        std::sort(later.begin(), later.end());
        long shared = 0;
        for (size_t v = 0; v < sink.blocks[b].size(); v += 3) {
            std::array<uint32_t, 3> x;
            std::memcpy(x.data(), &sink.blocks[b][v], sizeof(x));
            if (!std::binary_search(later.begin(), later.end(), x)) continue;
            ++shared;
            // Edge points on the plane are interpolated between two corners
            // of the plane's z, which rounds to within an ulp or two of it.
            const float z = sink.blocks[b][v + 2], zs = sink.zshared[b];
            const float lo = std::nextafter(std::nextafter(zs, -INFINITY), -INFINITY);
            const float hi = std::nextafter(std::nextafter(zs, INFINITY), INFINITY);
            EXPECT_TRUE(z >= lo && z <= hi) << "block " << b << " z " << std::hexfloat << z << " plane " << zs;
        }
        EXPECT_GT(shared, 0) << "the surface crosses every cut, block " << b;
    }
}

// A refused block ends the run: nothing more is put and nothing finished.
TEST(SlabEngine, RefusedBlockEndsTheRun)
{
    const marchingtet_pars p = make(cases[1]);
    mt_launch L;
    ASSERT_EQ(mt_launchsize(p, 32, 256, L), 1);
    recording_sink sink;
    sink.refuse_at = 1;
    const mt_outcome r = mt_mesh_slabs(mt_whole_grid(p, L, nullptr, slab_limits(4, 0)), sink);
    EXPECT_EQ(r.status, mt_status::sink_failed);
    EXPECT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.finished, 0);
    EXPECT_EQ(sink.error(), "refused");
}

// Each distinct sample point is evaluated once on the 125-cell grid (one
// slab fits the device budget); forced thin slabs evaluate their shared
// planes twice but still give the same count.
TEST(SlabEngine, FieldEvaluationsPerCell)
{
    const marchingtet_pars p = testgrid::sphere_grid(125);
    const long count = mt_mode_count(p, 32, 256, 0, mt_engine::slabs);
    const mt_slab_stats st = mt_slab_last_stats();
    EXPECT_EQ(st.cells, 125L * 125 * 125);
    EXPECT_LE(double(st.field_points) / double(st.cells), 5.3) << st.slabs << " slabs";
    EXPECT_EQ(count, mt_mode_count(p, 32, 256, 0, mt_engine::cpu));

    EXPECT_EQ(mt_mode_count(p, 32, 256, 0, mt_engine::slabs, nullptr, slab_limits(1, 0)), count);
    EXPECT_EQ(mt_slab_last_stats().slabs, 125);
}

// The parameter-file key chooses the engine; an unknown name is refused.
TEST(SlabEngine, EngineKeyOfTheParameterFile)
{
    const struct {
        const char* line;
        int result;
        mt_engine engine;
    } rows[] = {
        {"", 1, mt_engine::automatic},
        {"engine = cpu", 1, mt_engine::cpu},
        {"engine = gpu", 1, mt_engine::slabs},
        {"engine = gpu-percell", 1, mt_engine::kernels},
        {"engine = gpu  # the slab engine", 1, mt_engine::slabs},
        {"engine = GPU", -1, mt_engine::automatic},
        {"engine = gpu percell", -1, mt_engine::automatic},
    };
    const std::string path = testing::TempDir() + "slab_engine_key.inp";
    for (const auto& row : rows) {
        std::ofstream(path) << "Nx = 4\n" << row.line << "\n";
        inputpars pars;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_input(path.c_str(), &pars), row.result) << row.line;
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pars.engine, row.engine) << row.line;
        if (row.result < 0) {
            EXPECT_NE(out.find("engine = "), std::string::npos) << out;
            EXPECT_NE(out.find("is not one of cpu, gpu, gpu-percell"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "") << row.line;
        }
    }
    std::remove(path.c_str());
}

} // namespace
