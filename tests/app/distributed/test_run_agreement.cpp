// The fields ranks agree on before a distributed run: every setting of the
// record is among them and exact, the comparison names what differs, and
// the text that carries rank 0's fields to the others keeps every value.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "distributed/run_agreement.hpp"
#include "qorcufracls_parseinputfile.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

TEST(DistRunAgreement, EveryFieldOfTheRecordIsComparedExactly)
{
    using change = std::function<void(qfl::inputpars&)>;
    const struct {
        const char* field;
        change apply;
    } cases[] = {
        {"xyz_min", [](qfl::inputpars& p) { p.xyz_min.z = std::nextafter(p.xyz_min.z, 0.0f); }},
        {"xyz_max", [](qfl::inputpars& p) { p.xyz_max.x = 1.3f; }},
        {"Nx", [](qfl::inputpars& p) { p.Nx = 33; }},
        {"Ny", [](qfl::inputpars& p) { p.Ny = 31; }},
        {"Nz", [](qfl::inputpars& p) { p.Nz = 65; }},
        {"nblockdiv", [](qfl::inputpars& p) { p.nblockdiv = 4; }},
        {"nthreads", [](qfl::inputpars& p) { p.nthreads = 64; }},
        {"isjulia", [](qfl::inputpars& p) { p.isjulia = true; }},
        {"juliac", [](qfl::inputpars& p) { p.juliac.y = -0.4f; }},
        // One unit in the last place: printed alike, meshed differently.
        {"exponent", [](qfl::inputpars& p) { p.exponent = std::nextafter(8.0f, 9.0f); }},
        {"fractaliter", [](qfl::inputpars& p) { p.fractaliter = 7; }},
        {"threshold", [](qfl::inputpars& p) { p.threshold = 2.5f; }},
        {"freezethresh", [](qfl::inputpars& p) { p.freezethresh = 11.0f; }},
        {"scale", [](qfl::inputpars& p) { p.scale = 2.0f; }},
        {"operatingmode", [](qfl::inputpars& p) { p.operatingmode = 2; }},
        {"verbosity", [](qfl::inputpars& p) { p.verbosity = 1; }},
        {"outputformat", [](qfl::inputpars& p) { p.outputformat = 2; }},
        {"engine", [](qfl::inputpars& p) { p.engine = qfl::mt_engine::cpu; }},
        {"fieldmath", [](qfl::inputpars& p) { p.fieldmath = qfl::field_math::angles; }},
    };
    const qfl::run_fields run = qfl::settings_fields(qfl::inputpars());
    EXPECT_EQ(qfl::differing_fields(run, run), "");
    for (const auto& c : cases) {
        qfl::inputpars mine;
        c.apply(mine);
        EXPECT_EQ(qfl::differing_fields(qfl::settings_fields(mine), run), c.field);
    }
    // Several at once are all named, in the record's order.
    qfl::inputpars both;
    both.Nz = 64 + 1;
    both.exponent = 7.0f;
    EXPECT_EQ(qfl::differing_fields(qfl::settings_fields(both), run), "Nz, exponent");
}

TEST(DistRunAgreement, AFieldOnOneSideOnlyDiffers)
{
    const qfl::run_fields run = {{"output", "a.stl"}, {"format", ""}};
    EXPECT_EQ(qfl::differing_fields({{"output", "a.stl"}}, run), "format");
    EXPECT_EQ(qfl::differing_fields({{"output", "a.stl"}, {"format", ""}, {"plot", "p.svg"}}, run), "plot");
    EXPECT_EQ(qfl::differing_fields({{"output", "b.stl"}, {"format", ""}}, run), "output");
}

// In a job of one process rank 0's fields are this process's own, carried
// through the same text: whatever the options hold, they agree.
TEST(DistRunAgreement, RankZerosFieldsSurviveTheirText)
{
    const char* values[] = {"", "plain.stl", "a=b=c", "line\nbreak", "back\\slash\\n", "\\", "trailing\\",
                            "dir/with space/x.ply"};
    for (const char* v : values) {
        qfl::run_fields mine = qfl::settings_fields(qfl::inputpars());
        mine.push_back({"output", v});
        mine.push_back({"preview", std::string(v) + "\n"});
        EXPECT_EQ(qfl::run_fields_mismatch(mine), "") << v;
    }
    EXPECT_EQ(qfl::exact_text(1.0f), "0x1p+0");
    EXPECT_NE(qfl::exact_text(8.0f), qfl::exact_text(std::nextafter(8.0f, 9.0f)));
}

} // namespace
