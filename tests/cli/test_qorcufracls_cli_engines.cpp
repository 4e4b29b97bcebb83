// The `engine` key reaches the run: the three engines print the same count
// and area and write the same facets (in their own orders).
#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

class CliEngines : public cli_fixture {
protected:
    runresult run_with(const std::string& engine, int mode)
    {
        write("run.inp", "Nx = 14\nNy = 13\nNz = 12\nfractaliter = 12\noperatingmode = " + std::to_string(mode) +
                             "\nverbosity = 1\n" + (engine.empty() ? "" : "engine = " + engine + "\n"));
        return run_program(QORCU_FRACLS_EXE, "run.inp out.stl");
    }

    // The facets of an STL file (7 lines each between the solid lines), sorted.
    std::vector<std::string> facets()
    {
        const std::string text = read_file(dir + "/out.stl");
        std::vector<std::string> lines, out;
        for (size_t b = 0, e; b < text.size(); b = e + 1) {
            e = text.find('\n', b);
            if (e == std::string::npos) e = text.size();
            lines.push_back(text.substr(b, e - b));
        }
        for (size_t i = 1; i + 7 <= lines.size(); i += 7) {
            std::string f;
            for (size_t k = i; k < i + 7; ++k) f += lines[k] + "\n";
            out.push_back(f);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The output without the settings dump's engine line.
    static std::string without_engine_line(const std::string& out)
    {
        const size_t b = out.find("\t engine = ");
        if (b == std::string::npos) return out;
        return out.substr(0, b) + out.substr(out.find('\n', b) + 1);
    }
};

TEST_F(CliEngines, SameCountAreaAndFacets)
{
    const std::vector<std::string> engines = {"cpu", "gpu", "gpu-percell"};
    for (int mode : {2, 3}) {
        const runresult ref = run_with("", mode);
        ASSERT_EQ(ref.status, 0) << ref.out;
        EXPECT_EQ(ref.out.find("\t engine = "), std::string::npos) << "printed only when given: " << ref.out;
        for (const std::string& e : engines) {
            const runresult r = run_with(e, mode);
            EXPECT_EQ(r.status, 0) << e;
            EXPECT_NE(r.out.find("\t engine = " + e + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(without_engine_line(r.out), without_engine_line(ref.out)) << e << " mode " << mode;
        }
    }
    ASSERT_EQ(run_with("cpu", 1).status, 0);
    const std::vector<std::string> ref = facets();
    ASSERT_GT(ref.size(), 100u);
    for (const std::string& e : engines) {
        ASSERT_EQ(run_with(e, 1).status, 0) << e;
        EXPECT_TRUE(facets() == ref) << e;
    }
}

TEST_F(CliEngines, UnknownEngineRunsNothing)
{
    const runresult r = run_with("fast", 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("parse_input error: engine = fast is not one of cpu, gpu, gpu-percell (run.inp line 7)\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(file_size(dir + "/out.stl"), -1);
}

// --engine is the key set last: it wins over the file's, and a name the
// key would refuse is refused by the option before anything runs.
TEST_F(CliEngines, OptionWinsOverTheKey)
{
    run_with("cpu", 2);
    const runresult r = run_program(QORCU_FRACLS_EXE, "--engine gpu-percell run.inp");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t engine = gpu-percell\n"), std::string::npos) << r.out;
    const runresult bad = run_program(QORCU_FRACLS_EXE, "--engine fast run.inp");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--engine"), std::string::npos) << bad.err;
}

} // namespace
