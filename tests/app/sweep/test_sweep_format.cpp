// The sweep's table in text, CSV and JSON: header, one line per resolution
// with the same columns everywhere, a missing slope shown as such, and the
// fit where each form keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/sweep_format.hpp"

using namespace qorcuda::fractallevelset;

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string& line, char sep)
{
    std::vector<std::string> fields;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, sep)) fields.push_back(f);
    if (!line.empty() && line.back() == sep) fields.push_back("");
    return fields;
}

// Three resolutions, the middle one with no area (so no slope on either
// side of it), and a fit.
sweep_result sample(bool fit_ok = true)
{
    sweep_result r;
    const struct {
        int n;
        long cells, triangles;
        float area;
        double per_face, seconds;
    } rows[] = {{32, 32768, 70584, 20.8667f, 3709.63, 0.05},
                {64, 262144, 0, 0.0f, 0.0, 0.27},
                {1048576, 1152921504606846976L, 123456789012L, 54.8087f, 6.23601e12, 1234.5}};
    for (const auto& w : rows) {
        sweep_row s;
        s.n = w.n;
        s.cells = w.cells;
        s.triangles = w.triangles;
        s.area = w.area;
        s.area_per_face = w.per_face;
        s.seconds = w.seconds;
        r.rows.push_back(s);
    }
    r.slope = {NAN, NAN, 2.537};
    r.fit.ok = fit_ok;
    r.fit.dimension = 2.465;
    r.fit.error = 0.024;
    r.fit.n_first = 32;
    r.fit.n_last = 1048576;
    return r;
}

TEST(SweepTable, TextIsAlignedUnderItsHeader)
{
    const std::vector<std::string> lines = lines_of(sweep_table(sample(), sweep_format::text));
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> header = {"n", "cells", "triangles", "area", "area/h^2", "slope", "seconds"};
    std::istringstream h(lines[0]);
    for (const std::string& name : header) {
        std::string word;
        h >> word;
        EXPECT_EQ(word, name);
    }
    // Right-aligned columns: every row as long as the header, each field
    // ending where its heading ends, even at the largest n.
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(lines[i].size(), lines[0].size()) << lines[i];
        for (size_t c = 0; c < lines[0].size(); ++c) {
            const bool head_end = lines[0][c] != ' ' && (c + 1 == lines[0].size() || lines[0][c + 1] == ' ');
            if (head_end) {
                EXPECT_NE(lines[i][c], ' ') << "row " << i << " column end " << c << "\n" << lines[i];
            }
        }
    }
    std::istringstream first(lines[1]);
    std::string f[7];
    for (std::string& x : f) first >> x;
    EXPECT_EQ(f[0], "32");
    EXPECT_EQ(f[2], "70584");
    EXPECT_EQ(f[5], "-") << "the first row has no slope";
    EXPECT_NE(lines[2].find(" - "), std::string::npos) << "no slope beside a zero area: " << lines[2];
    EXPECT_NE(lines[3].find(" 2.537 "), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "dimension = 2.465 \xc2\xb1 0.024 (n = 32..1048576)");

    // Without a fit the table stands alone.
    EXPECT_EQ(lines_of(sweep_table(sample(false), sweep_format::text)).size(), 4u);
}

TEST(SweepTable, CsvHasTheRowsOnly)
{
    const std::vector<std::string> lines = lines_of(sweep_table(sample(), sweep_format::csv));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "n,cells,triangles,area,area_per_face,slope,seconds");
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(split(lines[i], ',').size(), 7u) << lines[i];
    EXPECT_EQ(lines[1], "32,32768,70584,20.8666992,3709.63,,0.050");
    EXPECT_EQ(split(lines[3], ',')[1], "1152921504606846976");
    EXPECT_EQ(split(lines[3], ',')[5], "2.537000");
}

// JSON has no NaN: missing slopes are null, and so is a failed fit. Python
// reads the document when it is on the machine.
TEST(SweepTable, JsonReadsBack)
{
    const std::string doc = sweep_table(sample(), sweep_format::json);
    EXPECT_NE(doc.find("\"slope\": null"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("nan"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"fit\": {\"dimension\": 2.465000, \"error\": 0.024000, \"n_first\": 32, \"n_last\": 1048576}"),
              std::string::npos)
        << doc;
    EXPECT_NE(sweep_table(sample(false), sweep_format::json).find("\"fit\": null"), std::string::npos);
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 to read the JSON back";
    const std::string path = testing::TempDir() + "qorsweep_table.json";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    write_sweep_table(sample(), sweep_format::json, f);
    std::fclose(f);
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); r=d['rows']; "
        "assert [x['n'] for x in r]==[32,64,1048576]; assert r[0]['slope'] is None and r[2]['slope']==2.537; "
        "assert r[2]['cells']==2**60 and d['fit']['n_last']==1048576\" '" +
        path + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::remove(path.c_str());
}

} // namespace
