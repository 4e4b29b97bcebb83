// The `fieldmath` key and --field-math reach the run and its verbosity-2
// line; both forms of the power step mesh nearly the same bulb; a side of
// two cells, which samples the origin, gives finite vertices and area.
#include <cmath>
#include <cstdlib>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

class CliFieldMath : public cli_fixture {
protected:
    runresult run(const std::string& settings, const std::string& args = "")
    {
        write("run.inp", "Nx = 24\nNy = 24\nNz = 24\nfractaliter = 16\n" + settings);
        return run_program(QORCU_FRACLS_EXE, args + " run.inp out.stl");
    }

    // The number after `what` in the text, NaN when it is missing.
    static double number_after(const std::string& text, const std::string& what)
    {
        const size_t at = text.find(what);
        if (at == std::string::npos) return std::nan("");
        return std::strtod(text.c_str() + at + what.size(), nullptr);
    }
};

struct choice_case {
    const char* name;
    std::string settings;
    std::string args;
    std::string line;  // expected in standard output
};

TEST_F(CliFieldMath, KeyAndOptionChooseTheFieldMath)
{
    const choice_case cases[] = {
        {"default", "", "", "debug: field math: angle-free, integer power 8 "},
        {"key_auto", "fieldmath = auto\n", "", "debug: field math: angle-free, integer power 8 "},
        {"key_angles", "fieldmath = angles\n", "", "debug: field math: angles (fieldmath = angles), SLEEF "},
        {"option_wins", "fieldmath = angles\n", "--field-math auto", "debug: field math: angle-free, integer power 8 "},
        {"option_angles", "", "--field-math angles", "debug: field math: angles (fieldmath = angles), SLEEF "},
        {"power_3", "exponent = 3\n", "", "debug: field math: angle-free, integer power 3 "},
        {"fractional_power",
         "exponent = 3.5\n",
         "",
         "debug: field math: angles (the exponent is not an integer from 2 to 32), SLEEF "},
    };
    for (const choice_case& c : cases) {
        const runresult r = run("operatingmode = 2\nverbosity = 2\n" + c.settings, c.args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << ": " << r.out;
        const bool angles_given = c.settings == "fieldmath = angles\n" && c.args.empty();
        EXPECT_EQ(r.out.find("\t fieldmath = angles\n") != std::string::npos,
                  angles_given || c.args == "--field-math angles")
            << c.name << ": the record names the field math only when it is not the default\n"
            << r.out;
    }
    // Without verbosity 2 no field math line.
    const runresult quiet = run("operatingmode = 2\nverbosity = 1\n");
    EXPECT_EQ(quiet.out.find("field math"), std::string::npos) << quiet.out;
}

TEST_F(CliFieldMath, UnknownNamesRunNothing)
{
    const runresult key = run("fieldmath = chebyshev\n");
    EXPECT_EQ(key.status, 1);
    EXPECT_NE(key.err.find("parse_input error: fieldmath = chebyshev is not one of auto, angles (run.inp line 5)\n"), std::string::npos)
        << key.err;
    EXPECT_EQ(file_size(dir + "/out.stl"), -1);
    const runresult option = run("", "--field-math fast");
    EXPECT_EQ(option.status, 1);
    EXPECT_NE(option.err.find("--field-math"), std::string::npos) << option.err;
    EXPECT_EQ(file_size(dir + "/out.stl"), -1);
}

// The two forms differ only by rounding, which moves the sign of a few
// samples next to the surface: counts and areas stay within a percent.
TEST_F(CliFieldMath, BothFormsMeshNearlyTheSameBulb)
{
    for (int mode : {2, 3}) {
        const std::string what = mode == 2 ? "triangle count = " : "area = ";
        const runresult a = run("operatingmode = " + std::to_string(mode) + "\n");
        const runresult b = run("operatingmode = " + std::to_string(mode) + "\nfieldmath = angles\n");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        const double va = number_after(a.out, what), vb = number_after(b.out, what);
        ASSERT_GT(vb, 0.0) << b.out;
        EXPECT_LT(std::fabs(va - vb) / vb, 0.01) << what << va << " against " << vb;
    }
}

// With an even number of cells along every axis of the centred box the
// origin is a sample point; its field is the power term's limit there, not
// the NaN of the arccosine of 0/0, in either form.
TEST_F(CliFieldMath, SideOfTwoCellsGivesFiniteVerticesAndArea)
{
    const char* const grids[] = {"Nx = 2\nNy = 2\nNz = 2\n", "Nx = 2\nNy = 16\nNz = 16\n"};
    for (const char* grid : grids) {
        for (const char* math : {"auto", "angles"}) {
            const std::string settings = std::string(grid) + "fractaliter = 64\nfieldmath = " + math + "\n";
            write("run.inp", settings + "operatingmode = 1\n");
            const runresult mesh = run_program(QORCU_FRACLS_EXE, "run.inp out.stl");
            ASSERT_EQ(mesh.status, 0) << grid << math << mesh.err;
            const std::string stl = read_file(dir + "/out.stl");
            EXPECT_NE(stl.find("vertex "), std::string::npos) << grid << math;
            EXPECT_EQ(stl.find("nan"), std::string::npos) << grid << math;
            write("run.inp", settings + "operatingmode = 3\n");
            const runresult area = run_program(QORCU_FRACLS_EXE, "run.inp");
            ASSERT_EQ(area.status, 0) << grid << math << area.err;
            const double a = number_after(area.out, "area = ");
            EXPECT_TRUE(std::isfinite(a) && a > 0.0) << grid << math << ": " << area.out;
        }
    }
}

} // namespace
