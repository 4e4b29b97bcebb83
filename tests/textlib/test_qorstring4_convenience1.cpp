// Free text functions: line splitting with CR/LF handling, first-delimiter
// splits, stripping, numeric tokens, reading whole files (last line without
// line end, CR, CRLF and mixed line ends, lines longer than one read,
// large texts, and the refusals: NUL bytes, size limit, open and read
// errors, also in the middle of a stream); splitting by
// character, text and whitespace in both calling styles, line-end and
// whitespace removal, escaping of control characters, path splitting,
// delimiter selection, joining, and line reading and writing of streams.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorstring4_convenience1.hpp"

namespace {

std::string str(const qor::qorstring& s) { return std::string(s.cstring, s.length); }

std::vector<std::string> strs(const qor::qorarray<qor::qorstring>& a)
{
    std::vector<std::string> out;
    for (long i = 0; i < a.size(); ++i) out.push_back(str(a[i]));
    return out;
}

typedef std::vector<std::string> lines_t;

struct splitcase {
    std::string text;
    lines_t lines;
};

TEST(Splitlines, LineEnds)
{
    const splitcase cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"", {""}},
        {"a\rb\n", {"a\rb", ""}},      // a lone carriage return stays in its line
        {"a\r\r\nb", {"a\r\r", "b"}},  // the byte after a carriage return is not re-examined
        {"\n\n", {"", "", ""}},
        {"x\r", {"x\r"}},
    };
    for (const splitcase& c : cases) {
        EXPECT_EQ(strs(qor::splitlines(qor::qorstring(c.text.c_str()))), c.lines) << c.text;
    }
    EXPECT_EQ(strs(qor::qorstring("p\nq").splitlines()), (lines_t{"p", "q"}));
}

TEST(Splitfirst, AlwaysTwoParts)
{
    struct fcase {
        const char* text;
        const char* delim;
        lines_t parts;
    };
    const fcase cases[] = {
        {"Nx = 32", "=", {"Nx ", " 32"}},
        {"a=b=c", "=", {"a", "b=c"}},
        {"no delimiter", "=", {"no delimiter", ""}},
        {"=v", "=", {"", "v"}},
        {"k=", "=", {"k", ""}},
        {"x/y//z", "//", {"x/y", "z"}},
        {"", "#", {"", ""}},
    };
    for (const fcase& c : cases) {
        EXPECT_EQ(strs(qor::splitfirst(qor::qorstring(c.text), c.delim)), c.parts) << c.text;
    }
    EXPECT_EQ(strs(qor::qorstring("a#b#c").splitfirst('#')), (lines_t{"a", "b#c"}));
    EXPECT_EQ(strs(qor::qorstring("abc").splitfirst('#')), (lines_t{"abc", ""}));
}

TEST(Stripwhitespace, BothEnds)
{
    EXPECT_EQ(str(qor::stripwhitespace(qor::qorstring(" \t key name \r\n\v\f"))), "key name");
    EXPECT_EQ(str(qor::qorstring(" \t \t").stripwhitespace()), "");
    EXPECT_EQ(str(qor::qorstring("").stripwhitespace()), "");
    EXPECT_EQ(str(qor::qorstring("x").stripwhitespace()), "x");
}

TEST(Splitalphanum, NumericTokens)
{
    struct acase {
        const char* text;
        lines_t tokens;
    };
    const acase cases[] = {
        {"(0.1, 0.2, 0.3)", {"0.1", "0.2", "0.3)"}},
        {"1 2 3", {"1", "2", "3"}},
        {"-1.5e-3,+2", {"-1.5e-3", "2"}},
        {"1e+5", {"1e", "5"}},  // '+' separates
        {"abc", {}},
        {"", {}},
        {"7", {"7"}},
        {"7,", {"7,"}},
    };
    for (const acase& c : cases) {
        EXPECT_EQ(strs(qor::qorstring(c.text).splitalphanum()), c.tokens) << c.text;
    }
}

class TextFile : public testing::Test {
protected:
    std::string path;
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        path = testing::TempDir() + "qortext_" + info->name() + ".txt";
    }
    void TearDown() override { std::remove(path.c_str()); }
    void write(const std::string& bytes)
    {
        FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    }
    std::string read_bytes()
    {
        FILE* fp = std::fopen(path.c_str(), "rb");
        if (fp == nullptr) return "<missing>";
        std::string out;
        int c;
        while ((c = std::fgetc(fp)) != EOF) out.push_back(static_cast<char>(c));
        std::fclose(fp);
        return out;
    }
    std::string read()
    {
        qor::qorstring text;
        EXPECT_EQ(qor::readtextfile(path.c_str(), &text), 1);
        return str(text);
    }
};

TEST_F(TextFile, EveryLineEndsInOneLineFeed)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\n", "a\nb\n"},
        {"a\nb", "a\nb\n"},  // the last line is delivered without its line end
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\r\nlast\r", "a\nlast\n"},
        {"a\rb\rc", "a\nb\nc\n"},  // a lone carriage return ends a line too
        {"a\r\r\nb\n\rc", "a\n\nb\n\nc\n"},
        {"\r", "\n"},
        {"", ""},
        {"\n", "\n"},
        {"\n\nx", "\n\nx\n"},
    };
    for (const auto& c : cases) {
        write(c.first);
        EXPECT_EQ(read(), c.second) << testing::PrintToString(c.first);
    }
}

TEST_F(TextFile, LongLinesStayWhole)
{
    // 7999 bytes fill one read exactly; the carriage return then starts the
    // next read, cut off from its line feed.
    std::string first(7999, 'x');
    std::string second(20000, 'y');
    write(first + "\r\n" + second + "\nend");
    EXPECT_EQ(read(), first + "\n" + second + "\nend\n");
}

TEST_F(TextFile, LineEndsAcrossReadBlocks)
{
    // The reader takes 64 KiB at a time: a pair split by the block edge is
    // still one line end, and a carriage return ending a block still ends
    // its line when the next block starts with text.
    const std::string x(65535, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {x + "\r\ny", x + "\ny\n"},
        {x + "\ry", x + "\ny\n"},
        {x + "x\r\ny", x + "x\ny\n"},
    };
    for (const auto& c : cases) {
        write(c.first);
        EXPECT_EQ(read(), c.second) << c.first.size();
    }
}

// Many lines of varied length, some longer than a read block, come through
// byte for byte (and in one linear pass, so 12 MB take no time).
TEST_F(TextFile, LargeTextIsReadWhole)
{
    std::string text;
    std::string want;
    for (long i = 0; text.size() < 12L * 1024 * 1024; ++i) {
        std::string line(static_cast<size_t>((i * 7919) % (i % 97 == 0 ? 200003 : 131)), char('a' + i % 26));
        text += line + (i % 3 == 0 ? "\r\n" : "\n");
        want += line + "\n";
    }
    write(text);
    EXPECT_TRUE(read() == want);
}

TEST_F(TextFile, RefusedStreamsLeaveTheTextAlone)
{
    const long limit = 100000;
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"Nul", std::string("a = 1\nb\0c\n", 11), qor::textread_not_text},
        {"NulAfterFirstBlock", std::string(70000, 'x') + std::string(1, '\0'), qor::textread_not_text},
        {"OverLimit", std::string(limit + 1, 'x'), qor::textread_too_large},
        {"AtLimit", std::string(limit - 1, 'x') + "\n", qor::textread_ok},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        qor::qorstring text("kept\n");
        int err = -5;
        EXPECT_EQ(qor::readtextfile(path.c_str(), &text, limit, &err), c.status) << c.name;
        EXPECT_EQ(err, 0) << c.name;
        if (c.status == qor::textread_ok) {
            EXPECT_EQ(str(text), "kept\n" + c.bytes) << c.name;
        } else {
            EXPECT_EQ(str(text), "kept\n") << c.name;
        }
    }
}

TEST_F(TextFile, OpenAndReadFailuresKeepTheirCause)
{
    qor::qorstring text("kept");
    int err = 0;
    EXPECT_EQ(qor::readtextfile("/nonexistent/qor.inp", &text, 100, &err), qor::textread_cannot_open);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(qor::readtextfile(testing::TempDir().c_str(), &text, 100, &err), qor::textread_read_error);
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(str(text), "kept");

    testing::internal::CaptureStdout();
    EXPECT_EQ(qor::readtextfile(testing::TempDir().c_str(), &text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "readtextfile: could not read " + testing::TempDir() + ": Is a directory\n");
    EXPECT_EQ(qor::freadtxtfile(nullptr, &text), qor::textread_read_error);
}

// A stream that delivers some lines and then fails, as a disk or network
// file system can: the failure is reported, not taken for the end of file.
ssize_t failing_read(void* cookie, char* buf, size_t size)
{
    int* calls = static_cast<int*>(cookie);
    if ((*calls)++ > 0) {
        errno = EIO;
        return -1;
    }
    const char text[] = "Nx = 4\nNy = 5\n";
    size_t n = sizeof(text) - 1 < size ? sizeof(text) - 1 : size;
    std::memcpy(buf, text, n);
    return static_cast<ssize_t>(n);
}

TEST(TextStream, ReadErrorMidStreamIsAnError)
{
    int calls = 0;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    FILE* fp = fopencookie(&calls, "r", io);
    ASSERT_NE(fp, nullptr);
    qor::qorstring text;
    int err = 0;
    EXPECT_EQ(qor::freadtxtfile(fp, &text, 1000, &err), qor::textread_read_error);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(str(text), "");
    std::fclose(fp);
}

TEST_F(TextFile, AppendsToExistingText)
{
    write("b\n");
    qor::qorstring text("a\n");
    EXPECT_EQ(qor::readtextfile(path.c_str(), &text), 1);
    EXPECT_EQ(str(text), "a\nb\n");
}

TEST_F(TextFile, MissingFileIsReported)
{
    testing::internal::CaptureStdout();
    qor::qorstring text("kept");
    EXPECT_EQ(qor::readtextfile("/nonexistent/qor.inp", &text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "readtextfile: could not open /nonexistent/qor.inp for reading.\n");
    EXPECT_EQ(str(text), "kept");
}

TEST_F(TextFile, FreadlineLineByLine)
{
    write("one\r\ntwo\nthree");
    FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    qor::qorstring line("junk");
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
        qor::freadline(fp, &line);
        got.push_back(str(line));
    }
    std::fclose(fp);
    EXPECT_EQ(got, (lines_t{"one", "two", "three", ""}));
    qor::freadline(nullptr, &line);  // null stream: nothing happens
    qor::freadtxtfile(nullptr, &line);
    EXPECT_EQ(str(line), "");
}

qor::qorarray<qor::qorstring> arr(const lines_t& v)
{
    qor::qorarray<qor::qorstring> a;
    for (const std::string& x : v) a.push_back(qor::qorstring(x.c_str()));
    return a;
}

// Every splitter runs in three ways: the free value form, the member, and
// the pointer form writing over an output that already holds an element.
struct splitbycase {
    const char* text;
    const char* delim;  // one byte: also split by that character
    lines_t pieces;
};

TEST(Split, ByCharacterAndText)
{
    const splitbycase cases[] = {
        {"a,b,,c,", ",", {"a", "b", "", "c"}},  // empty piece kept, none after the trailing delimiter
        {",a", ",", {"", "a"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",", ",", {""}},
        {",,", ",", {"", ""}},
        {"a::b:c::", "::", {"a", "b:c"}},  // a single colon is ordinary text
        {"::x", "::", {"", "x"}},
        {"a:::b", "::", {"a", ":b"}},
        {"x::::y", "::", {"x", "", "y"}},
        {"aab", "ab", {"a"}},  // the failed partial match restarts at the second a
        {"aaab", "aab", {"a"}},
        {"<><>", "<>", {"", ""}},
    };
    for (const splitbycase& c : cases) {
        qor::qorstring s(c.text);
        EXPECT_EQ(strs(qor::split(s, c.delim)), c.pieces) << c.text << " by " << c.delim;
        EXPECT_EQ(strs(s.split(c.delim)), c.pieces) << c.text;
        qor::qorarray<qor::qorstring> out = arr({"stale"});
        EXPECT_EQ(qor::split(&s, c.delim, &out), 1);
        EXPECT_EQ(strs(out), c.pieces) << c.text;
        qor::qorstring d(c.delim);
        out = arr({"stale"});
        EXPECT_EQ(qor::split(&s, &d, &out), 1);
        EXPECT_EQ(strs(out), c.pieces) << c.text;
        if (qor::qorstring_strlen(c.delim) == 1) {
            EXPECT_EQ(strs(qor::split(s, c.delim[0])), c.pieces) << c.text;
            EXPECT_EQ(strs(s.split(c.delim[0])), c.pieces) << c.text;
            out = arr({"stale"});
            EXPECT_EQ(qor::split(&s, c.delim[0], &out), 1);
            EXPECT_EQ(strs(out), c.pieces) << c.text;
        }
    }
}

TEST(Split, EmptyAndNullDelimiterText)
{
    qor::qorstring s("a b");
    EXPECT_EQ(strs(qor::split(s, "")), (lines_t{"a b"}));
    EXPECT_EQ(strs(qor::split(s, static_cast<const char*>(nullptr))), lines_t{});

    // The pointer form appends the whole string to what the output holds.
    qor::qorarray<qor::qorstring> out = arr({"earlier"});
    EXPECT_EQ(qor::split(&s, "", &out), 1);
    EXPECT_EQ(strs(out), (lines_t{"earlier", "a b"}));
    const qor::qorstring other("c");
    qor::qorstring empty("");
    EXPECT_EQ(qor::split(&other, &empty, &out), 1);
    EXPECT_EQ(strs(out), (lines_t{"earlier", "a b", "c"}));
    out = qor::qorarray<qor::qorstring>();
    EXPECT_EQ(qor::split(&s, "", &out), 1);
    EXPECT_EQ(strs(out), (lines_t{"a b"}));

    out = arr({"kept"});
    EXPECT_EQ(qor::split(&s, static_cast<const char*>(nullptr), &out), -1);
    EXPECT_EQ(qor::split(&s, static_cast<qor::qorstring*>(nullptr), &out), -1);
    EXPECT_EQ(qor::split(static_cast<const qor::qorstring*>(nullptr), ',', &out), -1);
    EXPECT_EQ(qor::split(&s, ',', nullptr), -1);
    EXPECT_EQ(strs(out), (lines_t{"kept"}));
}

TEST(Splitwhitespace, WordsBetweenRuns)
{
    const splitcase cases[] = {
        {"two words", {"two", "words"}},
        {" \t two \t\t words  ", {"two", "words"}},
        {"one", {"one"}},
        {"", {}},
        {" \n\r\v\f ", {}},
        {"a\nb\r\nc", {"a", "b", "c"}},
    };
    for (const splitcase& c : cases) {
        qor::qorstring s(c.text.c_str());
        EXPECT_EQ(strs(qor::splitwhitespace(s)), c.lines) << c.text;
        EXPECT_EQ(strs(s.splitwhitespace()), c.lines) << c.text;
        qor::qorarray<qor::qorstring> out = arr({"stale"});
        EXPECT_EQ(qor::splitwhitespace(&s, &out), 1);
        EXPECT_EQ(strs(out), c.lines) << c.text;
    }
    qor::qorarray<qor::qorstring> out = arr({"kept"});
    EXPECT_EQ(qor::splitwhitespace(nullptr, &out), -1);
    EXPECT_EQ(strs(out), (lines_t{"kept"}));
}

TEST(Splitlines, PointerFormGivesTheSameLines)
{
    for (const char* text : {"a\nb", "a\r\nb\r\n", "", "x\ry\n\n"}) {
        qor::qorstring s(text);
        qor::qorarray<qor::qorstring> out = arr({"stale", "stale"});
        EXPECT_EQ(qor::splitlines(&s, &out), 1);
        EXPECT_EQ(strs(out), strs(qor::splitlines(s))) << text;
    }
    EXPECT_EQ(qor::splitlines(nullptr, nullptr), -1);
}

struct stripcase {
    std::string text;
    std::string expected;
};

// Bytes a terminal acts on become escapes; text, UTF-8 letters included,
// stays as it is.
TEST(Escapecontrols, Bytes)
{
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain text, (1,2,3) = 4 \\ back", "plain text, (1,2,3) = 4 \\ back"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0bel\x07" "del\x7f" "us\x1f", 15), "nul\\x00bel\\x07del\\x7fus\\x1f"},
        // U+00E9, U+20AC, U+1F600 and U+00A0 are text; the C1 controls
        // U+0080 and U+009B (CSI) are not.
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        {"\xc2\x80\xc2\x9b" "2J", "\\xc2\\x80\\xc2\\x9b2J"},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate, a code point past U+10FFFF, 0xFF.
        {"\x80", "\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff" "a", "\\xffa"},
    };
    for (const auto& c : cases) {
        qor::qorstring s;
        s.resize(static_cast<int>(c.text.size()));
        std::memcpy(s.cstring, c.text.data(), c.text.size());
        EXPECT_EQ(str(qor::escapecontrols(s)), c.expected) << testing::PrintToString(c.text);
    }
}

TEST(Strip, AllWhitespace)
{
    const stripcase cases[] = {
        {" a b\tc\t", "abc"},
        {"\r\n\v\f x \n", "x"},
        {"   ", ""},
        {"", ""},
        {"solid", "solid"},
    };
    for (const stripcase& c : cases) {
        qor::qorstring s(c.text.c_str());
        EXPECT_EQ(str(qor::stripallwhitespace(s)), c.expected) << c.text;
        EXPECT_EQ(str(s.stripallwhitespace()), c.expected) << c.text;
        EXPECT_EQ(qor::stripallwhitespace(&s), 1);
        EXPECT_EQ(str(s), c.expected) << c.text;
    }
    EXPECT_EQ(qor::stripallwhitespace(nullptr), -1);
}

TEST(Strip, WhitespaceInPlaceMatchesValueForm)
{
    for (const char* text : {" \t key name \r\n", "x", "", " \t \t", "a b"}) {
        qor::qorstring s(text);
        qor::qorstring expected = qor::stripwhitespace(s);
        EXPECT_EQ(qor::stripwhitespace(&s), 1);
        EXPECT_EQ(str(s), str(expected)) << text;
    }
    EXPECT_EQ(qor::stripwhitespace(static_cast<qor::qorstring*>(nullptr)), -1);
}

TEST(Strip, TrailingLineEnds)
{
    const stripcase cases[] = {
        {"line\r\n", "line"},
        {"a\nb\n", "a\nb"},  // a line feed inside stays
        {"a\n\r\n\r", "a"},
        {"\r\na", "\r\na"},  // only trailing line ends go
        {"plain", "plain"},
        {"\n\r\n", ""},  // only line ends: empty
        {"", ""},
        {"tab\t\n", "tab\t"},
    };
    qor::qorarray<qor::qorstring> all;
    lines_t expected;
    for (const stripcase& c : cases) {
        qor::qorstring s(c.text.c_str());
        EXPECT_EQ(str(qor::stripnewlines(s)), c.expected) << testing::PrintToString(c.text);
        EXPECT_EQ(str(s.stripnewlines()), c.expected) << testing::PrintToString(c.text);
        all.push_back(s);
        expected.push_back(c.expected);
    }
    EXPECT_EQ(qor::stripnewlines(&all), 1);
    EXPECT_EQ(strs(all), expected);
    EXPECT_EQ(qor::stripnewlines(static_cast<qor::qorarray<qor::qorstring>*>(nullptr)), -1);
}

struct pathcase {
    const char* path;
    lines_t split;     // directory, file name
    lines_t splitext;  // stem, extension
};

TEST(Path, SplitAndSplitext)
{
    const pathcase cases[] = {
        {"/home/u/archive.tar.gz", {"/home/u", "archive.tar.gz"}, {"/home/u/archive.tar", ".gz"}},
        {"name.", {"", "name."}, {"name", "."}},
        {"noext", {"", "noext"}, {"noext", ""}},
        {"/", {"/", ""}, {"/", ""}},
        {"/file.txt", {"/", "file.txt"}, {"/file", ".txt"}},
        {"dir/", {"dir", ""}, {"dir/", ""}},
        {"C:\\data\\run.stl", {"C:\\data", "run.stl"}, {"C:\\data\\run", ".stl"}},
        {"\\top", {"", "top"}, {"\\top", ""}},
        {"a\\b/c\\d", {"a\\b", "c\\d"}, {"a\\b/c\\d", ""}},  // a slash wins over a later backslash
        {"v1.2/readme", {"v1.2", "readme"}, {"v1", ".2/readme"}},  // the point of a directory counts
        {".bashrc", {"", ".bashrc"}, {"", ".bashrc"}},
        {"", {"", ""}, {"", ""}},
    };
    for (const pathcase& c : cases) {
        qor::qorstring s(c.path);
        EXPECT_EQ(strs(qor::path_split(s)), c.split) << c.path;
        EXPECT_EQ(strs(s.path_split()), c.split) << c.path;
        EXPECT_EQ(strs(qor::path_splitext(s)), c.splitext) << c.path;
        EXPECT_EQ(strs(s.path_splitext()), c.splitext) << c.path;
    }
}

struct selectcase {
    const char* text;
    const char* a;
    const char* b;
    const char* expected;
};

TEST(SelectBetween, FirstOpeningToLastClosing)
{
    const selectcase cases[] = {
        {"f(x) + 1", "(", ")", "x"},
        {"f(x, (y)) z", "(", ")", "x, (y)"},
        {"x) + 1", "(", ")", "x"},  // no opening: from the start
        {"f(x", "(", ")", "x"},     // no closing: to the end
        {"plain", "(", ")", "plain"},
        {")(", "(", ")", ""},  // closing before opening
        {"()", "(", ")", ""},
        {"", "(", ")", ""},
    };
    for (const selectcase& c : cases) {
        qor::qorstring s(c.text);
        EXPECT_EQ(str(qor::select_between(s, c.a[0], c.b[0])), c.expected) << c.text;
        EXPECT_EQ(str(qor::select_between(s, c.a, c.b)), c.expected) << c.text;
        EXPECT_EQ(str(s.select_between(c.a, c.b)), c.expected) << c.text;
    }
    const selectcase texts[] = {
        {"a <b>bold</b> c", "<b>", "</b>", "bold"},
        {"[[x]] and [[y]]", "[[", "]]", "x]] and [[y"},
        {"bold</b> c", "<b>", "</b>", "bold"},
        {"a <b>bold", "<b>", "</b>", "bold"},
        {"key=value", "", "=", "key"},  // empty opening: from the start
        {"key=value", "=", "", "value"},
        {"key=value", nullptr, nullptr, "key=value"},
    };
    for (const selectcase& c : texts) {
        qor::qorstring s(c.text);
        EXPECT_EQ(str(qor::select_between(s, c.a, c.b)), c.expected) << c.text;
        EXPECT_EQ(str(s.select_between(c.a, c.b)), c.expected) << c.text;
    }
}

TEST(Concatenate, JoinsInOrder)
{
    const std::pair<lines_t, std::string> cases[] = {
        {{}, ""},
        {{"one"}, "one"},
        {{"a", "", "c"}, "ac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(qor::concatenate(arr(c.first))), c.second);
        std::string lines;
        for (const std::string& e : c.first) lines += e + "\n";
        EXPECT_EQ(str(qor::concat_lines(arr(c.first))), lines);
    }
    EXPECT_EQ(str(qor::concat_lines(arr({"one"}))), "one\n");
}

TEST_F(TextFile, FreadlinesAppendsEveryRead)
{
    const std::pair<std::string, lines_t> cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},  // a final line feed gives a final empty element
        {"a\r\n\r\nb\r\n", {"a", "", "b", ""}},
        {"", {""}},
        {std::string(7999, 'x') + "\r\nz", {std::string(7999, 'x'), "z"}},  // long lines stay whole
        {std::string(9000, 'y'), {std::string(9000, 'y')}},
    };
    for (const auto& c : cases) {
        write(c.first);
        FILE* fp = std::fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        qor::qorarray<qor::qorstring> a = arr({"kept"});
        EXPECT_EQ(qor::freadlines(fp, &a), 1);
        std::fclose(fp);
        lines_t expected = c.second;
        expected.insert(expected.begin(), "kept");
        EXPECT_EQ(strs(a), expected) << testing::PrintToString(c.first.substr(0, 20));
    }
    qor::qorarray<qor::qorstring> a;
    EXPECT_EQ(qor::freadlines(nullptr, &a), -1);
    EXPECT_EQ(a.size(), 0);

    // A directory opens for reading, but every read fails without reaching
    // end of file: the error ends the loop.
    FILE* dirfp = std::fopen(testing::TempDir().c_str(), "r");
    if (dirfp != nullptr) {
        EXPECT_EQ(qor::freadlines(dirfp, &a), -1);
        EXPECT_EQ(a.size(), 0);
        std::fclose(dirfp);
    }
}

TEST_F(TextFile, FwritelinesSeparatesWithoutTrailingLineFeed)
{
    const std::pair<lines_t, std::string> cases[] = {
        {{"a", "b", "c"}, "a\nb\nc"},  // exactly two line feeds
        {{"solo"}, "solo"},
        {{}, ""},
        {{"", ""}, "\n"},
    };
    for (const auto& c : cases) {
        FILE* fp = std::fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        qor::qorarray<qor::qorstring> a = arr(c.first);
        EXPECT_EQ(qor::fwritelines(fp, &a), 1);
        std::fclose(fp);
        EXPECT_EQ(read_bytes(), c.second);
    }

    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    qor::qorstring text("as is\r\n");
    EXPECT_EQ(qor::fwritelines(fp, &text), 1);
    EXPECT_EQ(qor::fwritelines(fp, static_cast<qor::qorstring*>(nullptr)), -1);
    std::fclose(fp);
    EXPECT_EQ(read_bytes(), "as is\r\n");
    EXPECT_EQ(qor::fwritelines(nullptr, &text), -1);
}

TEST_F(TextFile, WrittenLinesReadBack)
{
    const lines_t lines = {"first", "", "  spaced  ", "last"};
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    qor::qorarray<qor::qorstring> a = arr(lines);
    qor::fwritelines(fp, &a);
    std::fclose(fp);
    fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    qor::qorarray<qor::qorstring> back;
    qor::freadlines(fp, &back);
    std::fclose(fp);
    EXPECT_EQ(strs(back), lines);
}

// The demonstrations print the results of the functions above; spot checks
// that they reach the real functions and print what those return.
TEST(Demonstrations, PrintResults)
{
    const std::pair<void (*)(), std::vector<std::string>> cases[] = {
        {qor::qorstring4_test_findright, {"qorstring4_test_findright:\n", "findright('/') = 9\n", "findright(\"ab\") of \"abb\" = 0\n"}},
        {qor::qorstring4_test_convenience1a, {"split(','): 4 [\"a\", \"b\", \"\", \"c\"]\n", "splitwhitespace: 2 [\"two\", \"words\"]\n"}},
        {qor::qorstring4_test_convenience1b, {"stripallwhitespace: \"abc\"\n", "path_split: 2 [\"/\", \"\"]\n", "path_splitext: 2 [\"trailing\", \".\"]\n"}},
        {qor::qorstring4_test_convenience1c, {"concat_lines: \"alpha\\n\\ngamma\\n\"\n", "fwritelines then freadlines: 3 [\"alpha\", \"\", \"gamma\"]\n", "qorstrcpy_s(6, \"abcdefgh\") = 4, \"abcde\"\n"}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        c.first();
        std::string out = testing::internal::GetCapturedStdout();
        for (const std::string& line : c.second) EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }
}

} // namespace
