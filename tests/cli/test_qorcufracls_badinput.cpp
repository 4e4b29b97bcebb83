// Parameter files the program must not take for settings, run as a user
// runs it: each case names the files of the working directory, the command
// line, the exit status and the exact lines on standard output (after the
// banner) and on standard error. Whatever the outcome, no file of the
// directory changes: not the parameter file, not an existing output.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

// One row of the table. The fields are filled by position, so reordering them means reordering
// each row. The test writes files, runs setup, starts the program with args, then compares status,
// out and err.
struct badinput {
    // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // std::string carries its length, so contents may include NUL bytes. Files listed here are
    // compared with these bytes after the run; files that setup creates are not.
    std::vector<std::pair<std::string, std::string> > files;  // name, bytes
    // Runs in the test's directory after files are written, so it can link to them. A non-zero
    // exit status fails the test before the program starts.
    std::string setup;                                         // shell commands run first, or ""
    // Pasted into a shell command line, so quotes and $(...) are expanded there. Rows use this to
    // pass a newline or a control character inside one argument.
    std::string args;
    int status;
    std::string out;  // standard output after the banner
    // Compared as a whole, so the order of the messages counts as well as their text.
    std::string err;  // standard error
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw contents of the struct.
void PrintTo(const badinput& c, std::ostream* os) { *os << c.name; }

// Bytes of a fixed pseudo-random sequence: the same "binary file" every run.
std::string noise(size_t n)
{
    std::string s(n, '\0');
    // A fixed seed makes each run produce the same bytes. RandomBytesAreNotText expects the NUL
    // message, so the first 4096 bytes must contain a zero; check that again after changing the
    // seed, the constants or the length.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step, where unsigned overflow supplies the reduction modulo 2^64.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

const std::string tiny_grid = "Nx = 2\nNy = 2\nNz = 2\n";

const badinput cases[] = {
    {"MissingFileIsOneLine", {}, "", "missing.inp out.stl", 1, "",
     "parse_input error: could not open missing.inp for reading.\n"},
    {"DirectoryIsAReadError", {}, "mkdir d", "d out.stl", 1, "", "parse_input error: could not read d: Is a directory\n"},
    {"DevZeroIsNotText", {}, "", "/dev/zero out.stl", 1, "",
     "parse_input error: /dev/zero is not a text file (it holds a NUL byte)\n"},
    {"NulByteIsNotText", {{"p.inp", std::string("operatingmode = 2\nNx = 4\0\nNy = 4\n", 33)}}, "", "p.inp out.stl", 1, "",
     "parse_input error: p.inp is not a text file (it holds a NUL byte)\n"},
    {"RandomBytesAreNotText", {{"p.inp", noise(4096)}}, "", "p.inp out.stl", 1, "",
     "parse_input error: p.inp is not a text file (it holds a NUL byte)\n"},
    {"OverSizeLimit", {}, "head -c 16777217 /dev/zero | tr '\\000' '#' > p.inp", "p.inp out.stl", 1, "",
     "parse_input error: p.inp is larger than 16 MB, too large for a parameter file\n"},
    {"TenMegabytesOfSettingsAreRead", {}, "yes 'scale = 1' | head -c 10000000 > p.inp && echo 'operatingmode = 7' >> p.inp",
     "p.inp out.stl", 0, "",
     "parse_input warning: scale is set 1000000 times; the last value (1) is used\n"
     "parse_input warning: operatingmode = 7 is not 1, 2 or 3: nothing to do\n"},
    {"IntegersAreStrict", {{"p.inp", "Nx = 12.7\nNy = 12abc\nNz = 0x10\nfractaliter = 1e3\n"}}, "", "p.inp out.stl", 1, "",
     "parse_input error: Nx = 12.7 is not an integer (p.inp line 1)\n"
     "parse_input error: Ny = 12abc is not an integer (p.inp line 2)\n"
     "parse_input error: Nz = 0x10 is not an integer (p.inp line 3)\n"
     "parse_input error: fractaliter = 1e3 is not an integer (p.inp line 4)\n"},
    {"FloatsAreNumbers", {{"p.inp", "exponent = abc\nthreshold = 2.0x\nscale = nan\nfreezethresh = 1e\n"}}, "",
     "p.inp out.stl", 1, "",
     "parse_input error: exponent = abc is not a number (p.inp line 1)\n"
     "parse_input error: threshold = 2.0x is not a number (p.inp line 2)\n"
     "parse_input error: freezethresh = 1e is not a number (p.inp line 4)\n"
     "parse_input error: scale = nan is not a number (p.inp line 3)\n"},
    {"ByteOrderMarkHidesNoKey", {{"p.inp", "\xEF\xBB\xBFNx = abc\n"}}, "", "p.inp out.stl", 1, "",
     "parse_input error: Nx = abc is not an integer (p.inp line 1)\n"},
    {"LoneCarriageReturnsEndLines", {{"p.inp", "operatingmode = 7\rNx = abc\r"}}, "", "p.inp out.stl", 1, "",
     "parse_input error: Nx = abc is not an integer (p.inp line 2)\n"},
    {"OnlyTheValueInForceIsChecked", {{"p.inp", "Nx = abc\nNx = 6\noperatingmode = 7\n"}}, "", "p.inp out.stl", 0, "",
     "parse_input warning: Nx is set 2 times; the last value (6) is used\n"
     "parse_input warning: operatingmode = 7 is not 1, 2 or 3: nothing to do\n"},
    {"OutputIsTheParameterFile", {{"p.inp", tiny_grid}}, "", "p.inp p.inp", 1, "",
     "inputmain error: the output file p.inp is the parameter file p.inp\n"},
    {"OutputIsTheParameterFileByAnotherName", {{"p.inp", tiny_grid}}, "", "p.inp ./p.inp", 1, "",
     "inputmain error: the output file ./p.inp is the parameter file p.inp\n"},
    {"OutputOptionIsTheParameterFile", {{"p.inp", tiny_grid}}, "", "-o p.inp p.inp", 1, "",
     "inputmain error: the output file p.inp is the parameter file p.inp\n"},
    {"OutputLinksToTheParameterFile", {{"p.inp", tiny_grid}}, "ln -s p.inp link.stl", "p.inp link.stl", 1, "",
     "inputmain error: the output file link.stl is the parameter file p.inp\n"},
    {"OutputIsAHardLinkToTheParameterFile", {{"p.inp", tiny_grid}}, "ln p.inp same.stl", "p.inp same.stl", 1, "",
     "inputmain error: the output file same.stl is the parameter file p.inp\n"},
    {"OutputDirectoryMissing", {{"p.inp", tiny_grid}}, "", "p.inp no/out.stl", 1, "",
     "inputmain error: could not write no/out.stl: No such file or directory\n"},
    {"OutputIsADirectory", {{"p.inp", tiny_grid}}, "mkdir d", "p.inp d", 1, "",
     "inputmain error: could not write d: Is a directory\n"},
    {"SetRefusedLikeTheFile", {{"p.inp", tiny_grid}}, "", "p.inp -s Nx=1.5 --set exponent=abc", 1, "",
     "parse_input error: Nx = 1.5 is not an integer\n"
     "parse_input error: exponent = abc is not a number\n"},
    {"SetThatIsNoSetting", {{"p.inp", tiny_grid}}, "", "p.inp -s Nx -s '# Ny=3' -s Nz=", 1, "",
     "parse_input error: --set Nx is not one KEY=VALUE setting\n"
     "parse_input error: --set # Ny=3 is not one KEY=VALUE setting\n"
     "parse_input error: --set Nz= is not one KEY=VALUE setting\n"},
    {"SetOfTwoLines", {{"p.inp", tiny_grid}}, "", "p.inp -s \"$(printf 'Nx=3\\nNy=4')\"", 1, "",
     "parse_input error: --set Nx=3\\nNy=4 is not one KEY=VALUE setting\n"},
    {"FloatsBeyondTheFloatRange", {{"p.inp", tiny_grid + "exponent = 1e400\nscale = 1e39\n"}}, "", "p.inp out.stl", 1, "",
     "parse_input error: exponent = 1e400 is outside the float range (p.inp line 4)\n"
     "parse_input error: scale = 1e39 is outside the float range (p.inp line 5)\n"},
    {"BoxBeyondTheCoordinateLimit", {{"p.inp", tiny_grid + "xyz_min = -3e38,-3e38,-3e38\nxyz_max = 3e38,3e38,3e38\n"}}, "",
     "p.inp out.stl", 1, "",
     "parse_input error: xyz_min = -3e38,-3e38,-3e38 has a component outside the allowed range -1e+09 to 1e+09 "
     "(p.inp line 4)\n"
     "parse_input error: xyz_max = 3e38,3e38,3e38 has a component outside the allowed range -1e+09 to 1e+09 "
     "(p.inp line 5)\n"},
    {"VectorsAreThreeNumbers", {{"p.inp", "xyz_min = a,b,c\nxyz_max = 1,x,3\njuliac = 0x10,0,0\n"}}, "",
     "p.inp out.stl -s 'juliac=--1,0,0'", 1, "",
     "parse_input error: xyz_min = a,b,c is not a vector of three numbers (p.inp line 1)\n"
     "parse_input error: xyz_max = 1,x,3 is not a vector of three numbers (p.inp line 2)\n"
     "parse_input error: juliac = --1,0,0 is not a vector of three numbers\n"},
    {"MillionComponentsRefused", {}, "{ printf 'juliac = '; yes 1, | head -n 1000000 | tr -d '\\n'; echo 1; } > p.inp",
     "p.inp out.stl", 1, "",
     "parse_input error: juliac = 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,... "
     "is not a vector of three numbers (p.inp line 1)\n"},
    {"IsjuliaWordsOnly", {{"p.inp", tiny_grid}}, "", "p.inp out.stl -s isjulia=maybe", 1, "",
     "parse_input error: isjulia = maybe is not one of 0, 1, true, false, yes, no, on, off\n"},
    {"FractaliterNotNegative", {{"p.inp", "fractaliter = -5\n"}}, "", "p.inp out.stl", 1, "",
     "parse_input error: fractaliter = -5 is outside the allowed range 0 to 2147483647 (p.inp line 1)\n"},
    {"LinesThatAreNoSettings", {{"p.inp", "operatingmode = 2\nNx 8\nNy: 8\n\nNz =\n"}}, "", "p.inp", 1, "",
     "parse_input error: Nx 8 is not a KEY = VALUE setting (p.inp line 2)\n"
     "parse_input error: Ny: 8 is not a KEY = VALUE setting (p.inp line 3)\n"
     "parse_input error: Nz = is not a KEY = VALUE setting (p.inp line 5)\n"},
    {"ControlCharactersEscaped", {{"p.inp", "Nx = 2\x1b[2J\nco\x1b]0;x\x07lour = 1\n\x1b[31m\n"}}, "",
     "p.inp out.stl -s \"$(printf 'Ny=\\t\\233')\"", 1, "",
     "parse_input warning: unknown key co\\x1b]0;x\\x07lour\n"
     "parse_input error: \\x1b[31m is not a KEY = VALUE setting (p.inp line 3)\n"
     "parse_input error: Nx = 2\\x1b[2J is not an integer (p.inp line 1)\n"
     "parse_input error: Ny = \\x9b is not an integer\n"},
};

// WithParamInterface adds only the parameter, since cli_fixture already derives from
// testing::Test. Names of parameterised tests contain slashes, so dir becomes a nested path, which
// the mkdir -p in SetUp can create.
class BadInput : public cli_fixture, public testing::WithParamInterface<badinput> {};

TEST_P(BadInput, RefusedOrWarnedWithOneLineAndNothingChanges)
{
    const badinput& c = GetParam();
    for (const auto& f : c.files) write(f.first, f.second);
    write("out.stl", "keep me\n");
    if (!c.setup.empty()) {
        // ASSERT stops here, because running without the link or directory that a row needs would
        // test something else.
        ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.setup).c_str()), 0) << c.setup;
    }

    // A crash cannot pass for a refusal: a signal yields -1 or a shell status above 128, while the
    // rows expect 0 or 1.
    runresult r = run_program(QORCU_FRACLS_EXE, c.args);
    EXPECT_EQ(r.status, c.status);
    // The banner is expected even when the input is refused; no row passes an option that silences
    // it.
    EXPECT_EQ(r.out, "QOR Cuda Fractal Levelset Tests.\n" + c.out);
    EXPECT_EQ(r.err, c.err);
    // EXPECT_TRUE on a comparison, unlike EXPECT_EQ, keeps kilobytes of binary data out of a
    // failure report.
    for (const auto& f : c.files) EXPECT_TRUE(read_file(dir + "/" + f.first) == f.second) << f.first << " changed";
    EXPECT_EQ(read_file(dir + "/out.stl"), "keep me\n");
    // file_size gives -1 when the path does not exist. Some rows name no output file, so this
    // checks that nothing appeared under output.stl either.
    EXPECT_EQ(file_size(dir + "/output.stl"), -1);
}

// The generator turns each row's name into the test's suffix, so a single case can be selected
// with a filter instead of by its index.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<badinput>& info) { return std::string(info.param.name); });

// The largest box a file may give: cells of 1e9 a side, a sphere of radius
// 5e8 in the middle. Every number written is finite: vertices, normals and
// the area (which overflows float once the cells are a few times larger).
class BoxLimit : public cli_fixture {};

TEST_F(BoxLimit, LargestBoxGivesAFiniteMeshAndArea)
{
    // Both corners sit exactly on the limit of 1e9 that BoxBeyondTheCoordinateLimit exceeds, so
    // they must be accepted. Two cells across 2e9 give the cell side of 1e9.
    write("p.inp",
          "xyz_min = -1e9,-1e9,-1e9\nxyz_max = 1e9,1e9,1e9\nNx = 2\nNy = 2\nNz = 2\nfractaliter = 0\nthreshold = 5e8\n");
    runresult r = run_program(QORCU_FRACLS_EXE, "p.inp out.stl -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stl = read_file(dir + "/out.stl");
    // Needed before the search below, which would also succeed on an empty or unreadable file.
    EXPECT_NE(stl.find("facet normal"), std::string::npos);
    // Covers both spellings that printf-style formatting gives to non-finite values.
    for (const char* word : {"nan", "inf", "NAN", "INF"}) EXPECT_EQ(stl.find(word), std::string::npos) << word;

    // The same parameter file again, with the mode set on the command line; this run reports the
    // area on standard output.
    r = run_program(QORCU_FRACLS_EXE, "p.inp -q -s operatingmode=3");
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("area = ");
    // Must stop the test when the label is absent, since the next line does pointer arithmetic
    // with at.
    ASSERT_NE(at, std::string::npos) << r.out;
    // The 7 skips the characters of "area = ". strtod stops at the first character that is not
    // part of the number, so text after it does no harm.
    const double area = std::strtod(r.out.c_str() + at + 7, nullptr);
    // A coarse sphere: below 4 pi r^2 = 3.14e18, and not far below.
    EXPECT_TRUE(std::isfinite(area) && area > 2e18 && area < 3.2e18) << r.out;
}

} // namespace
