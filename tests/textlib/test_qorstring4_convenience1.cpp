// Text functions under the parameter reader: line splitting with CR/LF
// handling, first-delimiter splits, stripping, numeric tokens, and reading
// whole files (last line without line end, CRLF files, lines longer than
// one read).
#include <gtest/gtest.h>

#include <cstdio>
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

} // namespace
