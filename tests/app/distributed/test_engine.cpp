// The distributed engine in one process: the part plan covers the layers,
// and counts and areas over the parts are those of one sweep. Runs on
// several processes are checked by tests/mpi.
#include <gtest/gtest.h>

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
    const qfl::mt_outcome one = qfl::mt_tricount_cpu(pars, L);
    const qfl::mt_outcome area_one = qfl::mt_area_cpu(pars, L);
    for (qfl::mt_part_engine e : {qfl::mt_part_engine::cpu, qfl::mt_part_engine::slabs}) {
        const qfl::mt_outcome dist = qfl::mt_tricount_dist(pars, L, nullptr, e);
        ASSERT_EQ(dist.status, qfl::mt_status::ok);
        EXPECT_EQ(dist.ntri, one.ntri);
        const qfl::mt_outcome area_dist = qfl::mt_area_dist(pars, L, nullptr, e);
        ASSERT_EQ(area_dist.status, qfl::mt_status::ok);
        EXPECT_NEAR(area_dist.area, area_one.area, 1e-5 * area_one.area);
    }
}

} // namespace
