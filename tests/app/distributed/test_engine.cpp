// The distributed engine in one process: the part plan covers the layers,
// and counts and areas over the parts are those of one sweep. Runs on
// several processes are checked by tests/mpi.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/run_record.hpp"
#include "distributed/engine.hpp"
#include "engines/cpu_engine.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

TEST(DistParts, CoverTheLayersInOrderLargestFirst)
{
    const struct {
        long nz;
        int ranks;
    } cases[] = {{1, 1}, {1, 4}, {3, 4}, {7, 2}, {64, 3}, {256, 5}, {4096, 64}, {100000, 7}};
    for (const auto& c : cases) {
        const std::vector<qfl::mt_layers> parts = qfl::mt_dist_parts(c.nz, c.ranks);
        ASSERT_FALSE(parts.empty()) << c.nz;
        long next = 0, previous = c.nz;
        for (const qfl::mt_layers& p : parts) {
            EXPECT_EQ(p.first, next) << "nz " << c.nz << " ranks " << c.ranks;
            EXPECT_GT(p.end, p.first);
            // Sizes never grow, except that the last part takes what is left.
            if (p.end < c.nz) {
                EXPECT_LE(p.end - p.first, previous);
            }
            previous = p.end - p.first;
            next = p.end;
        }
        EXPECT_EQ(next, c.nz);
        // Enough parts to balance the processes, few enough that the plane
        // each part evaluates again stays a small share of the work.
        if (c.nz >= 64) {
            EXPECT_GE(long(parts.size()), 2L * c.ranks) << c.nz;
            EXPECT_LE(long(parts.size()), 24L * c.ranks) << c.nz;
        }
    }
    EXPECT_TRUE(qfl::mt_dist_parts(0, 3).empty());
}

TEST(DistEngine, CountAndAreaMatchOneSweep)
{
    const qfl::marchingtet_pars pars = testgrid::bulb_grid(40);
    qfl::mt_launch L{64, 64, 64 * 64, qfl::mt_ncells(pars)};
    const qfl::mt_outcome one = qfl::mt_tricount_cpu(qfl::mt_whole_grid(pars, L));
    const qfl::mt_outcome area_one = qfl::mt_area_cpu(qfl::mt_whole_grid(pars, L));
    for (qfl::mt_part_engine e : {qfl::mt_part_engine::cpu, qfl::mt_part_engine::slabs}) {
        const qfl::mt_outcome dist = qfl::mt_tricount_dist(pars, L, nullptr, e);
        ASSERT_EQ(dist.status, qfl::mt_status::ok);
        EXPECT_EQ(dist.ntri, one.ntri);
        const qfl::mt_outcome area_dist = qfl::mt_area_dist(pars, L, nullptr, e);
        ASSERT_EQ(area_dist.status, qfl::mt_status::ok);
        EXPECT_NEAR(area_dist.area, area_one.area, 1e-5 * area_one.area);
    }
}


// Records what the engine tells: every part begins, gets its blocks and
// ends, in turn, and names the plane it shares with the part below.
class part_log : public qfl::mesh_sink, public qfl::range_listener {
public:
    struct part {
        int64_t id;
        float zbelow;
        int64_t triangles = 0;
        bool ended = false;
    };
    std::vector<part> parts;
    std::string fault;

    void range_begins(int64_t id, float zbelow) noexcept override
    {
        if (!parts.empty() && !parts.back().ended) fault += "part " + std::to_string(id) + " began before the last ended; ";
        parts.push_back({id, zbelow});
    }
    void range_ends(int64_t id) noexcept override
    {
        if (parts.empty() || parts.back().id != id || parts.back().ended) fault += "part " + std::to_string(id) + " ended unbegun; ";
        else parts.back().ended = true;
    }
    bool put(const qfl::mesh_block& block) override
    {
        if (parts.empty() || parts.back().ended) fault += "a block outside a part; ";
        else parts.back().triangles += block.ntri;
        return true;
    }
    bool finish() override { return true; }
};

TEST(DistEngine, TellsWhereEachPartBeginsAndEnds)
{
    const qfl::marchingtet_pars pars = testgrid::bulb_grid(40);
    const qfl::mt_launch L{8, 64, 8 * 64, qfl::mt_ncells(pars)};
    const long one = qfl::mt_tricount_cpu(qfl::mt_whole_grid(pars, L)).ntri;
    const auto d = qfl::mt_celldelta(pars);
    for (qfl::mt_part_engine e : {qfl::mt_part_engine::cpu, qfl::mt_part_engine::slabs}) {
        for (int ranks : {1, 3, 16}) {
            part_log log;
            ASSERT_EQ(qfl::mt_mesh_dist(pars, L, log, &log, nullptr, e, ranks).status, qfl::mt_status::ok);
            EXPECT_EQ(log.fault, "") << ranks;
            const std::vector<qfl::mt_layers> plan = qfl::mt_dist_parts(pars.Nz, ranks);
            ASSERT_EQ(log.parts.size(), plan.size()) << ranks;
            int64_t triangles = 0;
            for (size_t p = 0; p < plan.size(); ++p) {
                const part_log::part& got = log.parts[p];
                EXPECT_EQ(got.id, int64_t(p));
                EXPECT_TRUE(got.ended);
                if (p == 0) {
                    EXPECT_TRUE(std::isnan(got.zbelow));
                } else {
                    EXPECT_EQ(got.zbelow, qfl::mt_gridline(pars.xyz_min.z, d.z, plan[p].first)) << "part " << p;
                }
                triangles += got.triangles;
            }
            EXPECT_EQ(triangles, one) << ranks;
        }
    }
}

} // namespace
