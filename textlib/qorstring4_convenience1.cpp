#include "qorstring4_convenience1.hpp"

#include <cstring>

namespace qor {

qorarray<qorstring> splitlines(const qorstring& s)
{
    qorarray<qorstring> lines;
    bool aftercr = false;
    int s0 = 0;
    int crpos = 0;
    for (int i = 0; i < s.length; ++i) {
        char c = s.cstring[i];
        if (!aftercr) {
            if (c == 13) {
                aftercr = true;
                crpos = i;
            } else if (c == 10) {
                lines.push_back(s.substring(s0, i));
                s0 = i + 1;
            }
        } else {
            if (c == 10) {
                lines.push_back(s.substring(s0, crpos));
                s0 = i + 1;
            }
            // Any other byte: the carriage return stays inside the line.
            aftercr = false;
        }
    }
    lines.push_back(s.substring(s0, s.length));
    return lines;
}

namespace {

qorarray<qorstring> split_at(const qorstring& s, int p, int delimlength)
{
    qorarray<qorstring> parts;
    parts.resize(2);
    if (parts.size() < 2) return parts;
    if (p < 0) {
        parts[0] = s;
        parts[1].clear();
    } else {
        s.substring(0, p, &parts[0]);
        s.substring(p + delimlength, s.length, &parts[1]);
    }
    return parts;
}

} // namespace

qorarray<qorstring> splitfirst(const qorstring& s, char delim)
{
    return split_at(s, s.find(delim, 0, true), 1);
}

qorarray<qorstring> splitfirst(const qorstring& s, char const* delim)
{
    return split_at(s, s.find(delim, 0, true), qorstring_strlen(delim));
}

qorstring stripwhitespace(const qorstring& s)
{
    int b = 0;
    while (b < s.length && qorstring_isspace(s.cstring[b])) ++b;
    if (b == s.length) return qorstring();
    int e = s.length;
    while (e > b && qorstring_isspace(s.cstring[e - 1])) --e;
    return s.substring(b, e);
}

qorarray<qorstring> splitalphanum(const qorstring& s)
{
    qorarray<qorstring> tokens;
    bool intoken = false;
    int start = 0;
    for (int i = 0; i < s.length; ++i) {
        bool numeric = qorstring_ischarnumeric(s.cstring[i]);
        if (!intoken && numeric) {
            intoken = true;
            start = i;
        }
        if (intoken && (!numeric || i >= s.length - 1)) {
            int end = (i >= s.length - 1) ? s.length : i;
            tokens.push_back(s.substring(start, end));
            intoken = false;
        }
    }
    return tokens;
}

namespace {

constexpr int freadline_bufsize = 8000;

// One fgets read (at most 7999 bytes, up to and including a line feed)
// into out, bytes unchanged. Returns false when nothing could be read.
bool fread_piece(FILE* fp, qorstring* out)
{
    char buf[freadline_bufsize];
    std::memset(buf, 0, sizeof(buf));
    bool got = std::fgets(buf, freadline_bufsize, fp) != nullptr;
    *out = buf;
    return got && out->length > 0;
}

// Removes one trailing line feed, then one trailing carriage return.
void strip_line_end(qorstring* line)
{
    if (line->length > 0 && line->cstring[line->length - 1] == '\n') line->resize(line->length - 1);
    if (line->length > 0 && line->cstring[line->length - 1] == '\r') line->resize(line->length - 1);
}

} // namespace

void freadline(FILE* fp, qorstring* out)
{
    if (fp == nullptr || out == nullptr) return;
    if (std::feof(fp)) {
        out->clear();
        return;
    }
    fread_piece(fp, out);
    strip_line_end(out);
}

// Pieces are joined until their line feed arrives, so a line longer than
// one read stays one line and a carriage return cut off from its line feed
// is still recognised as part of the pair.
void freadtxtfile(FILE* fp, qorstring* out)
{
    if (fp == nullptr || out == nullptr) return;
    qorstring line;
    qorstring piece;
    while (!std::feof(fp) && fread_piece(fp, &piece)) {
        line.append(piece);
        if (line.cstring[line.length - 1] != '\n') continue;
        strip_line_end(&line);
        out->append(line);
        out->append('\n');
        line.clear();
    }
    // The last line of a file without a final line end.
    if (line.length > 0) {
        strip_line_end(&line);
        out->append(line);
        out->append('\n');
    }
}

int readtextfile(qorstring fname, qorstring* out)
{
    FILE* fp = std::fopen(fname.cstring, "r");
    if (fp == nullptr) {
        printf("readtextfile: could not open %s for reading.\n", fname.cstring);
        return 0;
    }
    freadtxtfile(fp, out);
    std::fclose(fp);
    return 1;
}

qorarray<qorstring> qorstring::splitlines() const { return qor::splitlines(*this); }

qorarray<qorstring> qorstring::splitfirst(char delim) const { return qor::splitfirst(*this, delim); }

qorarray<qorstring> qorstring::splitfirst(char const* delim) const { return qor::splitfirst(*this, delim); }

qorstring qorstring::stripwhitespace() const { return qor::stripwhitespace(*this); }

qorarray<qorstring> qorstring::splitalphanum() const { return qor::splitalphanum(*this); }

} // namespace qor
