// The parameter-file reader: a table of small files, each compared field by
// field with the record it must produce (so a setting that leaks into
// another field is caught too), the refused int values, the token list, and
// the exact print-out of the record.
#include <gtest/gtest.h>

#include <cfloat>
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

// The data directory comes in as a string literal macro set by the build. Wrapping it in
// std::string first is what lets the + signs join it with two more pieces.
std::string fixture(const char* name) { return std::string(QORCU_TEST_DATA) + "/app/fixtures/" + name; }

// Writes the bytes of text to a file named after tag in the test temp directory and returns its
// path. Two callers with the same tag share one file, so tags have to differ between tests that
// may run at the same time. The caller removes the file.
std::string write_temp(const std::string& tag, const std::string& text)
{
    // TempDir() ends with a path separator, so the file name can follow directly.
    std::string path = testing::TempDir() + "qorpars_" + tag + ".inp";
    // Binary mode keeps CR, LF and CRLF exactly as the table rows spell them. Text mode could
    // translate line ends on some platforms and spoil the line-end cases.
    FILE* fp = std::fopen(path.c_str(), "wb");
    // A failed open is not reported here. The path goes back all the same, and the caller's own
    // checks on the reader have to show the problem.
    if (fp == nullptr) return path;
    // The count comes from size(), not from a terminator, so a text holding a NUL byte reaches the
    // disk whole.
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    return path;
}

// Floats are compared bitwise apart from NaN, which must stay NaN.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares component by component through same_float, so a NaN matches a NaN and, because == is
// used there, -0.0f matches 0.0f.
bool same_vec(const qorcuda::cuvec3f& a, const qorcuda::cuvec3f& b)
{
    return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.z, b.z);
}

// Gives the failure messages readable numbers. std::to_string prints six decimals, so two vectors
// that differ only by a tiny amount can look alike here although same_vec told them apart.
std::string vec_text(const qorcuda::cuvec3f& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Compares the two records with EXPECT checks, not ASSERT, so that one run lists every listed
// field that differs. A field without a line here is not compared, so a setting that leaked into
// it would go unnoticed; add a line when the record gains a field.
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
    // EXPECT_TRUE alone would print only that the condition was false, so the value read is
    // streamed after it.
    EXPECT_TRUE(same_float(got.exponent, want.exponent)) << got.exponent;
    EXPECT_EQ(got.fractaliter, want.fractaliter);
    EXPECT_TRUE(same_float(got.threshold, want.threshold)) << got.threshold;
    EXPECT_TRUE(same_float(got.freezethresh, want.freezethresh)) << got.freezethresh;
    EXPECT_TRUE(same_float(got.scale, want.scale)) << got.scale;
    EXPECT_EQ(got.operatingmode, want.operatingmode);
    EXPECT_EQ(got.verbosity, want.verbosity);
}

// One accepted file. The name serves both as the gtest case name and as the tag of the temp file,
// so it must be unique in the table and made of letters, digits or underscores.
struct filecase {
    const char* name;
    std::string text;
    std::function<void(qfl::inputpars&)> expect;  // applied to the defaults
    // The default lets a row that expects no warning stop after the lambda. The comparison is
    // still made, so an unexpected warning fails such a row.
    std::string warnings = "";                     // expected on standard error
};

// gtest finds this by argument-dependent lookup, which is why it stands in the same namespace as
// filecase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const filecase& c, std::ostream* os) { *os << c.name; }

// Warnings are compared as one string, so their order counts. In EveryRepeatedKeyWarnsOnce the
// unknown key foo comes first although it stands last in the file, and foo itself gets no repeat
// warning. Then xyz_max and scale follow with their counts, 2 and 3. ManyUnknownKeysNamedUpToTen
// has twelve distinct unknown keys: ten are named and the rest become "2 more", with the second k1
// not counted again.
const filecase file_cases[] = {
    {"Empty", "", [](qfl::inputpars&) {}},
    {"OnlyCommentsAndBlanks", "# a comment\n\n   \n// another\n\t\n", [](qfl::inputpars&) {}},
    {"LastOccurrenceWins", "Nx = 64\nNy = 5\nNx = 16\n", [](qfl::inputpars& p) { p.Nx = 16; p.Ny = 5; },
     "parse_input warning: Nx is set 2 times; the last value (16) is used\n"},
    {"EveryRepeatedKeyWarnsOnce", "xyz_max = 1\nscale = 2\nxyz_max = 3 3 3\nscale = 4\nscale = 5\nfoo = 1\nfoo = 2\n",
     [](qfl::inputpars& p) { p.xyz_max = qorcuda::cuvec3f(3.0f, 3.0f, 3.0f); p.scale = 5.0f; },
     "parse_input warning: unknown key foo\n"
     "parse_input warning: xyz_max is set 2 times; the last value (3 3 3) is used\n"
     "parse_input warning: scale is set 3 times; the last value (5) is used\n"},
    {"KeysAreCaseSensitive", "nx = 8\nNX = 9\n", [](qfl::inputpars&) {},
     "parse_input warning: unknown key nx (did you mean Nx?)\nparse_input warning: unknown key NX (did you mean Nx?)\n"},
    {"BlanksAndHashComment", "   Ny   =   48   # forty-eight\n", [](qfl::inputpars& p) { p.Ny = 48; }},
    {"SlashComment", "\tNz\t=\t40 // forty\n", [](qfl::inputpars& p) { p.Nz = 40; }},
    {"CommentedOutLine", "# Nx = 8\n// Ny = 8\n", [](qfl::inputpars&) {}},
    {"IntSignsAndLeadingZeros", "Nx = +64\nNy = -0\nNz =  007 \t\nverbosity = -2147483648\nfractaliter = 2147483647\n",
     [](qfl::inputpars& p) { p.Nx = 64; p.Ny = 0; p.Nz = 7; p.verbosity = INT_MIN; p.fractaliter = INT_MAX; }},
    {"OverriddenBadValueIsNotJudged", "Nx = abc\nNx = 6\n", [](qfl::inputpars& p) { p.Nx = 6; },
     "parse_input warning: Nx is set 2 times; the last value (6) is used\n"},
    {"VectorInParentheses", "juliac = (0.1, 0.2, 0.3)\n",
     [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(0.1f, 0.2f, 0.3f); }},
    {"VectorWithBlanks", "juliac = 0.1 0.2 0.3\n", [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(0.1f, 0.2f, 0.3f); }},
    {"VectorSignsAndForms", "xyz_max = +1,+2.5e0,+3\njuliac = ( -.5 ,1e-1  2. )\n",
     [](qfl::inputpars& p) {
         // An explicit plus sign is accepted on each component, and 2.5e0 is the same number as
         // 2.5.
         p.xyz_max = qorcuda::cuvec3f(1.0f, 2.5f, 3.0f);
         // Commas and blanks may be mixed as separators inside one vector: the first gap here is a
         // comma with a blank before it, the second is two blanks. A number may also begin or end
         // with its point, as -.5 and 2. do.
         p.juliac = qorcuda::cuvec3f(-0.5f, 0.1f, 2.0f);
     }},
    {"BoxAtTheCoordinateLimit", "xyz_min = -1e9,-1e9,-1e9\nxyz_max = 1e9 1e9 1000000000\n",
     [](qfl::inputpars& p) {
         // The limit belongs to the allowed range: exactly -1e9 is still taken, while the refused
         // table has -3e38.
         p.xyz_min = qorcuda::cuvec3f(-1e9f, -1e9f, -1e9f);
         // The last component is written out as 1000000000 and must give the same float as 1e9,
         // which a float holds exactly. Floats near there are 64 apart, so the refused 1.0000001e9
         // becomes 1000000128, clearly above the limit.
         p.xyz_max = qorcuda::cuvec3f(1e9f, 1e9f, 1e9f);
     }},
    {"FractaliterZero", "fractaliter = 0\n", [](qfl::inputpars& p) { p.fractaliter = 0; }},
    {"BoolZero", "isjulia = 0\n", [](qfl::inputpars&) {}},
    {"BoolOne", "isjulia = 1\n", [](qfl::inputpars& p) { p.isjulia = true; }},
    {"BoolLastFalseWins", "isjulia = 1\nisjulia = off\n", [](qfl::inputpars&) {},
     "parse_input warning: isjulia is set 2 times; the last value (off) is used\n"},
    {"UnknownKeyWarnsOnce", "colour = blue\nNx = 3\ncolour = red\n", [](qfl::inputpars& p) { p.Nx = 3; },
     "parse_input warning: unknown key colour\n"},
    {"UnknownKeysNearAKnownOne", "exponnet = 3\nfractaliters = 5\nNxx = 1\nscal = 2\nFREEZETHRESH = 1\n",
     [](qfl::inputpars&) {},
     "parse_input warning: unknown key exponnet (did you mean exponent?)\n"
     "parse_input warning: unknown key fractaliters (did you mean fractaliter?)\n"
     "parse_input warning: unknown key Nxx (did you mean Nx?)\n"
     "parse_input warning: unknown key scal (did you mean scale?)\n"
     "parse_input warning: unknown key FREEZETHRESH (did you mean freezethresh?)\n"},
    {"ManyUnknownKeysNamedUpToTen",
     "k1 = 1\nk2 = 1\nk3 = 1\nk4 = 1\nk5 = 1\nk6 = 1\nk7 = 1\nk8 = 1\nk9 = 1\nk10 = 1\nk11 = 1\nk12 = 1\nk1 = 2\n",
     [](qfl::inputpars&) {},
     "parse_input warning: unknown key k1\nparse_input warning: unknown key k2\nparse_input warning: unknown key k3\n"
     "parse_input warning: unknown key k4\nparse_input warning: unknown key k5\nparse_input warning: unknown key k6\n"
     "parse_input warning: unknown key k7\nparse_input warning: unknown key k8\nparse_input warning: unknown key k9\n"
     "parse_input warning: unknown key k10\nparse_input warning: 2 more unknown keys\n"},
    {"ModeWithNothingToDo", "operatingmode = 0\n", [](qfl::inputpars& p) { p.operatingmode = 0; },
     "parse_input warning: operatingmode = 0 is not 1, 2 or 3: nothing to do\n"},
    {"BoxEmptyAlongAxes", "xyz_min = 0 2 0\nxyz_max = 1 1 0\n",
     [](qfl::inputpars& p) {
         // Against the maximum (1,1,0), x is fine as 0 < 1, y is reversed as 2 > 1, and z is equal
         // as 0 = 0. Equality counts as empty too, so the warning names y and z.
         p.xyz_min = qorcuda::cuvec3f(0.0f, 2.0f, 0.0f);
         // An empty box is only warned about: the call still returns 1 and both corners are stored
         // as given.
         p.xyz_max = qorcuda::cuvec3f(1.0f, 1.0f, 0.0f);
     },
     "parse_input warning: xyz_min = (0,2,0) is not below xyz_max = (1,1,0) along y, z: the box is empty there\n"},
    {"FloatForms", "exponent = .5\nthreshold = 5.\nfreezethresh = -1e-3\nscale = +2E+1\n",
     [](qfl::inputpars& p) { p.exponent = 0.5f; p.threshold = 5.0f; p.freezethresh = -1e-3f; p.scale = 20.0f; }},
    {"LastLineWithoutLineEnd", "Nx = 7\nverbosity = 3", [](qfl::inputpars& p) { p.Nx = 7; p.verbosity = 3; }},
    {"CRLFLines", "Nx = 7\r\nscale = 0.5\r\n", [](qfl::inputpars& p) { p.Nx = 7; p.scale = 0.5f; }},
    {"LoneCRLines", "Nx = 7\rscale = 0.5\rNy = 9", [](qfl::inputpars& p) { p.Nx = 7; p.scale = 0.5f; p.Ny = 9; }},
    {"MixedLineEnds", "Nx = 7\r\n\rNy = 8\n\r\nNz = 9\r", [](qfl::inputpars& p) { p.Nx = 7; p.Ny = 8; p.Nz = 9; }},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBFNx = 5\nNy = 6\n", [](qfl::inputpars& p) { p.Nx = 5; p.Ny = 6; }},
    {"ByteOrderMarkOnlyAtTheStart", "Ny = 6\n\xEF\xBB\xBFNx = 5\n", [](qfl::inputpars& p) { p.Ny = 6; },
     "parse_input warning: unknown key \xEF\xBB\xBFNx\n"},
    // FLT_MAX as printed lies above it but rounds to it; a tiny value rounds to 0.
    {"FloatsNarrowToNearest", "threshold = 0.1\nfreezethresh = 3.4028235e38\nscale = -0\nexponent = -1e-50\n",
     [](qfl::inputpars& p) { p.threshold = 0.1f; p.freezethresh = FLT_MAX; p.scale = -0.0f; p.exponent = -0.0f; }},
    {"ControlCharactersInAnUnknownKeyEscaped", "k\x1b[2Jey = 1\nt\x7f\xc2\x9b\xff\xc3\xa9 = 2\n", [](qfl::inputpars&) {},
     "parse_input warning: unknown key k\\x1b[2Jey\n"
     "parse_input warning: unknown key t\\x7f\\xc2\\x9b\\xff\xc3\xa9\n"},
};

// Holds no state of its own; it only ties the filecase parameter to the tests below.
class ParameterFile : public testing::TestWithParam<filecase> {};

// Writes the row's text to a file, parses it while both output streams are captured, and then
// compares return value, output and record. The row only describes how the result differs from a
// default record.
TEST_P(ParameterFile, GivesRecord)
{
    const filecase& c = GetParam();
    std::string path = write_temp(c.name, c.text);
    qfl::inputpars got;
    qfl::inputpars want;
    // want starts from the same defaults as got and receives only the row's changes, so a field
    // that the file does not set must still hold its default after parsing.
    c.expect(want);
    // Both captures must begin before the call under test and end before the checks. gtest allows
    // one capture per stream at a time, so each start needs its matching GetCaptured call.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int res = qfl::parse_input(path.c_str(), &got);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    // Warnings do not turn an accepted file into a refused one, so 1 is expected for rows with and
    // without them.
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "");  // accepted files read silently, unknown keys included
    EXPECT_EQ(err, c.warnings);
    expect_same_record(got, want);
}

// The lambda replaces gtest's running numbers with the row names, so one row can be picked by a
// filter. gtest rejects duplicate names and names with characters such as blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, ParameterFile, testing::ValuesIn(file_cases),
                         [](const testing::TestParamInfo<filecase>& info) { return std::string(info.param.name); });

// The expected content of the two all_keys fixtures, also used by the print test below. Each value
// differs from its default, so a key that is silently ignored shows up, and Nx, Ny and Nz differ
// from one another, so a mix-up of axes shows up too. A change here needs the same change in both
// fixture files.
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

// Two fixtures with different line ends must give one and the same record. Being stored files,
// they depend on their line ends surviving checkout and editing.
TEST(ParameterFixtures, EveryKeyWithLfAndCrlfLineEnds)
{
    for (const char* name : {"all_keys.inp", "all_keys_crlf.inp"}) {
        // The check lines are shared by both rounds of the loop, so the trace is what tells which
        // fixture failed.
        SCOPED_TRACE(name);
        qfl::inputpars got;
        // A failed ASSERT leaves the whole test, not just this round, so the second fixture is not
        // tried after the first one is refused.
        ASSERT_EQ(qfl::parse_input(fixture(name).c_str(), &got), 1);
        expect_same_record(got, all_keys_record());
    }
}

// The final setting must not be lost when the file stops right after its value. Reading verbosity
// as 5 shows that the unterminated line was processed.
TEST(ParameterFixtures, SettingOnLastLineWithoutLineEnd)
{
    qfl::inputpars got;
    ASSERT_EQ(qfl::parse_input(fixture("no_final_newline.inp").c_str(), &got), 1);
    EXPECT_EQ(got.Nx, 8);
    EXPECT_EQ(got.verbosity, 5);
}

// Ties the example in the source tree to the record's defaults. Apart from the three sizes and
// verbosity it must give default values, so editing the example or changing a default can make
// this test fail.
TEST(ParameterFixtures, ShippedBulbExample)
{
    qfl::inputpars got;
    ASSERT_EQ(qfl::parse_input((std::string(QORCU_SOURCE_DIR) + "/examples/bulb.inp").c_str(), &got), 1);
    qfl::inputpars want;
    want.Nx = want.Ny = want.Nz = 100;
    want.verbosity = 1;
    expect_same_record(got, want);
}

// One refused file together with the exact text expected on standard error. Despite the name, the
// rows cover float, vector and bool values and malformed lines as well as integers.
struct badint {
    const char* name;
    std::string text;
    // The temp path is known only at run time, so with_file fills it in. Every "@" is replaced, so
    // a row cannot use that character for anything else.
    std::string message;  // "@" stands for the file's name
};

// A vector of a million components: refused, its message quoting 80 bytes.
const std::string million_components = [] {
    std::string v;
    // Gives 1,000,001 components in 2,000,001 bytes. That is far below the 16 MB file limit, so it
    // is the vector check and not the size check that refuses it.
    for (int i = 0; i < 1000000; ++i) v += "1,";
    return v + "1";
}();

const badint bad_values[] = {
    {"Letters", "Nx = abc\n", "parse_input error: Nx = abc is not an integer (@ line 2)\n"},
    {"Fraction", "Nx = 12.7\n", "parse_input error: Nx = 12.7 is not an integer (@ line 2)\n"},
    {"TrailingLetters", "Ny = 12abc\n", "parse_input error: Ny = 12abc is not an integer (@ line 2)\n"},
    {"Hexadecimal", "Nz = 0x10\n", "parse_input error: Nz = 0x10 is not an integer (@ line 2)\n"},
    {"Exponent", "fractaliter = 1e3\n", "parse_input error: fractaliter = 1e3 is not an integer (@ line 2)\n"},
    {"Infinite", "fractaliter = inf\n", "parse_input error: fractaliter = inf is not an integer (@ line 2)\n"},
    {"SignOnly", "nblockdiv = -\n", "parse_input error: nblockdiv = - is not an integer (@ line 2)\n"},
    {"BlankAfterSign", "nblockdiv = - 5\n", "parse_input error: nblockdiv = - 5 is not an integer (@ line 2)\n"},
    {"TwoNumbers", "operatingmode = 1 2\n", "parse_input error: operatingmode = 1 2 is not an integer (@ line 2)\n"},
    {"TooLarge", "Ny = 2147483648\n", "parse_input error: Ny = 2147483648 is outside the int range (@ line 2)\n"},
    {"TooSmall", "verbosity = -2147483649\n",
     "parse_input error: verbosity = -2147483649 is outside the int range (@ line 2)\n"},
    {"ManyDigits", "Nx = 000000000000000000000000099999999999999999999\n",
     "parse_input error: Nx = 000000000000000000000000099999999999999999999 is outside the int range (@ line 2)\n"},
    {"FractaliterNegative", "fractaliter = -5\n",
     "parse_input error: fractaliter = -5 is outside the allowed range 0 to 2147483647 (@ line 2)\n"},
    {"LastValueBad", "Nz = 40\nNz = x1\n",
     "parse_input warning: Nz is set 2 times; the last value (x1) is used\n"
     "parse_input error: Nz = x1 is not an integer (@ line 3)\n"},
    {"LongValueQuotedShort", "Nx = " + std::string(5000, '7') + "x\n",
     "parse_input error: Nx = " + std::string(80, '7') + "... is not an integer (@ line 2)\n"},
    {"FloatLetters", "exponent = abc\n", "parse_input error: exponent = abc is not a number (@ line 2)\n"},
    {"FloatTrailingText", "freezethresh = 2.0x\n", "parse_input error: freezethresh = 2.0x is not a number (@ line 2)\n"},
    {"FloatNanWord", "exponent = nan\n", "parse_input error: exponent = nan is not a number (@ line 2)\n"},
    {"FloatInfWord", "threshold = inf\n", "parse_input error: threshold = inf is not a number (@ line 2)\n"},
    {"FloatHexadecimal", "threshold = 0x10\n", "parse_input error: threshold = 0x10 is not a number (@ line 2)\n"},
    {"FloatExponentWithoutDigits", "exponent = 1e\n", "parse_input error: exponent = 1e is not a number (@ line 2)\n"},
    {"FloatPointOnly", "freezethresh = .\n", "parse_input error: freezethresh = . is not a number (@ line 2)\n"},
    {"FloatTwoNumbers", "exponent = 1 2\n", "parse_input error: exponent = 1 2 is not a number (@ line 2)\n"},
    {"FloatBeyondDouble", "exponent = 1e400\n", "parse_input error: exponent = 1e400 is outside the float range (@ line 2)\n"},
    {"FloatBeyondFloat", "freezethresh = 1e39\n", "parse_input error: freezethresh = 1e39 is outside the float range (@ line 2)\n"},
    // Just above FLT_MAX plus half a last place: rounds to infinity.
    {"FloatJustBeyondFloat", "threshold = -3.40282357e38\n",
     "parse_input error: threshold = -3.40282357e38 is outside the float range (@ line 2)\n"},
    {"VectorLetters", "xyz_min = a,b,c\n", "parse_input error: xyz_min = a,b,c is not a vector of three numbers (@ line 2)\n"},
    {"VectorLetterInside", "xyz_min = 1,x,3\n",
     "parse_input error: xyz_min = 1,x,3 is not a vector of three numbers (@ line 2)\n"},
    {"VectorHexadecimal", "xyz_min = 0x10,0,0\n",
     "parse_input error: xyz_min = 0x10,0,0 is not a vector of three numbers (@ line 2)\n"},
    {"VectorDoubleSign", "xyz_min = --1,0,0\n",
     "parse_input error: xyz_min = --1,0,0 is not a vector of three numbers (@ line 2)\n"},
    {"VectorNanWord", "juliac = (nan, 0, 0)\n",
     "parse_input error: juliac = (nan, 0, 0) is not a vector of three numbers (@ line 2)\n"},
    {"VectorOneComponent", "xyz_min = -2\n", "parse_input error: xyz_min = -2 is not a vector of three numbers (@ line 2)\n"},
    {"VectorTwoComponents", "juliac = 1 2\n", "parse_input error: juliac = 1 2 is not a vector of three numbers (@ line 2)\n"},
    {"VectorFourComponents", "xyz_max = +1,+2,+3,+4\n",
     "parse_input error: xyz_max = +1,+2,+3,+4 is not a vector of three numbers (@ line 2)\n"},
    {"VectorMillionComponents", "juliac = " + million_components + "\n",
     "parse_input error: juliac = " + million_components.substr(0, 80) +
         "... is not a vector of three numbers (@ line 2)\n"},
    {"VectorEmptyComponent", "juliac = 1,,2,3\n",
     "parse_input error: juliac = 1,,2,3 is not a vector of three numbers (@ line 2)\n"},
    {"VectorTrailingComma", "juliac = 1,2,3,\n",
     "parse_input error: juliac = 1,2,3, is not a vector of three numbers (@ line 2)\n"},
    {"VectorUnclosed", "juliac = (1,2,3\n",
     "parse_input error: juliac = (1,2,3 is not a vector of three numbers (@ line 2)\n"},
    {"VectorOtherBrackets", "juliac = [7;8;9]\n",
     "parse_input error: juliac = [7;8;9] is not a vector of three numbers (@ line 2)\n"},
    {"VectorCutByComment", "xyz_max = (1, 2 # 3)\n",
     "parse_input error: xyz_max = (1, 2 is not a vector of three numbers (@ line 2)\n"},
    {"VectorSecondEquals", "juliac = 1 = 2 = 3\n",
     "parse_input error: juliac = 1 = 2 = 3 is not a vector of three numbers (@ line 2)\n"},
    {"VectorComponentBeyondFloat", "juliac = 1e39,0,0\n",
     "parse_input error: juliac = 1e39,0,0 has a component outside the float range (@ line 2)\n"},
    {"BoxBeyondTheCoordinateLimit", "xyz_min = -3e38,-3e38,-3e38\n",
     "parse_input error: xyz_min = -3e38,-3e38,-3e38 has a component outside the allowed range -1e+09 to 1e+09 (@ line "
     "2)\n"},
    {"BoxJustBeyondTheCoordinateLimit", "xyz_max = 1 1 1.0000001e9\n",
     "parse_input error: xyz_max = 1 1 1.0000001e9 has a component outside the allowed range -1e+09 to 1e+09 (@ line "
     "2)\n"},
    {"BoolWord", "isjulia = maybe\n",
     "parse_input error: isjulia = maybe is not one of 0, 1, true, false, yes, no, on, off (@ line 2)\n"},
    {"BoolOtherNumber", "isjulia = 2\n",
     "parse_input error: isjulia = 2 is not one of 0, 1, true, false, yes, no, on, off (@ line 2)\n"},
    {"BoolZeroAsFloat", "isjulia = 0.0\n",
     "parse_input error: isjulia = 0.0 is not one of 0, 1, true, false, yes, no, on, off (@ line 2)\n"},
    {"EngineName", "engine = fast\n", "parse_input error: engine = fast is not one of cpu, gpu, gpu-percell (@ line 2)\n"},
    // Lines that are no settings.
    {"NoEquals", "Nx 8\n", "parse_input error: Nx 8 is not a KEY = VALUE setting (@ line 2)\n"},
    {"ColonForEquals", "Ny: 8\n", "parse_input error: Ny: 8 is not a KEY = VALUE setting (@ line 2)\n"},
    {"NothingAfterEquals", "Nx =\n", "parse_input error: Nx = is not a KEY = VALUE setting (@ line 2)\n"},
    {"BlanksAfterEquals", "nthreads =  \t\n", "parse_input error: nthreads = is not a KEY = VALUE setting (@ line 2)\n"},
    {"CommentAfterEquals", "threshold = # two\n",
     "parse_input error: threshold = is not a KEY = VALUE setting (@ line 2)\n"},
    {"NoKey", "  = 5\n", "parse_input error: = 5 is not a KEY = VALUE setting (@ line 2)\n"},
    {"LineNumbersCountEveryLineEnd", "\r\n# c\r\rNx\n",
     "parse_input error: Nx is not a KEY = VALUE setting (@ line 5)\n"},
    // What reaches the terminal: control characters as escapes.
    {"ControlCharactersInAValueEscaped", "Nx = 1\x1b]0;title\x07\n",
     "parse_input error: Nx = 1\\x1b]0;title\\x07 is not an integer (@ line 2)\n"},
    {"TabInsideAValueEscaped", "exponent = 1\t2\n", "parse_input error: exponent = 1\\t2 is not a number (@ line 2)\n"},
    {"ControlCharactersInALineEscaped", "\x1b[2J\x1b[H\n",
     "parse_input error: \\x1b[2J\\x1b[H is not a KEY = VALUE setting (@ line 2)\n"},
    {"CutAtACharacterBoundary", "Nx = " + std::string(79, '7') + "\xc3\xa9" + "x\n",
     "parse_input error: Nx = " + std::string(79, '7') + "... is not an integer (@ line 2)\n"},
};

// A separate overload is needed for each parameter type; this one keeps long texts, such as the
// two-megabyte vector, out of the test log.
void PrintTo(const badint& c, std::ostream* os) { *os << c.name; }

// Takes the message by value because it edits its own copy; the table row stays unchanged.
std::string with_file(std::string message, const std::string& path)
{
    // The search goes on behind the inserted path. Were it to start at the same place, a path that
    // itself contains "@" would be found again and the loop would not end.
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + path.size()))
        message.replace(at, 1, path);
    return message;
}

// Like ParameterFile, only a carrier for the row type.
class InvalidValue : public testing::TestWithParam<badint> {};

// The counterpart of GivesRecord for refused files: the result must be -1 and the message must
// match to the byte, while standard output stays empty.
TEST_P(InvalidValue, RefusedWithOneLine)
{
    const badint& c = GetParam();
    std::string path = write_temp(std::string("bad") + c.name, "scale = 4\n" + c.text);
    qfl::inputpars got;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int res = qfl::parse_input(path.c_str(), &got);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    std::remove(path.c_str());
    EXPECT_EQ(res, -1);
    EXPECT_EQ(err, with_file(c.message, path));
    EXPECT_EQ(out, "");
    // The refused value writes nothing; valid settings are still read.
    qfl::inputpars want;
    // The record is not reset on a refusal, so a caller has to look at the return value before
    // using it. In LastValueBad the expected Nz is the default and not 40: an earlier good value
    // is not fallen back to when the last one is bad.
    want.scale = 4.0f;
    expect_same_record(got, want);
}

// The prefix Cases can be used again because gtest builds the full name from the prefix and the
// suite name.
INSTANTIATE_TEST_SUITE_P(Cases, InvalidValue, testing::ValuesIn(bad_values),
                         [](const testing::TestParamInfo<badint>& info) { return std::string(info.param.name); });

// All refusals of a file at once, the lines that are no settings first (they
// are found while the file is read), then the values in lookup order.
TEST(InvalidValues, EveryRefusalIsReported)
{
    // The malformed line is the second one, yet its message is expected first. The valid isjulia
    // line adds no message, which shows that only the faulty settings are reported.
    std::string path = write_temp("badall", "Nx = a\nNy 2\nNz = b\nisjulia = no\n");
    qfl::inputpars got;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qfl::parse_input(path.c_str(), &got), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              with_file("parse_input error: Ny 2 is not a KEY = VALUE setting (@ line 2)\n"
                        "parse_input error: Nx = a is not an integer (@ line 1)\n"
                        "parse_input error: Nz = b is not an integer (@ line 3)\n",
                        path));
    std::remove(path.c_str());
}

// A file of many lines that are no settings gives ten named lines and a count.
TEST(InvalidValues, ManyLinesThatAreNoSettingsNamedUpToTen)
{
    std::string text, want;
    // Thirteen lines are three more than the number that is named, so the closing count must be 3.
    for (int i = 1; i <= 13; ++i) text += "line" + std::to_string(i) + "\n";
    const std::string path = write_temp("badlines", text);
    for (int i = 1; i <= 10; ++i)
        want += "parse_input error: line" + std::to_string(i) + " is not a KEY = VALUE setting (" + path + " line " +
                std::to_string(i) + ")\n";
    want += "parse_input error: 3 more lines are not KEY = VALUE settings\n";
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and the braced list could not be looped over. Running both readers
    // against one expected text keeps their messages and their limit of ten the same.
    for (auto load : {+[](const char* f) { qfl::inputpars p; return qfl::parse_input(f, &p); },
                      +[](const char* f) { qfl::stringpars_t l; return qfl::load_inputfile(f, &l); }}) {
        // Capturing starts anew in each round, so the second reader's output is compared alone and
        // not appended to the first's.
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(path.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    }
    std::remove(path.c_str());
}

// A plain TEST may share the name ParameterFile with the parameterised suite, since the latter
// runs as Cases/ParameterFile and gtest sees two separate suites.
TEST(ParameterFile, IsjuliaTakesTheseWordsInAnyCase)
{
    const struct {
        const char* text;
        bool value;
    } words[] = {{"0", false},   {"1", true},   {"false", false}, {"TRUE", true},
                 {"No", false},  {"yEs", true}, {"off", false},   {"ON", true}};
    for (const auto& w : words) {
        // Each word is read into a record that starts as false and into one that starts as true.
        // With one start only, a reader that recognised the word but never stored it would pass
        // half of the words.
        for (bool before : {false, true}) {
            const std::string path = write_temp("bool", std::string("isjulia = ") + w.text + "\n");
            qfl::inputpars got;
            got.isjulia = before;
            testing::internal::CaptureStderr();
            EXPECT_EQ(qfl::parse_input(path.c_str(), &got), 1) << w.text;
            // An accepted word must not cause a warning either, whatever its case.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            std::remove(path.c_str());
            EXPECT_EQ(got.isjulia, w.value) << w.text;
        }
    }
}

// Each setting becomes a pair of key and value, split at the first equals sign, so "d = x = y //
// z" gives d and "x = y" once the comment and the blanks around the parts are gone. Comment lines
// and empty lines leave no entry.
TEST(LoadInputfile, TokenListHoldsStrippedPairsInFileOrder)
{
    std::string path = write_temp("tokens", "  a = 1 \n# skip\n\n   // note\nd = x = y // z\n\tc\t=\t \t2\n");
    qfl::stringpars_t list;
    // Three old entries are as many as the file will yield, so the final count alone would not
    // show leftovers. The stale token does: if it were kept, entry 0 would no longer hold just the
    // pair a and 1.
    list.resize(3);  // old contents are discarded
    list[0].push_back("stale");
    ASSERT_EQ(qfl::load_inputfile(path.c_str(), &list), 1);
    std::remove(path.c_str());
    std::vector<std::string> got;
    for (long i = 0; i < list.size(); ++i) {
        // This has to be an ASSERT, because the next line reads both elements and would go out of
        // range on a shorter entry.
        ASSERT_EQ(list[i].size(), 2);
        got.push_back(std::string(list[i][0].cstring) + "|" + list[i][1].cstring);
    }
    // The outer parentheses keep the preprocessor from taking the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ(got, (std::vector<std::string>{"a|1", "d|x = y", "c|2"}));
}

// The token list takes settings only: a line that is none refuses the file
// with a message naming it, and the list is left empty.
TEST(LoadInputfile, LinesThatAreNoSettingsAreRefused)
{
    // The first line is a valid setting, so the empty list checked at the end shows that good
    // pairs are dropped as well. The messages quote the lines as written, "b=" without added
    // blanks.
    std::string path = write_temp("tokensbad", "a = 1\nb=\nnoequals\n=v\n");
    qfl::stringpars_t list;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qfl::load_inputfile(path.c_str(), &list), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              with_file("parse_input error: b= is not a KEY = VALUE setting (@ line 2)\n"
                        "parse_input error: noequals is not a KEY = VALUE setting (@ line 3)\n"
                        "parse_input error: =v is not a KEY = VALUE setting (@ line 4)\n",
                        path));
    // This differs from parse_input, which keeps the valid settings of a refused file in the
    // record.
    EXPECT_EQ(list.size(), 0);
    std::remove(path.c_str());
}

// The only message expected is the one about the list, so the named file does not need to exist.
TEST(LoadInputfile, NullList)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(qfl::load_inputfile("whatever.inp", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "parse_input error: stringpars is NULL\n");
}

// Files that are not parameter files are refused with one line, and the
// record keeps its defaults.
TEST(LoadInputfile, UnreadableFilesAreRefused)
{
    // The directory itself is used as a path below. It can be opened for reading on Linux, but
    // reading from it fails, so the error comes from the read step and carries the system's text.
    const std::string dir = testing::TempDir();
    // The explicit length carries the string past the NUL byte. Built from the literal alone, it
    // would end there and the file would be ordinary text.
    const std::string nul = write_temp("nul", std::string("Nx = 8\nNy = 4\0\nNz = 2\n", 19));
    // One byte over the limit, 16,777,217 in all. The content is a single comment, so nothing but
    // the size can cause the refusal.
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
    // /dev/zero has no end, so that row also shows that the reader stops on its own and does not
    // wait for the end of the file.
    for (const auto& c : cases) {
        qfl::inputpars got;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qfl::parse_input(c.path.c_str(), &got), -1) << c.path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // Comparing with a fresh record shows that no setting was stored, not even Nx = 8, which
        // stands before the NUL byte in one of the files.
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
    // The last 8 bytes are held back for the 7-byte Nx line. With 10 bytes a line the loop stops
    // after 1,677,720 lines, at 16,777,200 bytes.
    for (; text.size() + line.size() <= static_cast<size_t>(limit) - 8; ++lines) text += line;
    text += "Nx = 3\n";
    // The Nx line brings the size to 16,777,207, so nine "#" characters fill it up to the limit.
    // They form a comment and therefore add no entry to the list.
    text.append(limit - text.size(), '#');
    ASSERT_EQ(text.size(), static_cast<size_t>(limit));
    const std::string path = write_temp("limit", text);
    qfl::stringpars_t list;
    ASSERT_EQ(qfl::load_inputfile(path.c_str(), &list), 1);
    std::remove(path.c_str());
    // The token list is used here because it keeps every repeated line, while a record would show
    // only the last value. The count must be 1,677,721, and it is asserted first because the next
    // lines index the last entry.
    ASSERT_EQ(list.size(), lines + 1);
    EXPECT_EQ(std::string(list[list.size() - 1][0].cstring), "Nx");
    EXPECT_EQ(std::string(list[list.size() - 1][1].cstring), "3");
}

// This function is more lenient than the vector check in parse_input: a missing component becomes
// 0, a fourth number is ignored, and brackets and semicolons pass as separators. parse_input
// refuses "4 5" style values, four components and "[7;8;9]", so the two must not be taken as
// interchangeable.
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
        // The text is streamed because all rows share this one check and the failure would
        // otherwise not say which one broke.
        EXPECT_TRUE(same_vec(qfl::parse_as_cuvec3f(c.text), c.v)) << c.text;
    }
}

// The first half fixes the whole output for a default record, so it fails when a default changes
// as well as when the layout does. The second half checks selected lines with other values.
TEST(InputparsPrint, ExactFormat)
{
    qfl::inputpars p;
    testing::internal::CaptureStdout();
    p.print();
    // The blank after the operatingmode value is part of the expected output, and no other line
    // has one.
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
              "\t scale = 1.000\n");

    qfl::inputpars q = all_keys_record();
    // Chosen to show the rounding of vector components to three significant digits: 0.00012345
    // prints as 0.000123, and 123456 needs exponent form and prints as 1.23e+05. The whole number
    // -1 gets no decimals.
    q.juliac = qorcuda::cuvec3f(0.00012345f, 123456.0f, -1.0f);
    q.xyz_max = qorcuda::cuvec3f(2.5f, 1.5f, 0.5f);
    testing::internal::CaptureStdout();
    q.print();
    std::string out = testing::internal::GetCapturedStdout();
    // Neighbouring lines are searched for as one string, so their order is checked along with
    // their values.
    EXPECT_NE(out.find("\t operatingmode = 3 \n\t verbosity = 2\n"), std::string::npos);
    EXPECT_NE(out.find("\t xyz_min = (-2.5,-1.5,-0.5)\n"), std::string::npos);
    EXPECT_NE(out.find("\t isjulia = 1\n"), std::string::npos);
    EXPECT_NE(out.find("\t juliac = (0.000123,1.23e+05,-1)\n"), std::string::npos);
    EXPECT_NE(out.find("\t exponent = 3.000\n\t fractaliter = 9\n\t threshold = 1.500\n"), std::string::npos);
    // Scalar floats use three fixed decimals instead, so 0.25 appears as 0.250 and 20 as 20.000.
    EXPECT_NE(out.find("\t freezethresh = 20.000\n\t scale = 0.250\n"), std::string::npos);
}

} // namespace

namespace {

// Overrides given after the file: read as lines of it, checked the same way,
// winning without a repeated-key warning.
struct overridecase {
    // Also becomes part of the temp file name, with a prefix that keeps it apart from the files of
    // the other tables.
    const char* name;
    const char* file;  // null: no parameter file
    // Applied in the given order, so with "Nx=5" and then "Nx=7" the result is 7.
    std::vector<std::string> sets;
    int result;
    std::function<void(qfl::inputpars&)> expect;  // applied to the defaults, when result is 1
    // Messages about an override carry no file or line, so "@" appears only where a line of the
    // file is at fault.
    std::string err;
};

// The unnamed namespace is reopened here, not a new one, so lookup works as for the other row
// types and the helpers above stay usable.
void PrintTo(const overridecase& c, std::ostream* os) { *os << c.name; }

// An override replaces a value but not a malformed line: "Nx = 8x" is mended by Nx=8, while "Nx 8"
// still refuses the file. In RepeatedInTheFileStillWarns the count 2 covers the file's lines only,
// but the value named is the override's 3. In ValuesTakenStrictly the messages come in lookup
// order, xyz_min, exponent, fractaliter, not in the order given. Malformed overrides are reported
// before bad values.
const overridecase override_cases[] = {
    {"WinsOverTheFileSilently", "Nx = 4\nNy = 5\n", {"Nx=6"}, 1, [](qfl::inputpars& p) { p.Nx = 6; p.Ny = 5; }, ""},
    {"NoFileDefaultsApply", nullptr, {"operatingmode=2", " Ny = 5 "}, 1,
     [](qfl::inputpars& p) { p.operatingmode = 2; p.Ny = 5; }, ""},
    {"NoFileNoOverrides", nullptr, {}, 1, [](qfl::inputpars&) {}, ""},
    {"LaterOverrideWins", "", {"Nx=5", "Nx=7"}, 1, [](qfl::inputpars& p) { p.Nx = 7; }, ""},
    {"RepeatedInTheFileStillWarns", "Nx = 1\nNx = 2\n", {"Nx=3"}, 1, [](qfl::inputpars& p) { p.Nx = 3; },
     "parse_input warning: Nx is set 2 times; the last value (3) is used\n"},
    {"CommentCut", "", {"juliac = 1 2 3 # the constant"}, 1,
     [](qfl::inputpars& p) { p.juliac = qorcuda::cuvec3f(1.0f, 2.0f, 3.0f); }, ""},
    {"ValueKeepsItsEquals", "", {"juliac=1=2=3"}, -1, nullptr,
     "parse_input error: juliac = 1=2=3 is not a vector of three numbers\n"},
    {"UnknownKeyWarns", "", {"nz=3"}, 1, [](qfl::inputpars&) {},
     "parse_input warning: unknown key nz (did you mean Nz?)\n"},
    {"ValueRefused", "Nx = 4\n", {"Nx=abc", "scale=x"}, -1, nullptr,
     "parse_input error: Nx = abc is not an integer\nparse_input error: scale = x is not a number\n"},
    {"NotASetting", "", {"Nx", "=3", "Nx=", "# Nx=3"}, -1, nullptr,
     "parse_input error: --set Nx is not one KEY=VALUE setting\n"
     "parse_input error: --set =3 is not one KEY=VALUE setting\n"
     "parse_input error: --set Nx= is not one KEY=VALUE setting\n"
     "parse_input error: --set # Nx=3 is not one KEY=VALUE setting\n"},
    {"TwoLinesInOne", "", {"Nx=3\rNy=4"}, -1, nullptr,
     "parse_input error: --set Nx=3\\rNy=4 is not one KEY=VALUE setting\n"},
    {"OverrideCannotMendABadLine", "Nx 8\n", {"Nx=8"}, -1, nullptr,
     "parse_input error: Nx 8 is not a KEY = VALUE setting (@ line 1)\n"},
    {"OverrideWinsOverABadValue", "Nx = 8x\n", {"Nx=8"}, 1, [](qfl::inputpars& p) { p.Nx = 8; }, ""},
    {"ControlCharactersEscaped", "", {"Nx=\x1b[2J", "\x1b[H"}, -1, nullptr,
     "parse_input error: --set \\x1b[H is not one KEY=VALUE setting\n"
     "parse_input error: Nx = \\x1b[2J is not an integer\n"},
    {"ValuesTakenStrictly", "", {"isjulia=false", "fractaliter=-1", "xyz_min=1,2", "exponent=1e39"}, -1, nullptr,
     "parse_input error: xyz_min = 1,2 is not a vector of three numbers\n"
     "parse_input error: exponent = 1e39 is outside the float range\n"
     "parse_input error: fractaliter = -1 is outside the allowed range 0 to 2147483647\n"},
};

class Overrides : public testing::TestWithParam<overridecase> {};

TEST_P(Overrides, GiveRecord)
{
    const overridecase& c = GetParam();
    std::string path;
    // An empty string still creates an empty file, while null creates none. The two are different
    // inputs to parse_settings.
    if (c.file != nullptr) path = write_temp(std::string("ovr") + c.name, c.file);
    qfl::inputpars got;
    testing::internal::CaptureStderr();
    // A missing file is passed as a null pointer. Passing path.c_str() would hand over an empty
    // name instead.
    const int res = qfl::parse_settings(c.file != nullptr ? path.c_str() : nullptr, c.sets, &got);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.file != nullptr) std::remove(path.c_str());
    EXPECT_EQ(res, c.result);
    // Without a file the path is empty, which does no harm because the messages of those rows hold
    // no "@".
    EXPECT_EQ(err, with_file(c.err, path));
    // Refused rows have a null expect, and calling an empty std::function throws. Their record is
    // therefore not compared; only the result and the messages are.
    if (c.result == 1) {
        qfl::inputpars want;
        c.expect(want);
        expect_same_record(got, want);
    }
}

// Gives the rows their names in the same way as the other tables, so the same naming rules apply
// to override_cases.
INSTANTIATE_TEST_SUITE_P(Cases, Overrides, testing::ValuesIn(override_cases),
                         [](const testing::TestParamInfo<overridecase>& info) { return std::string(info.param.name); });

} // namespace
