// The parameter-file reader: a table of small files, each compared field by
// field with the record it must produce (so a setting that leaks into
// another field is caught too), the refused int values, the token list, and
// the exact print-out of the record.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qorcufracls_parseinputfile.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

std::string fixture(const char* name) { return std::string(QORCU_TEST_DATA) + "/app/fixtures/" + name; }

std::string write_temp(const std::string& tag, const std::string& text)
{
    std::string path = testing::TempDir() + "qorpars_" + tag + ".inp";
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) return path;
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    return path;
}

// Floats are compared bitwise apart from NaN, which must stay NaN.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same_vec(const qorcuda::cuvec3f& a, const qorcuda::cuvec3f& b)
{
    return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
}

std::string vec_text(const qorcuda::cuvec3f& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

void expect_same_record(const qfl::inputpars& got, const qfl::inputpars& want)
{
    EXPECT_TRUE(same_vec(got.xyz_min, want.xyz_min)) << vec_text(got.xyz_min);
    EXPECT_TRUE(same_vec(got.xyz_max, want.xyz_max)) << vec_text(got.xyz_max);
    EXPECT_EQ(got.Nx, want.Nx);
    EXPECT_EQ(got.Ny, want.Ny);
    EXPECT_EQ(got.Nz, want.Nz);
    EXPECT_EQ(got.nblockdiv, want.nblockdiv);
    EXPECT_EQ(got.nthreads, want.nthreads);
    EXPECT_EQ(got.isjulia, want.isjulia);
    EXPECT_TRUE(same_vec(got.juliac, want.juliac)) << vec_text(got.juliac);
    EXPECT_TRUE(same_float(got.exponent, want.exponent)) << got.exponent;
    EXPECT_EQ(got.fractaliter, want.fractaliter);
    EXPECT_TRUE(same_float(got.threshold, want.threshold)) << got.threshold;
    EXPECT_TRUE(same_float(got.freezethresh, want.freezethresh)) << got.freezethresh;
    EXPECT_TRUE(same_float(got.scale, want.scale)) << got.scale;
    EXPECT_EQ(got.operatingmode, want.operatingmode);
    EXPECT_EQ(got.verbosity, want.verbosity);
}

struct filecase {
    const char* name;
    std::string text;
    std::function<void(qfl::inputpars&)> expect;  // applied to the defaults
    std::string warnings = "";                     // expected on standard error
};

void PrintTo(const filecase& c, std::ostream* os) { *os << c.name; }

const float fnan = std::nanf("");

const filecase file_cases[] = {
    {"Empty", "", [](qfl::inputpars&) {}},
    {"OnlyCommentsAndBlanks", "# a comment\n\n   \n// another\n\t\n", [](qfl::inputpars&) {}},
    {"LastOccurrenceWins", "Nx = 64\nNy = 5\nNx = 16\n", [](qfl::inputpars& p) { p.Nx = 16; p.Ny = 5; },
     "parse_input warning: Nx is set 2 times; the last value (16) is used\n"},
    {"EveryRepeatedKeyWarnsOnce", "xyz_max = 1\nscale = 2\nxyz_max = 3 3 3\nscale = 4\nscale = 5\nfoo = 1\nfoo = 2\n",
     [](qfl::inputpars& p) { p.xyz_max = qorcuda::cuvec3f(3.0f, 3.0f, 3.0f); p.scale = 5.0f; },
     "parse_input warning: xyz_max is set 2 times; the last value (3 3 3) is used\n"
     "parse_input warning: scale is set 3 times; the last value (5) is used\n"},
    {"KeysAreCaseSensitive", "nx = 8\nNX = 9\n", [](qfl::inputpars&) {}},
    {"BlanksAndHashComment", "   Ny   =   48   # forty-eight\n", [](qfl::inputpars& p) { p.Ny = 48; }},
    {"SlashComment", "\tNz\t=\t40 // forty\n", [](qfl::inputpars& p) { p.Nz = 40; }},
    {"CommentedOutLine", "# Nx = 8\n// Ny = 8\n", [](qfl::inputpars&) {}},
    {"IntSignsAndLeadingZeros", "Nx = +64\nNy = -0\nNz =  007 \t\nverbosity = -2147483648\nfractaliter = 2147483647\n",
     [](qfl::inputpars& p) { p.Nx = 64; p.Ny = 0; p.Nz = 7; p.verbosity = INT_MIN; p.fractaliter = INT_MAX; }},
    {"OverriddenBadValueIsNotJudged", "Nx = abc\nNx = 6\n", [](qfl::inputpars& p) { p.Nx = 6; },
     "parse_input warning: Nx is set 2 times; the last value (6) is used\n"},
    {"SingleNumberVector", "xyz_min = -2\n", [](qfl::inputpars& p) { p.xyz_min = qorcuda::cuvec3f(-2.0f, 0.0f, 0.0f); }},
    {"VectorInParentheses", "juliac = (0.1, 0.2, 0.3)\n",
     [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(0.1f, 0.2f, 0.3f); }},
    {"VectorWithBlanks", "juliac = 0.1 0.2 0.3\n", [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(0.1f, 0.2f, 0.3f); }},
    {"VectorPlusSignsDropped", "xyz_max = +1,+2,+3,+4\n",
     [](qfl::inputpars& p) { p.xyz_max = qorcuda::cuvec3f(1.0f, 2.0f, 3.0f); }},
    {"VectorWithoutNumbers", "xyz_max = (a, b, c)\n", [](qfl::inputpars& p) { p.xyz_max = qorcuda::cuvec3f(); }},
    {"CommentCutsValue", "xyz_max = (1, 2 # 3)\n", [](qfl::inputpars& p) { p.xyz_max = qorcuda::cuvec3f(1.0f, 2.0f, 0.0f); }},
    {"BoolZero", "isjulia = 0\n", [](qfl::inputpars&) {}},
    {"BoolOne", "isjulia = 1\n", [](qfl::inputpars& p) { p.isjulia = true; }},
    {"BoolWordIsTrue", "isjulia = false\n", [](qfl::inputpars& p) { p.isjulia = true; }},
    {"BoolLastZeroWins", "isjulia = 1\nisjulia = 0.0\n", [](qfl::inputpars&) {},
     "parse_input warning: isjulia is set 2 times; the last value (0.0) is used\n"},
    {"FloatFromLetters", "exponent = abc\n", [](qfl::inputpars& p) { p.exponent = fnan; }},
    {"NothingAfterEqualsIgnored", "threshold =\n", [](qfl::inputpars&) {}},
    {"BlanksAfterEqualsGiveNaN", "threshold =   \t\n", [](qfl::inputpars& p) { p.threshold = fnan; }},
    {"SecondEqualsStaysInValue", "juliac = 1 = 2 = 3\n", [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(1.0f, 2.0f, 3.0f); }},
    {"NoEqualsIgnored", "Nx 64\nNy\n", [](qfl::inputpars&) {}},
    {"EmptyKeyIgnored", "= 5\n  = 6\n", [](qfl::inputpars&) {}},
    {"UnknownKeyIgnored", "colour = blue\nNx = 3\n", [](qfl::inputpars& p) { p.Nx = 3; }},
    {"LastLineWithoutLineEnd", "Nx = 7\nverbosity = 3", [](qfl::inputpars& p) { p.Nx = 7; p.verbosity = 3; }},
    {"CRLFLines", "Nx = 7\r\nscale = 0.5\r\n", [](qfl::inputpars& p) { p.Nx = 7; p.scale = 0.5f; }},
    {"LoneCRLines", "Nx = 7\rscale = 0.5\rNy = 9", [](qfl::inputpars& p) { p.Nx = 7; p.scale = 0.5f; p.Ny = 9; }},
    {"MixedLineEnds", "Nx = 7\r\n\rNy = 8\n\r\nNz = 9\r", [](qfl::inputpars& p) { p.Nx = 7; p.Ny = 8; p.Nz = 9; }},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBFNx = 5\nNy = 6\n", [](qfl::inputpars& p) { p.Nx = 5; p.Ny = 6; }},
    {"ByteOrderMarkOnlyAtTheStart", "Ny = 6\n\xEF\xBB\xBFNx = 5\n", [](qfl::inputpars& p) { p.Ny = 6; }},
    {"FloatsNarrowToNearest", "threshold = 0.1\nfreezethresh = 1e300\nscale = -0\n",
     [](qfl::inputpars& p) { p.threshold = 0.1f; p.freezethresh = INFINITY; p.scale = -0.0f; }},
};

class ParameterFile : public testing::TestWithParam<filecase> {};

TEST_P(ParameterFile, GivesRecord)
{
    const filecase& c = GetParam();
    std::string path = write_temp(c.name, c.text);
    qfl::inputpars got;
    qfl::inputpars want;
    c.expect(want);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int res = qfl::parse_input(path.c_str(), &got);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "");  // accepted files read silently, unknown keys included
    EXPECT_EQ(err, c.warnings);
    expect_same_record(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterFile, testing::ValuesIn(file_cases),
                         [](const testing::TestParamInfo<filecase>& info) { return std::string(info.param.name); });

qfl::inputpars all_keys_record()
{
    qfl::inputpars p;
    p.xyz_min = qorcuda::cuvec3f(-2.5f, -1.5f, -0.5f);
    p.xyz_max = qorcuda::cuvec3f(2.5f, 1.5f, 0.5f);
    p.Nx = 11;
    p.Ny = 12;
    p.Nz = 13;
    p.nblockdiv = 4;
    p.nthreads = 128;
    p.isjulia = true;
    p.juliac = qorcuda::cuvec3f(0.1f, 0.2f, 0.3f);
    p.exponent = 3.0f;
    p.fractaliter = 9;
    p.threshold = 1.5f;
    p.freezethresh = 20.0f;
    p.scale = 0.25f;
    p.operatingmode = 3;
    p.verbosity = 2;
    return p;
}

TEST(ParameterFixtures, EveryKeyWithLfAndCrlfLineEnds)
{
    for (const char* name : {"all_keys.inp", "all_keys_crlf.inp"}) {
        SCOPED_TRACE(name);
        qfl::inputpars got;
        ASSERT_EQ(qfl::parse_input(fixture(name).c_str(), &got), 1);
        expect_same_record(got, all_keys_record());
    }
}

TEST(ParameterFixtures, SettingOnLastLineWithoutLineEnd)
{
    qfl::inputpars got;
    ASSERT_EQ(qfl::parse_input(fixture("no_final_newline.inp").c_str(), &got), 1);
    EXPECT_EQ(got.Nx, 8);
    EXPECT_EQ(got.verbosity, 5);
}

TEST(ParameterFixtures, ShippedBulbExample)
{
    qfl::inputpars got;
    ASSERT_EQ(qfl::parse_input((std::string(QORCU_SOURCE_DIR) + "/examples/bulb.inp").c_str(), &got), 1);
    qfl::inputpars want;
    want.Nx = want.Ny = want.Nz = 100;
    want.verbosity = 1;
    expect_same_record(got, want);
}

struct badint {
    const char* name;
    std::string text;
    std::string message;
};

const badint bad_ints[] = {
    {"Letters", "Nx = abc\n", "parse_input error: Nx = abc is not an integer\n"},
    {"BlanksOnly", "nthreads =  \n", "parse_input error: nthreads =  is not an integer\n"},
    {"Fraction", "Nx = 12.7\n", "parse_input error: Nx = 12.7 is not an integer\n"},
    {"TrailingLetters", "Ny = 12abc\n", "parse_input error: Ny = 12abc is not an integer\n"},
    {"Hexadecimal", "Nz = 0x10\n", "parse_input error: Nz = 0x10 is not an integer\n"},
    {"Exponent", "fractaliter = 1e3\n", "parse_input error: fractaliter = 1e3 is not an integer\n"},
    {"Infinite", "fractaliter = inf\n", "parse_input error: fractaliter = inf is not an integer\n"},
    {"SignOnly", "nblockdiv = -\n", "parse_input error: nblockdiv = - is not an integer\n"},
    {"BlankAfterSign", "nblockdiv = - 5\n", "parse_input error: nblockdiv = - 5 is not an integer\n"},
    {"TwoNumbers", "operatingmode = 1 2\n", "parse_input error: operatingmode = 1 2 is not an integer\n"},
    {"TooLarge", "Ny = 2147483648\n", "parse_input error: Ny = 2147483648 is outside the int range\n"},
    {"TooSmall", "verbosity = -2147483649\n", "parse_input error: verbosity = -2147483649 is outside the int range\n"},
    {"ManyDigits", "Nx = 000000000000000000000000099999999999999999999\n",
     "parse_input error: Nx = 000000000000000000000000099999999999999999999 is outside the int range\n"},
    {"LastValueBad", "Nz = 40\nNz = x1\n", "parse_input error: Nz = x1 is not an integer\n"},
    {"LongValueQuotedShort", "Nx = " + std::string(5000, '7') + "x\n",
     "parse_input error: Nx = " + std::string(80, '7') + "... is not an integer\n"},
};

void PrintTo(const badint& c, std::ostream* os) { *os << c.name; }

class InvalidInt : public testing::TestWithParam<badint> {};

TEST_P(InvalidInt, RefusedWithOneLine)
{
    const badint& c = GetParam();
    std::string path = write_temp(std::string("bad") + c.name, "scale = 4\n" + c.text);
    qfl::inputpars got;
    testing::internal::CaptureStdout();
    int res = qfl::parse_input(path.c_str(), &got);
    std::string out = testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    EXPECT_EQ(res, -1);
    EXPECT_EQ(out, c.message);
    // The refused value writes nothing; valid settings are still read.
    qfl::inputpars want;
    want.scale = 4.0f;
    expect_same_record(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidInt, testing::ValuesIn(bad_ints),
                         [](const testing::TestParamInfo<badint>& info) { return std::string(info.param.name); });

TEST(InvalidInt, EveryRefusedKeyIsReported)
{
    std::string path = write_temp("badtwo", "Nx = a\nNy = 2\nNz = b\n");
    qfl::inputpars got;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qfl::parse_input(path.c_str(), &got), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "parse_input error: Nx = a is not an integer\nparse_input error: Nz = b is not an integer\n");
    std::remove(path.c_str());
}

TEST(LoadInputfile, TokenListHoldsStrippedPairsInFileOrder)
{
    std::string path = write_temp("tokens", "  a = 1 \n# skip\nb=\nc =  \nd = x = y // z\nnoequals\n=v\n");
    qfl::stringpars_t list;
    list.resize(3);  // old contents are discarded
    list[0].push_back("stale");
    ASSERT_EQ(qfl::load_inputfile(path.c_str(), &list), 1);
    std::remove(path.c_str());
    std::vector<std::string> got;
    for (long i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].size(), 2);
        got.push_back(std::string(list[i][0].cstring) + "|" + list[i][1].cstring);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a|1", "c|", "d|x = y"}));
}

TEST(LoadInputfile, NullList)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(qfl::load_inputfile("whatever.inp", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "parse_input error: stringpars is NULL\n");
}

// Files that are not parameter files are refused with one line, and the
// record keeps its defaults.
TEST(LoadInputfile, UnreadableFilesAreRefused)
{
    const std::string dir = testing::TempDir();
    const std::string nul = write_temp("nul", std::string("Nx = 8\nNy = 4\0\nNz = 2\n", 19));
    const std::string big = write_temp("big", std::string(16L * 1024 * 1024 + 1, '#'));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/nonexistent/dir/p.inp", "parse_input error: could not open /nonexistent/dir/p.inp for reading.\n"},
        {dir, "parse_input error: could not read " + dir + ": Is a directory\n"},
        {nul, "parse_input error: " + nul + " is not a text file (it holds a NUL byte)\n"},
        {"/dev/zero", "parse_input error: /dev/zero is not a text file (it holds a NUL byte)\n"},
        {big, "parse_input error: " + big + " is larger than 16 MB, too large for a parameter file\n"},
    };
    for (const auto& c : cases) {
        qfl::inputpars got;
        testing::internal::CaptureStdout();
        EXPECT_EQ(qfl::parse_input(c.path.c_str(), &got), -1) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        expect_same_record(got, qfl::inputpars());
    }
    std::remove(nul.c_str());
    std::remove(big.c_str());
}

// 16 MB is still read, and every one of its many lines counts.
TEST(LoadInputfile, FileAtTheSizeLimitIsReadWhole)
{
    const std::string line = "scale = 1\n";
    const long limit = 16L * 1024 * 1024;
    std::string text;
    text.reserve(limit);
    long lines = 0;
    for (; text.size() + line.size() <= static_cast<size_t>(limit) - 8; ++lines) text += line;
    text += "Nx = 3\n";
    text.append(limit - text.size(), '#');
    ASSERT_EQ(text.size(), static_cast<size_t>(limit));
    const std::string path = write_temp("limit", text);
    qfl::stringpars_t list;
    ASSERT_EQ(qfl::load_inputfile(path.c_str(), &list), 1);
    std::remove(path.c_str());
    ASSERT_EQ(list.size(), lines + 1);
    EXPECT_EQ(std::string(list[list.size() - 1][0].cstring), "Nx");
    EXPECT_EQ(std::string(list[list.size() - 1][1].cstring), "3");
}

TEST(ParseAsCuvec3f, Forms)
{
    struct vcase {
        const char* text;
        qorcuda::cuvec3f v;
    };
    const vcase cases[] = {
        {"(1.5,-2,3e1)", qorcuda::cuvec3f(1.5f, -2.0f, 30.0f)},
        {"1.5, -2, 3e1", qorcuda::cuvec3f(1.5f, -2.0f, 30.0f)},
        {"1.5 -2 3e1 99", qorcuda::cuvec3f(1.5f, -2.0f, 30.0f)},
        {"4 5", qorcuda::cuvec3f(4.0f, 5.0f, 0.0f)},
        {"", qorcuda::cuvec3f()},
        {"[7;8;9]", qorcuda::cuvec3f(7.0f, 8.0f, 9.0f)},
    };
    for (const vcase& c : cases) {
        EXPECT_TRUE(same_vec(qfl::parse_as_cuvec3f(c.text), c.v)) << c.text;
    }
}

TEST(InputparsPrint, ExactFormat)
{
    qfl::inputpars p;
    testing::internal::CaptureStdout();
    p.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "inputpars:\n"
              "\t operatingmode = 1 \n"
              "\t verbosity = 0\n"
              "\t xyz_min = (-1.2,-1.2,-1.2)\n"
              "\t xyz_max = (1.2,1.2,1.2)\n"
              "\t Nx = 32\n"
              "\t Ny = 32\n"
              "\t Nz = 32\n"
              "\t nblockdiv = 32\n"
              "\t nthreads = 256\n"
              "\t isjulia = 0\n"
              "\t juliac = (0,0,0)\n"
              "\t exponent = 8.000\n"
              "\t fractaliter = 64\n"
              "\t threshold = 2.000\n"
              "\t freezethresh = 10.000\n"
              "\t scale = 1.000\n"
              "\t engine = default\n");

    qfl::inputpars q = all_keys_record();
    q.juliac = qorcuda::cuvec3f(0.00012345f, 123456.0f, -1.0f);
    q.xyz_max = qorcuda::cuvec3f(2.5f, 1.5f, 0.5f);
    testing::internal::CaptureStdout();
    q.print();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\t operatingmode = 3 \n\t verbosity = 2\n"), std::string::npos);
    EXPECT_NE(out.find("\t xyz_min = (-2.5,-1.5,-0.5)\n"), std::string::npos);
    EXPECT_NE(out.find("\t isjulia = 1\n"), std::string::npos);
    EXPECT_NE(out.find("\t juliac = (0.000123,1.23e+05,-1)\n"), std::string::npos);
    EXPECT_NE(out.find("\t exponent = 3.000\n\t fractaliter = 9\n\t threshold = 1.500\n"), std::string::npos);
    EXPECT_NE(out.find("\t freezethresh = 20.000\n\t scale = 0.250\n"), std::string::npos);
}

} // namespace
