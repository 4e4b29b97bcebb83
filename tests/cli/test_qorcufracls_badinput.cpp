// Parameter files the program must not take for settings, run as a user
// runs it: each case names the files of the working directory, the command
// line, the exit status and the exact lines on standard output (after the
// banner) and on standard error. Whatever the outcome, no file of the
// directory changes: not the parameter file, not an existing output.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.hpp"

namespace {

struct badinput {
    const char* name;
    std::vector<std::pair<std::string, std::string> > files;  // name, bytes
    std::string setup;                                         // shell commands run first, or ""
    std::string args;
    int status;
    std::string out;  // standard output after the banner
    std::string err;  // standard error
};

void PrintTo(const badinput& c, std::ostream* os) { *os << c.name; }

// Bytes of a fixed pseudo-random sequence: the same "binary file" every run.
std::string noise(size_t n)
{
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        s[i] = static_cast<char>(x >> 56);
    }
    return s;
}

const std::string tiny_grid = "Nx = 2\nNy = 2\nNz = 2\n";

const badinput cases[] = {
    {"MissingFileIsOneLine", {}, "", "missing.inp out.stl", 1,
     "parse_input error: could not open missing.inp for reading.\n", ""},
    {"DirectoryIsAReadError", {}, "mkdir d", "d out.stl", 1, "parse_input error: could not read d: Is a directory\n", ""},
    {"DevZeroIsNotText", {}, "", "/dev/zero out.stl", 1,
     "parse_input error: /dev/zero is not a text file (it holds a NUL byte)\n", ""},
    {"NulByteIsNotText", {{"p.inp", std::string("operatingmode = 2\nNx = 4\0\nNy = 4\n", 33)}}, "", "p.inp out.stl", 1,
     "parse_input error: p.inp is not a text file (it holds a NUL byte)\n", ""},
    {"RandomBytesAreNotText", {{"p.inp", noise(4096)}}, "", "p.inp out.stl", 1,
     "parse_input error: p.inp is not a text file (it holds a NUL byte)\n", ""},
    {"OverSizeLimit", {}, "head -c 16777217 /dev/zero | tr '\\000' '#' > p.inp", "p.inp out.stl", 1,
     "parse_input error: p.inp is larger than 16 MB, too large for a parameter file\n", ""},
    {"TenMegabytesOfSettingsAreRead", {}, "yes 'scale = 1' | head -c 10000000 > p.inp && echo 'operatingmode = 7' >> p.inp",
     "p.inp out.stl", 0, "", "parse_input warning: scale is set 1000000 times; the last value (1) is used\n"},
    {"IntegersAreStrict", {{"p.inp", "Nx = 12.7\nNy = 12abc\nNz = 0x10\nfractaliter = 1e3\n"}}, "", "p.inp out.stl", 1,
     "parse_input error: Nx = 12.7 is not an integer\n"
     "parse_input error: Ny = 12abc is not an integer\n"
     "parse_input error: Nz = 0x10 is not an integer\n"
     "parse_input error: fractaliter = 1e3 is not an integer\n",
     ""},
    {"ByteOrderMarkHidesNoKey", {{"p.inp", "\xEF\xBB\xBFNx = abc\n"}}, "", "p.inp out.stl", 1,
     "parse_input error: Nx = abc is not an integer\n", ""},
    {"LoneCarriageReturnsEndLines", {{"p.inp", "operatingmode = 7\rNx = abc\r"}}, "", "p.inp out.stl", 1,
     "parse_input error: Nx = abc is not an integer\n", ""},
    {"OnlyTheValueInForceIsChecked", {{"p.inp", "Nx = abc\nNx = 6\noperatingmode = 7\n"}}, "", "p.inp out.stl", 0, "",
     "parse_input warning: Nx is set 2 times; the last value (6) is used\n"},
    {"OutputIsTheParameterFile", {{"p.inp", tiny_grid}}, "", "p.inp p.inp", 1,
     "inputmain error: the output file p.inp is the parameter file p.inp\n", ""},
    {"OutputIsTheParameterFileByAnotherName", {{"p.inp", tiny_grid}}, "", "p.inp ./p.inp", 1,
     "inputmain error: the output file ./p.inp is the parameter file p.inp\n", ""},
    {"OutputLinksToTheParameterFile", {{"p.inp", tiny_grid}}, "ln -s p.inp link.stl", "p.inp link.stl", 1,
     "inputmain error: the output file link.stl is the parameter file p.inp\n", ""},
    {"OutputIsAHardLinkToTheParameterFile", {{"p.inp", tiny_grid}}, "ln p.inp same.stl", "p.inp same.stl", 1,
     "inputmain error: the output file same.stl is the parameter file p.inp\n", ""},
};

class BadInput : public cli_fixture, public testing::WithParamInterface<badinput> {
protected:
    // Like run_program, but standard error is part of the result.
    runresult run_capturing(const std::string& args, std::string* err)
    {
        const std::string errfile = dir + "/stderr.txt";
        const std::string cmd = "cd '" + dir + "' && '" QORCU_FRACLS_EXE "' " + args + " 2>'" + errfile + "'";
        runresult r{"", -1};
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
        const int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        *err = read_file(errfile);
        std::remove(errfile.c_str());
        return r;
    }
};

TEST_P(BadInput, RefusedOrWarnedWithOneLineAndNothingChanges)
{
    const badinput& c = GetParam();
    for (const auto& f : c.files) write(f.first, f.second);
    write("out.stl", "keep me\n");
    if (!c.setup.empty()) {
        ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.setup).c_str()), 0) << c.setup;
    }

    std::string err;
    runresult r = run_capturing(c.args, &err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "QOR Cuda Fractal Levelset Tests.\n" + c.out);
    EXPECT_EQ(err, c.err);
    for (const auto& f : c.files) EXPECT_TRUE(read_file(dir + "/" + f.first) == f.second) << f.first << " changed";
    EXPECT_EQ(read_file(dir + "/out.stl"), "keep me\n");
    EXPECT_EQ(file_size(dir + "/output.stl"), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<badinput>& info) { return std::string(info.param.name); });

} // namespace
