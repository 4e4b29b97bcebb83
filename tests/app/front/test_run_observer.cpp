// The observer of a run, on every engine in every mode: it hears of the
// cells done on the calling thread, never going back, ending at the total,
// without changing a bit of the result; and a cancel stops the run with
// one line and no result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engines/cpu_engine.hpp"
#include "engines/slab_engine.hpp"
#include "front/modes.hpp"
#include "app/run_record.hpp"

using namespace qorcuda;
using namespace qorcuda::fractallevelset;

namespace {

class collecting_sink : public mesh_sink {
public:
    std::vector<float> tris;
    int finished = 0;
    bool put(const mesh_block& b) override
    {
        tris.insert(tris.end(), b.tris, b.tris + 9 * b.ntri);
        return true;
    }
    bool finish() override
    {
        ++finished;
        return true;
    }
};

struct run_result {
    int status = 0;  // the mode's: 1 (count: the count) or -1
    long count = -1;
    float area = -1.0f;
    collecting_sink mesh;
    std::string err;
};

void run_mode(int mode, mt_engine engine, const mt_observer* observer, run_result& r,
              const mt_tuning& tuning = mt_tuning())
{
    const marchingtet_pars p = testgrid::bulb_grid(20);
    testing::internal::CaptureStderr();
    switch (mode) {
    case 1:
        r.status = mt_mode_mesh(p, r.mesh, 32, 64, 0, engine, observer, tuning) ? 1 : -1;
        break;
    case 2:
        r.count = mt_mode_count(p, 32, 64, 0, engine, observer, tuning);
        r.status = r.count < 0 ? -1 : 1;
        break;
    default:
        r.status = mt_mode_area(p, 32, 64, r.area, engine, nullptr, observer, tuning) ? 1 : -1;
        break;
    }
    r.err = testing::internal::GetCapturedStderr();
}

// Steps small enough that a 20^3 grid takes many of them on each engine:
// blocks of 2 layers, slabs of 3 layers, launches of 4 rounds of 256 threads.
struct small_steps {
    small_steps()
    {
        tuning.cpu_layers_per_step = 2;
        tuning.slab_layers = 3;
        mt_kernels_set_part_cells(1000);
    }
    ~small_steps() { mt_kernels_set_part_cells(0); }
    mt_tuning tuning;
};

struct observed_case {
    const char* name;
    int mode;
    mt_engine engine;
    size_t min_reports;
};

void PrintTo(const observed_case& c, std::ostream* os) { *os << c.name; }

const observed_case observed_cases[] = {
    {"MeshCpu", 1, mt_engine::cpu, 10},     {"CountCpu", 2, mt_engine::cpu, 10},
    {"AreaCpu", 3, mt_engine::cpu, 10},     {"MeshSlabs", 1, mt_engine::slabs, 7},
    {"CountSlabs", 2, mt_engine::slabs, 7}, {"AreaSlabs", 3, mt_engine::slabs, 7},
    {"MeshKernels", 1, mt_engine::kernels, 16}, {"CountKernels", 2, mt_engine::kernels, 8},
    {"AreaKernels", 3, mt_engine::kernels, 8},
};

class RunObserver : public testing::TestWithParam<observed_case> {};

TEST_P(RunObserver, CountsRiseToTheTotalAndTheResultKeepsItsBits)
{
    const observed_case& c = GetParam();
    run_result plain;
    run_mode(c.mode, c.engine, nullptr, plain);
    ASSERT_EQ(plain.status, 1) << plain.err;

    const small_steps steps;
    std::vector<int64_t> done;
    bool off_thread = false, wrong_total = false;
    const std::thread::id caller = std::this_thread::get_id();
    mt_observer obs;
    obs.progress = [&](int64_t d, int64_t total) {
        done.push_back(d);
        off_thread = off_thread || std::this_thread::get_id() != caller;
        wrong_total = wrong_total || total != 20 * 20 * 20;
    };
    obs.cancelled = [] { return false; };
    run_result watched;
    run_mode(c.mode, c.engine, &obs, watched, steps.tuning);
    ASSERT_EQ(watched.status, 1) << watched.err;
    EXPECT_EQ(watched.err, "");
    EXPECT_FALSE(off_thread);
    EXPECT_FALSE(wrong_total);
    ASSERT_GE(done.size(), c.min_reports);
    EXPECT_GT(done.front(), 0);
    for (size_t i = 1; i < done.size(); ++i) EXPECT_LE(done[i - 1], done[i]) << "report " << i;
    EXPECT_EQ(done.back(), 20 * 20 * 20);

    EXPECT_EQ(watched.count, plain.count);
    EXPECT_EQ(std::memcmp(&watched.area, &plain.area, sizeof(float)), 0) << watched.area << " " << plain.area;
    ASSERT_EQ(watched.mesh.tris.size(), plain.mesh.tris.size());
    if (!plain.mesh.tris.empty()) {
        EXPECT_EQ(std::memcmp(watched.mesh.tris.data(), plain.mesh.tris.data(), sizeof(float) * plain.mesh.tris.size()),
                  0);
    }
    EXPECT_EQ(watched.mesh.finished, c.mode == 1 ? 1 : 0);
}

// A cancel at the second report stops the run there: no further report, one
// line, no result, and a mesh sink that is never finished.
TEST_P(RunObserver, CancelStopsTheRunWithOneLine)
{
    const observed_case& c = GetParam();
    const small_steps steps;
    int reports = 0;
    mt_observer obs;
    obs.progress = [&](int64_t, int64_t) { ++reports; };
    obs.cancelled = [&] { return reports == 2; };
    run_result r;
    run_mode(c.mode, c.engine, &obs, r, steps.tuning);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "marchingtets_gpu error: the run was cancelled\n");
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(r.mesh.finished, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunObserver, testing::ValuesIn(observed_cases),
                         [](const testing::TestParamInfo<observed_case>& info) { return std::string(info.param.name); });

} // namespace
