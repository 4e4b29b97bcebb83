// The simplifying sink on the sphere: closed and of genus 0 after the
// rounds and their seams, the area and every face's orientation kept, the
// box's cut left on the box, the budget and the error bound met, and every
// format carrying the same simplified mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "app/mesh_checks.hpp"
#include "app/mesh_read_back.hpp"
#include "app/run_record.hpp"
#include "front/modes.hpp"
#include "mesh_io/welded_sink.hpp"
#include "simplify/simplify_sink.hpp"

namespace qfl = qorcuda::fractallevelset;
namespace fs = std::filesystem;
using qfl::mesh_format;

namespace {

struct simplified_run {
    bool ok = false;
    std::string why;
    meshfile::read_mesh mesh;
    qfl::simplify_report report;
};

// Meshes `grid` with the CPU engine, `layers` layers a step, into a file of
// format f through a simplifying sink asking `req`, and reads it back.
simplified_run simplify_run(const qfl::marchingtet_pars& grid, const qfl::simplify_request& req, mesh_format f,
                            int layers, const std::string& name)
{
    simplified_run r;
    const fs::path path = fs::path(testing::TempDir()) / (name + "." + qfl::mesh_format_name(f));
    std::string err;
    std::unique_ptr<qfl::mesh_file_sink> file = qfl::open_mesh_output(f, path.c_str(), err);
    if (!file) {
        r.why = err;
        return r;
    }
    auto* welded = dynamic_cast<qfl::welded_file_sink*>(file.get());
    qfl::simplify_sink sink(std::move(file), welded, req);
    if (!sink.open(path.c_str())) {
        r.why = sink.error();
        return r;
    }
    qfl::mt_tuning tuning;
    tuning.cpu_layers_per_step = layers;
    if (!qfl::mt_mode_mesh(grid, sink, 1, 64, 0, qfl::mt_engine::cpu, nullptr, tuning)) {
        r.why = sink.error();
        return r;
    }
    r.report = sink.report();
    r.mesh = meshfile::read_back(f, path);
    fs::remove(path);
    r.ok = r.mesh.ok;
    if (!r.ok) r.why = r.mesh.why;
    return r;
}

double cell_size(const qfl::marchingtet_pars& g) { return double(g.xyz_max.x - g.xyz_min.x) / double(g.Nx); }

// Directed edges of indexed faces, with how often each is used.
std::map<std::pair<int64_t, int64_t>, int> directed(const std::vector<int64_t>& faces)
{
    std::map<std::pair<int64_t, int64_t>, int> e;
    for (size_t f = 0; f < faces.size(); f += 3)
        for (int k = 0; k < 3; ++k) e[{faces[f + k], faces[f + (k + 1) % 3]}] += 1;
    return e;
}

struct seam_case {
    const char* name;
    int layers;           // engine layers a step
    int64_t accumulate;   // triangles gathered before a round
    double tile_cells;    // the narrowest tile a round is cut into
};

void PrintTo(const seam_case& c, std::ostream* os) { *os << c.name; }

class SimplifiedSphere : public testing::TestWithParam<seam_case> {};

} // namespace

// The sphere of 64 cells a side to 10 %: one round for the whole mesh, and
// a round every 4 or 7 layers (seams staggered through the band). The
// result is a closed 2-manifold (every edge in two faces, once each way)
// with Euler characteristic 2, its area within 0.5 % of the full mesh's,
// every face turned outward as the sphere's normal is, about a tenth of the
// faces, and within the bound it reports.
TEST_P(SimplifiedSphere, StaysClosedOrientedAndClose)
{
    const seam_case& c = GetParam();
    const qfl::marchingtet_pars grid = testgrid::sphere_grid(64);
    qfl::simplify_request req;
    req.keep = 0.1;
    req.cell_size = cell_size(grid);
    req.accumulate_tris = c.accumulate;
    req.round_cells = 0;
    req.min_tile_cells = c.tile_cells;
    const simplified_run full_run = [&] {
        qfl::simplify_request all = req;
        all.keep = 1;
        return simplify_run(grid, all, mesh_format::ply, c.layers, std::string("full_") + c.name);
    }();
    const simplified_run r = simplify_run(grid, req, mesh_format::ply, c.layers, std::string("tenth_") + c.name);
    ASSERT_TRUE(full_run.ok) << full_run.why;
    ASSERT_TRUE(r.ok) << r.why;
    const std::vector<int64_t>& faces = r.mesh.faces;
    const int64_t nf = int64_t(faces.size() / 3);
    const int64_t nfull = int64_t(full_run.mesh.faces.size() / 3);
    EXPECT_EQ(full_run.report.triangles_out, nfull) << "keeping everything writes the welded mesh";
    EXPECT_EQ(r.report.triangles_in, nfull);
    EXPECT_EQ(r.report.triangles_out, nf);
    EXPECT_NEAR(double(nf), 0.1 * double(nfull), 0.03 * 0.1 * double(nfull)) << "the fraction, seams and all";

    const auto edges = directed(faces);
    int64_t unpaired = 0;
    for (const auto& e : edges)
        if (e.second != 1 || edges.count({e.first.second, e.first.first}) != 1) ++unpaired;
    EXPECT_EQ(unpaired, 0);
    std::set<int64_t> used(faces.begin(), faces.end());
    EXPECT_EQ(int64_t(used.size()), int64_t(r.mesh.vertices.size() / 3)) << "no vertex without a face";
    EXPECT_EQ(int64_t(used.size()) - int64_t(edges.size() / 2) + nf, 2) << "Euler characteristic of a sphere";

    const double a_full = meshcheck::area(full_run.mesh.tris.data(), long(nfull));
    const double a = meshcheck::area(r.mesh.tris.data(), long(nf));
    EXPECT_NEAR(a, a_full, 0.005 * a_full);

    // Turned over: more than a little past a right angle from the sphere's
    // normal. The full mesh has slivers standing across the surface (a cell
    // face cuts it: tiny, their normal along the surface), which are not.
    auto turned_over = [](const float* p) {
        const double ux = p[3] - p[0], uy = p[4] - p[1], uz = p[5] - p[2];
        const double vx = p[6] - p[0], vy = p[7] - p[1], vz = p[8] - p[2];
        const double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        // The full surface's normal at the face: the sphere's, outward.
        const double m[3] = {p[0] + p[3] + p[6], p[1] + p[4] + p[7], p[2] + p[5] + p[8]};
        const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double mm = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        return nn == 0 || n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < -0.1 * nn * mm;
    };
    int64_t flipped = 0, flipped_full = 0;
    for (int64_t t = 0; t < nf; ++t) flipped += turned_over(&r.mesh.tris[size_t(9 * t)]) ? 1 : 0;
    for (int64_t t = 0; t < nfull; ++t) flipped_full += turned_over(&full_run.mesh.tris[size_t(9 * t)]) ? 1 : 0;
    EXPECT_EQ(flipped_full, 0);
    EXPECT_EQ(flipped, 0);
    EXPECT_EQ(r.report.faults, 0) << "faces still turned over or off the manifold";

    // Every vertex is one of the full mesh's (a collapse moves none), and
    // the surface stays near the sphere: within the reported bound plus
    // the full mesh's own distance from it.
    double worst = 0;
    for (size_t v = 0; v < r.mesh.vertices.size(); v += 3) {
        const double d = std::hypot(r.mesh.vertices[v], r.mesh.vertices[v + 1], r.mesh.vertices[v + 2]);
        worst = std::max(worst, std::fabs(d - 1.0));
    }
    EXPECT_LT(worst, 0.1 * cell_size(grid));
    EXPECT_GT(r.report.error, 0);
    EXPECT_LT(r.report.error, cell_size(grid));
}

INSTANTIATE_TEST_SUITE_P(Rounds, SimplifiedSphere,
                         testing::Values(seam_case{"OneRound", 8, int64_t(1) << 30, 48},
                                         seam_case{"OneRoundOneTile", 8, int64_t(1) << 30, 1e9},
                                         seam_case{"EveryFourLayers", 4, 0, 48},
                                         seam_case{"EverySevenLayers", 7, 0, 48},
                                         seam_case{"OneRoundInSmallTiles", 8, int64_t(1) << 30, 6},
                                         seam_case{"EveryFourLayersInSmallTiles", 4, 0, 6},
                                         seam_case{"EverySevenLayersInSmallTiles", 7, 0, 13}),
                         [](const testing::TestParamInfo<seam_case>& i) { return std::string(i.param.name); });

// A box that cuts the sphere: the cut is the mesh's open border, and every
// vertex on it stays on the box's faces, in every round; the faces fall to
// about the fraction all the same.
TEST(SimplifySink, TheBoxCutStaysOnTheBox)
{
    const float h = 0.75f;
    const qfl::marchingtet_pars grid =
        testgrid::run_record(qorcuda::cuvec3f(-h, -h, -1.2f), qorcuda::cuvec3f(h, h, 1.2f), 40, 40, 64,
                             testgrid::field(0, 1.0f));
    qfl::simplify_request req;
    req.keep = 0.1;
    req.cell_size = 2.4 / 64;
    req.accumulate_tris = 0;
    req.round_cells = 0;
    const simplified_run r = simplify_run(grid, req, mesh_format::ply, 5, "boxcut");
    ASSERT_TRUE(r.ok) << r.why;
    const auto edges = directed(r.mesh.faces);
    int64_t border = 0, off_box = 0;
    for (const auto& e : edges) {
        if (edges.count({e.first.second, e.first.first}) != 0) continue;
        ++border;
        for (int64_t v : {e.first.first, e.first.second}) {
            const float* p = &r.mesh.vertices[size_t(3 * v)];
            const bool on_box = std::fabs(std::fabs(p[0]) - h) < 1e-5f || std::fabs(std::fabs(p[1]) - h) < 1e-5f;
            if (!on_box) ++off_box;
        }
    }
    EXPECT_GT(border, 0) << "the box should cut the sphere";
    EXPECT_EQ(off_box, 0);
    EXPECT_LT(r.report.triangles_out, r.report.triangles_in / 5);
}

// A bound alone simplifies as far as it allows, and a budget with a bound
// stops at the bound: the reported error stays within it either way.
TEST(SimplifySink, TheErrorBoundHolds)
{
    const qfl::marchingtet_pars grid = testgrid::sphere_grid(48);
    const struct {
        double keep, max_error;
    } cases[] = {{1, 0.05}, {1, 0.3}, {0.01, 0.05}};
    int64_t loose = -1, tight = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << ", bound " << c.max_error);
        qfl::simplify_request req;
        req.keep = c.keep;
        req.max_error = c.max_error;
        req.cell_size = cell_size(grid);
        req.accumulate_tris = 0;
        req.round_cells = 0;
        const simplified_run r = simplify_run(grid, req, mesh_format::ply, 6, "bound");
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_LE(r.report.error, c.max_error * req.cell_size);
        EXPECT_LT(r.report.triangles_out, r.report.triangles_in);
        if (c.keep == 1 && c.max_error == 0.05) tight = r.report.triangles_out;
        if (c.keep == 1 && c.max_error == 0.3) loose = r.report.triangles_out;
        if (c.keep < 1) {
            EXPECT_GT(r.report.triangles_out, int64_t(c.keep * double(r.report.triangles_in)))
                << "the bound stops the budget";
        }
    }
    EXPECT_LT(loose, tight) << "a looser bound leaves fewer faces";
}

// Every format holds the same simplified faces: the welded ones the same
// numbered mesh, STL its triangles.
TEST(SimplifySink, EveryFormatCarriesTheSameMesh)
{
    const qfl::marchingtet_pars grid = testgrid::sphere_grid(32);
    qfl::simplify_request req;
    req.keep = 0.2;
    req.cell_size = cell_size(grid);
    req.accumulate_tris = 0;
    req.round_cells = 0;
    const simplified_run ply = simplify_run(grid, req, mesh_format::ply, 5, "formats");
    ASSERT_TRUE(ply.ok) << ply.why;
    const double area = meshcheck::area(ply.mesh.tris.data(), long(ply.mesh.tris.size() / 9));
    for (mesh_format f : {mesh_format::stl, mesh_format::stlbinary, mesh_format::obj, mesh_format::threemf}) {
        SCOPED_TRACE(qfl::mesh_format_name(f));
        const simplified_run r = simplify_run(grid, req, f, 5, "formats");
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.mesh.tris.size(), ply.mesh.tris.size());
        EXPECT_NEAR(meshcheck::area(r.mesh.tris.data(), long(r.mesh.tris.size() / 9)), area, 1e-5 * area);
        if (meshfile::welded_format(f)) {
            EXPECT_EQ(r.mesh.faces, ply.mesh.faces);
        }
    }
}

namespace {

struct bulb_case {
    const char* name;
    int layers;          // engine layers a step
    int64_t accumulate;  // triangles gathered before a round
};

void PrintTo(const bulb_case& c, std::ostream* os) { *os << c.name; }

class SimplifiedBulb : public testing::TestWithParam<bulb_case> {};

// Pieces of indexed faces (joined through shared vertices).
int64_t count_pieces(const std::vector<int64_t>& faces, size_t nvertices)
{
    std::vector<int64_t> parent(nvertices);
    for (size_t v = 0; v < nvertices; ++v) parent[v] = int64_t(v);
    auto find = [&](int64_t v) {
        while (parent[size_t(v)] != v) v = parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
        return v;
    };
    for (size_t f = 0; f < faces.size(); f += 3)
        for (int k = 1; k < 3; ++k) parent[size_t(find(faces[f + k]))] = find(faces[f]);
    std::set<int64_t> roots;
    for (int64_t v : faces) roots.insert(find(v));
    return int64_t(roots.size());
}

} // namespace

// The bulb of 64 cells a side to 10 %, rough, with thin walls where two
// sheets come close and thousands of tiny pieces: in one round and with a
// seam every few layers the result is still a closed 2-manifold (every edge
// in two faces, once each way), within the budget (or 1 % over it, and
// saying so); every piece of the full
// mesh is either in the file or counted as removed (collapse never joins
// pieces, only a dropped fold can split one).
TEST_P(SimplifiedBulb, StaysAClosedManifoldWithinTheBudget)
{
    const bulb_case& c = GetParam();
    const qfl::marchingtet_pars grid = testgrid::bulb_grid(64);
    qfl::simplify_request req;
    req.keep = 0.1;
    req.cell_size = cell_size(grid);
    req.accumulate_tris = c.accumulate;
    req.round_cells = 0;
    qfl::simplify_request all = req;
    all.keep = 1;
    const simplified_run full_run = simplify_run(grid, all, mesh_format::ply, c.layers, std::string("bulb_full_") + c.name);
    const simplified_run r = simplify_run(grid, req, mesh_format::ply, c.layers, std::string("bulb_tenth_") + c.name);
    ASSERT_TRUE(full_run.ok) << full_run.why;
    ASSERT_TRUE(r.ok) << r.why;
    const std::vector<int64_t>& faces = r.mesh.faces;
    const int64_t nf = int64_t(faces.size() / 3);

    const auto full_edges = directed(full_run.mesh.faces);
    int64_t full_unpaired = 0;
    for (const auto& e : full_edges)
        if (e.second != 1 || full_edges.count({e.first.second, e.first.first}) != 1) ++full_unpaired;
    ASSERT_EQ(full_unpaired, 0) << "the full mesh welded by id is closed";

    const auto edges = directed(faces);
    int64_t twice = 0, unpaired = 0;
    for (const auto& e : edges) {
        if (e.second != 1) ++twice;
        else if (edges.count({e.first.second, e.first.first}) != 1) ++unpaired;
    }
    EXPECT_EQ(twice, 0) << "directed edges used by more than one face";
    EXPECT_EQ(unpaired, 0) << "edges without a face the other way";
    std::set<int64_t> used(faces.begin(), faces.end());
    EXPECT_EQ(int64_t(used.size()), int64_t(r.mesh.vertices.size() / 3)) << "no vertex without a face";

    EXPECT_EQ(r.report.triangles_out, nf);
    EXPECT_LE(double(nf), 0.1 * double(r.report.triangles_in) * 1.01) << "the budget holds";
    EXPECT_GT(double(nf), 0.1 * double(r.report.triangles_in) * 0.9);
    // Faces kept for a break in the last round have no later round to make
    // up for them: the report says by how many the file went over.
    EXPECT_EQ(r.report.over_budget,
              std::max<int64_t>(0, nf - std::llround(0.1 * double(r.report.triangles_in))));

    const int64_t full_pieces = count_pieces(full_run.mesh.faces, full_run.mesh.vertices.size() / 3);
    const int64_t pieces = count_pieces(faces, r.mesh.vertices.size() / 3);
    EXPECT_GT(r.report.pieces_removed, 0) << "the bulb's dust is below what a tenth keeps";
    EXPECT_GE(pieces + r.report.pieces_removed, full_pieces) << "a piece lost without being counted";
    EXPECT_LT(pieces, full_pieces / 2);
}

INSTANTIATE_TEST_SUITE_P(Rounds, SimplifiedBulb,
                         testing::Values(bulb_case{"OneRound", 8, int64_t(1) << 30},
                                         bulb_case{"EverySixLayers", 6, 0}),
                         [](const testing::TestParamInfo<bulb_case>& i) { return std::string(i.param.name); });

// The band's welded numbers to its vertices: numbers close together go
// through a table over their range, numbers far apart (a vertex held for
// many rounds) through the sorted numbers; both find every number given and
// none other, and an empty band finds nothing.
TEST(BandLookup, FindsEveryNumberGivenAndNoOther)
{
    using qfl::simplify_internal::band_lookup;
    const std::vector<std::vector<int64_t>> bands = {
        {},
        {7},
        {40, 41, 43, 39, 50, 44},                              // a table
        {5, int64_t(1) << 40, 17, (int64_t(1) << 40) + 3, 6},  // sorted numbers
    };
    for (const auto& band : bands) {
        band_lookup lookup;
        lookup.build(band);
        std::set<int64_t> given(band.begin(), band.end());
        for (size_t v = 0; v < band.size(); ++v) EXPECT_EQ(lookup.find(band[v]), uint32_t(v)) << band[v];
        for (const int64_t g : {int64_t(0), int64_t(4), int64_t(8), int64_t(42), int64_t(51), (int64_t(1) << 40) - 1,
                                (int64_t(1) << 40) + 1, int64_t(-1)}) {
            if (given.count(g) == 0) {
                EXPECT_EQ(lookup.find(g), band_lookup::none) << g;
            }
        }
    }
}

namespace {

// A file that takes `good` blocks of triangles and fails on the next, as a
// full disk does.
class failing_file : public qfl::mesh_file_sink {
public:
    explicit failing_file(int good) : good_(good) {}
    bool put(const qfl::mesh_block&) override
    {
        ++puts;
        if (puts > good_) return fail_with(ENOSPC, "could not write the test file: No space left on device");
        return true;
    }
    bool finish() override
    {
        finished = true;
        return true;
    }
    int puts = 0;
    bool finished = false;

private:
    int good_;
};

} // namespace

// Rounds run beside the welding of the next blocks: a file that fails in
// the first round or a later one fails the run with the file's own line,
// reported by a later put() or by finish(); the file is never finished and
// nothing hangs or crashes.
TEST(SimplifySink, AFailingFileFailsTheRunWithItsLine)
{
    const qfl::marchingtet_pars grid = testgrid::sphere_grid(64);
    for (const int good : {0, 1, 3}) {
        auto* file = new failing_file(good);
        qfl::simplify_request req;
        req.keep = 0.1;
        req.cell_size = cell_size(grid);
        req.accumulate_tris = 4000;
        qfl::simplify_sink sink(std::unique_ptr<qfl::mesh_file_sink>(file), nullptr, req);
        ASSERT_TRUE(sink.open("test file"));
        qfl::mt_tuning tuning;
        tuning.cpu_layers_per_step = 2;
        EXPECT_FALSE(qfl::mt_mode_mesh(grid, sink, 1, 64, 0, qfl::mt_engine::cpu, nullptr, tuning)) << good;
        EXPECT_EQ(sink.error_code(), ENOSPC) << good;
        EXPECT_NE(sink.error().find("No space left on device"), std::string::npos) << sink.error();
        EXPECT_FALSE(sink.finish());
    }
}
