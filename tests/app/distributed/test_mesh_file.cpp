// The distributed writer in one process that owns every part:
// the file is byte for byte the one the format's own sink writes from one
// sweep, for each format and field, however many parts the grid is cut
// into; nothing is left in the directory, also when the run fails. Runs on
// several processes are checked by tests/mpi.
#include <cmath>

#include "app/mesh_file_fixture.hpp"
#include "distributed/mesh_file.hpp"
#include "engines/cpu_engine.hpp"
#include "distributed/engine.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "app/run_record.hpp"

namespace qfl = qorcuda::fractallevelset;
using namespace meshfile;

namespace {

class DistWriter : public ScratchDir {};

// Meshes through the distributed engine into its writer, the grid cut as
// for `ranks` processes; returns the file's bytes ("" on failure).
std::string dist_file(const qfl::marchingtet_pars& pars, qfl::mesh_format f, int ranks, const fs::path& path,
                      qfl::mt_part_engine engine = qfl::mt_part_engine::cpu)
{
    qfl::dist_mesh_file_sink sink(f);
    if (!sink.open(path.c_str())) return "";
    const qfl::mt_launch L{8, 64, 8 * 64, qfl::mt_ncells(pars)};
    const qfl::mt_outcome r = qfl::mt_mesh_dist(pars, L, sink, &sink, nullptr, engine, ranks);
    if (r.status != qfl::mt_status::ok || !sink.finish()) return "";
    return read_file(path);
}

std::string one_sweep_file(const qfl::marchingtet_pars& pars, qfl::mesh_format f, const fs::path& path)
{
    std::string err;
    std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(f, path.c_str(), err);
    if (!sink) return "";
    qfl::mt_launch L{1, 1, 1, qfl::mt_ncells(pars)};
    if (qfl::mt_mesh_cpu(qfl::mt_whole_grid(pars, L), *sink).status != qfl::mt_status::ok || !sink->finish()) return "";
    return read_file(path);
}

TEST_F(DistWriter, WritesTheFileOfOneSweepForEveryFormatAndCut)
{
    using testgrid::cuvec3f;
    const struct {
        const char* name;
        qfl::marchingtet_pars pars;
    } grids[] = {
        {"sphere", testgrid::run_record(cuvec3f(-1.2f, -1.1f, -1.3f), cuvec3f(1.2f, 1.1f, 1.3f), 30, 26, 41,
                                        testgrid::field(0, 1.0f))},
        {"julia", testgrid::run_record(cuvec3f(-1.5f, -1.5f, -1.5f), cuvec3f(1.5f, 1.5f, 1.5f), 32, 32, 32,
                                       testgrid::field(8, 2.0f, true, cuvec3f(0.3f, -0.4f, 0.2f)))},
        {"bulb", testgrid::bulb_grid(36)},
        // Parts of ASCII STL larger than a piece of the spool (8 MB).
        {"sphere 72", testgrid::run_record(cuvec3f(-1.2f, -1.2f, -1.2f), cuvec3f(1.2f, 1.2f, 1.2f), 72, 72, 72,
                                           testgrid::field(0, 1.0f))},
        // A box whose z planes coincide with the sphere's poles.
        {"poles", testgrid::run_record(cuvec3f(-1.0f, -1.0f, -1.0f), cuvec3f(1.0f, 1.0f, 1.0f), 16, 16, 16,
                                       testgrid::field(0, 1.0f))},
    };
    for (const auto& g : grids) {
        for (qfl::mesh_format f : {qfl::mesh_format::stl, qfl::mesh_format::stlbinary, qfl::mesh_format::ply}) {
            const std::string one = one_sweep_file(g.pars, f, dir / "one");
            ASSERT_FALSE(one.empty()) << g.name;
            for (int ranks : {1, 3, 8, 40}) {
                const std::string parts = dist_file(g.pars, f, ranks, dir / "parts");
                EXPECT_TRUE(parts == one) << g.name << " " << qfl::mesh_format_name(f) << " cut for " << ranks
                                          << ": " << parts.size() << " bytes against " << one.size();
            }
            // The slab engine meshes the parts of a GPU cluster.
            const std::string slabs = dist_file(g.pars, f, 5, dir / "parts", qfl::mt_part_engine::slabs);
            EXPECT_TRUE(slabs == one) << g.name << " " << qfl::mesh_format_name(f) << " parts by the slab engine";
            EXPECT_EQ(entries(dir), (std::vector<std::string>{"one", "parts"})) << "spools or temporaries left";
        }
    }
}

TEST_F(DistWriter, FailureLeavesNothingAndTheTargetAsItWas)
{
    const fs::path target = dir / "kept.ply";
    write_file(target, "old");
    {
        qfl::dist_mesh_file_sink sink(qfl::mesh_format::ply);
        ASSERT_TRUE(sink.open(target.c_str()));
        const qfl::marchingtet_pars pars = testgrid::sphere_grid(20);
        const qfl::mt_launch L{1, 64, 64, qfl::mt_ncells(pars)};
        ASSERT_EQ(qfl::mt_mesh_dist(pars, L, sink, &sink, nullptr, qfl::mt_part_engine::cpu, 4).status, qfl::mt_status::ok);
        // Dropped without finish, as after a failed run.
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"kept.ply"}));
    EXPECT_EQ(read_file(target), "old");

    qfl::dist_mesh_file_sink refused(qfl::mesh_format::stl);
    EXPECT_FALSE(refused.open((dir / "missing" / "x.stl").c_str()));
    EXPECT_NE(refused.error().find("could not write"), std::string::npos) << refused.error();
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"kept.ply"}));
}

} // namespace
