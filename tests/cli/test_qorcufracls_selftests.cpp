// The developer executable: lists the self-tests, runs one by its name and
// refuses unknown names. Runs happen in a fresh working directory, which
// also collects the files a self-test writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "cli/cli_fixture.hpp"

namespace {

// Runs the self-test executable with no argument for its listing, or with one name to run that
// test, and checks the text it prints. Every run goes through one helper that also demands an
// empty standard error, so even the refusal of an unknown name is looked for on standard output.
// The timed mesh test goes further and opens the file left in the working directory.
class Selftests : public cli_fixture {
protected:
    runresult run(const std::string& args)
    {
        runresult r = run_program(QORCU_SELFTESTS_EXE, args);
        EXPECT_EQ(r.err, "") << "standard error is not used";
        return r;
    }

    // The names of the listing: the first word of every indented line.
    static std::set<std::string> listed(const std::string& out)
    {
        std::set<std::string> names;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            // An empty line is safe here: comparing from position 0 is valid and simply finds a
            // difference.
            if (line.compare(0, 2, "  ") != 0) continue;
            std::istringstream words(line);
            std::string name;
            words >> name;
            names.insert(name);
        }
        return names;
    }
};

TEST_F(Selftests, ListsEverySelfTestOfTheLibrary)
{
    runresult r = run("");
    EXPECT_EQ(r.status, 0);
    std::set<std::string> names = listed(r.out);
    // A required subset: further names in the listing do not fail the test.
    const char* required[] = {
        "test_cuarray", "test_qorcurarray1", "qorcurand_tests1", "test_dbuff_rand_dpr32", "test_dprg32", "test_dprg64",
        "qorstring4_test_findright", "qorstring4_test_convenience1a", "qorstring4_test_convenience1b",
        "qorstring4_test_convenience1c", "test_marchingtets", "hausdorff_test", "sweep_selftest", "test_tetorientation",
        "test_mtcube_triangulation",
    };
    // A set holds a name at most once, so the count is 0 or 1 and a name listed twice still
    // passes.
    for (const char* name : required) EXPECT_EQ(names.count(name), 1u) << name << " missing from:\n" << r.out;
}

TEST_F(Selftests, UnknownNameFails)
{
    runresult r = run("test_nosuchthing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("qorcufracls_selftests error: unknown self-test test_nosuchthing\n", 0), 0u) << r.out;
}

struct namedcase {
    const char* name;
    const char* fragment;
};

TEST_F(Selftests, RunsByName)
{
    // Each fragment is searched for anywhere in the output, so text around it may change freely;
    // spacing, decimals and line ends inside it may not.
    const namedcase cases[] = {
        {"test_tetorientation", "\ntotal volume = 1.000\n"},
        {"test_mtcube_triangulation", "Cube (1.000, 1.000, -1.000): 24 tris, 1.500 area\n"},
        {"test_qorcurarray1", "array[4], size 4\nresult: 0\n"},
        {"test_cuarray", "sum of array: 4950\n"},
        {"qorstring4_test_convenience1b", "path_split: 2 [\"/home/user\", \"archive.tar.gz\"]\n"},
    };
    for (const namedcase& c : cases) {
        runresult r = run(c.name);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_NE(r.out.find(c.fragment), std::string::npos) << c.name << ":\n" << r.out;
    }
}

TEST_F(Selftests, TimedRunWritesItsMesh)
{
    runresult r = run("test_marchingtets");
    EXPECT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::string mesh, area, ratio;
    // The three reads rely on the order of the output: mesh timing, area timing, then the ratio
    // line.
    std::getline(in, mesh);
    std::getline(in, area);
    std::getline(in, ratio);
    EXPECT_NE(mesh.find("marchingtets_gpu: "), std::string::npos) << r.out;
    EXPECT_NE(mesh.find(" msec runtime 1953125 psize"), std::string::npos) << r.out;
    EXPECT_NE(area.find("marchingtets_area_gpu: "), std::string::npos) << r.out;
    float a = 0, a4 = 0;
    // Fatal on purpose, since the checks below would otherwise work on the zeros set above.
    ASSERT_EQ(std::sscanf(ratio.c_str(), "area=%f, area/4pi=%f", &a, &a4), 2) << r.out;
    EXPECT_GT(a, 0.0f);
    // Recomputes the second number from the first; an area of 12.566 must come with about 1.000.
    // The tolerance absorbs the rounding of the printed digits.
    EXPECT_NEAR(a4, a / (4 * 3.1415927f), 1e-3f);
    FILE* fp = std::fopen((dir + "/testout2.stl").c_str(), "rb");
    // Must stop the test here, because fread and fclose need an open file.
    ASSERT_NE(fp, nullptr);
    // The zero fill ends the string: 14 bytes are read, the length of "solid levelset", and the
    // rest stay 0.
    char head[16] = {0};
    EXPECT_EQ(std::fread(head, 1, 14, fp), 14u);
    std::fclose(fp);
    EXPECT_EQ(std::string(head), "solid levelset");
}

} // namespace
