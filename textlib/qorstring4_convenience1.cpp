/*
 * Cuts, trims, joins and escapes text held in qorstring, and moves it to and from C streams. The
 * value functions scan their input by index and build new strings from half-open ranges, leaving
 * the input unchanged; the pointer forms and the qorstring members at the end are thin wrappers
 * around them, so a change of behaviour belongs in the value functions. Streams are read along two
 * separate paths: freadline and freadlines work on fgets pieces from fread_piece, while
 * readtextfile opens a file and lets freadtxtfile convert it in large blocks. Nothing is
 * remembered between calls except the position and flags of the caller's FILE.
 */
#include "qorstring4_convenience1.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace qor {

qorarray<qorstring> splitlines(const qorstring& s)
{
    qorarray<qorstring> lines;
    // True only while the byte just before i is a carriage return that may turn out to be half of
    // a line end; crpos then holds its index.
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
                // The line stops at crpos, not at i, so the pair is left out. In "a\r\nb" crpos is
                // 1 and i is 2: the line is [0, 1) and the next one starts at 3.
                lines.push_back(s.substring(s0, crpos));
                s0 = i + 1;
            }
            // Any other byte: the carriage return stays inside the line.
            aftercr = false;
        }
    }
    // This runs without a test for s0 == s.length, which is why text ending in a line feed yields
    // a last empty line and empty text yields one line.
    lines.push_back(s.substring(s0, s.length));
    return lines;
}

namespace {

// Shared by both splitfirst forms: p is the index of the delimiter, negative when it was not
// found, and delimlength the number of bytes to skip after the first part.
qorarray<qorstring> split_at(const qorstring& s, int p, int delimlength)
{
    qorarray<qorstring> parts;
    parts.resize(2);
    // If the array could not grow to two elements, it is returned as it is, because the code below
    // writes to parts[0] and parts[1].
    if (parts.size() < 2) return parts;
    if (p < 0) {
        parts[0] = s;
        parts[1].clear();
    } else {
        s.substring(0, p, &parts[0]);
        // Later delimiters stay in the second part: "key = value = more" split at '=' has p = 4
        // and gives "key " and " value = more".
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
    // Text of whitespace alone ends here. Past this point byte b is not whitespace, so the
    // backward loop stops at b + 1 at the latest.
    if (b == s.length) return qorstring();
    int e = s.length;
    while (e > b && qorstring_isspace(s.cstring[e - 1])) --e;
    // For " \t a b\tc \n" b is 3 and e is 8, which keeps "a b\tc" with its inner whitespace.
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
        // A token closes at the first byte that is not numeric or at the last byte of the text. A
        // token that starts on the last byte is opened above and closed here in the same pass.
        if (intoken && (!numeric || i >= s.length - 1)) {
            // On the last byte the end is s.length whether or not that byte is numeric, so "(1,
            // 2)" gives "1" and "2)".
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
    // fgets leaves the buffer alone when it meets end of file at once, so the zeros make it a
    // valid empty string and out becomes empty instead of taking stray bytes.
    std::memset(buf, 0, sizeof(buf));
    bool got = std::fgets(buf, freadline_bufsize, fp) != nullptr;
    *out = buf;
    return got && out->length > 0;
}

// Removes one trailing line feed, then one trailing carriage return.
void strip_line_end(qorstring* line)
{
    // The line feed has to go first, since it hides the carriage return: "abc\r\n" becomes "abc\r"
    // here and "abc" on the next line.
    if (line->length > 0 && line->cstring[line->length - 1] == '\n') line->resize(line->length - 1);
    if (line->length > 0 && line->cstring[line->length - 1] == '\r') line->resize(line->length - 1);
}

} // namespace

void freadline(FILE* fp, qorstring* out)
{
    if (fp == nullptr || out == nullptr) return;
    // The end of file flag is set by a read that runs into the end, not by reading the last byte.
    // After a final line feed one more call therefore still reads, finds nothing and gives an
    // empty line.
    if (std::feof(fp)) {
        out->clear();
        return;
    }
    // The result can be ignored because a failed read has already left out empty, and
    // strip_line_end accepts an empty string.
    fread_piece(fp, out);
    strip_line_end(out);
}

namespace {

// Bytes the text reader takes from the stream per call.
constexpr std::size_t textread_blocksize = 65536;

// Makes room for at least need bytes in buf (whose length is its capacity),
// doubling it so that the copies stay linear in the final size, but never
// beyond limit bytes.
bool reserve_bytes(qorstring* buf, long need, long limit)
{
    if (need <= buf->length) return true;
    // From an empty buffer a need of 65537 gives a capacity of 65537; the next need of 131073 is
    // then met by doubling to 131074.
    long cap = 2L * buf->length;
    if (cap < need) cap = need;
    if (cap < 4096) cap = 4096;
    if (cap > limit) cap = limit;
    if (cap < need) return false;
    return buf->resize(static_cast<int>(cap)) == qorstring_success;
}

} // namespace

// The text is built in one buffer and handed over at the end, so every
// byte is copied a bounded number of times whatever the line lengths. A
// carriage return is written as a line feed at once; a line feed directly
// after it (also across a block boundary) is then dropped.
int freadtxtfile(FILE* fp, qorstring* out, long maxbytes, int* err)
{
    if (err != nullptr) *err = 0;
    if (fp == nullptr || out == nullptr) return textread_read_error;
    if (maxbytes < 0) maxbytes = 0;
    // With this cap maxbytes + 1 is at most 2147483647, so every capacity computed below fits the
    // int that resize takes.
    if (maxbytes > textread_nolimit) maxbytes = textread_nolimit;

    char block[textread_blocksize];
    qorstring text;  // its length is the capacity; used counts the bytes
    long used = 0;
    long total = 0;
    bool aftercr = false;
    for (;;) {
        // Cleared before each read so that a value found after the loop comes from the last fread
        // and not from some earlier call.
        errno = 0;
        std::size_t n = std::fread(block, 1, sizeof(block), fp);
        // A short block does not end the loop, only an empty one does. That can mean end of file
        // or an error, which ferror tells apart below.
        if (n == 0) break;
        total += static_cast<long>(n);
        // The limit counts bytes as they come from the stream, before line ends are merged. The
        // return leaves out untouched, since the text so far exists only in the local buffer.
        if (total > maxbytes) return textread_too_large;
        if (std::memchr(block, 0, n) != nullptr) return textread_not_text;
        // One byte more for the line end a last line may lack.
        if (!reserve_bytes(&text, used + static_cast<long>(n) + 1, maxbytes + 1)) {
            if (err != nullptr) *err = ENOMEM;
            return textread_read_error;
        }
        // Taken anew for each block, after the buffer may have been moved by reserve_bytes.
        char* dst = text.cstring;
        for (std::size_t i = 0; i < n; ++i) {
            char c = block[i];
            if (c == '\n' && aftercr) {
                // Only one line feed is dropped per carriage return: "\r\n\n" gives two line
                // feeds, so the blank line survives.
                aftercr = false;
                continue;
            }
            aftercr = c == '\r';
            // For "a\r\nb" this writes "a", a line feed and "b", and used ends at 3 for 4 bytes
            // read.
            dst[used++] = aftercr ? '\n' : c;
        }
    }
    if (std::ferror(fp)) {
        // The C library need not set errno on a failed read; EIO then stands in, so that *err is
        // not 0 after a stream error.
        if (err != nullptr) *err = errno != 0 ? errno : EIO;
        return textread_read_error;
    }
    // The spare byte requested for each block guarantees room for this write. An empty stream has
    // used == 0 and gets no line feed, so it adds nothing.
    if (used > 0 && text.cstring[used - 1] != '\n') text.cstring[used++] = '\n';
    // Cuts the buffer from its capacity down to the bytes written; before this, text.length does
    // not describe the text.
    if (text.resize(static_cast<int>(used)) != qorstring_success) {
        if (err != nullptr) *err = ENOMEM;
        return textread_read_error;
    }
    // An empty out takes over the buffer without a copy; otherwise the new text goes behind what
    // out already holds.
    if (out->length == 0) {
        *out = std::move(text);
    } else if (out->append(text) != qorstring_success) {
        if (err != nullptr) *err = ENOMEM;
        return textread_read_error;
    }
    return textread_ok;
}

int readtextfile(qorstring fname, qorstring* out, long maxbytes, int* err)
{
    if (err != nullptr) *err = 0;
    errno = 0;
    FILE* fp = fname.cstring != nullptr ? std::fopen(fname.cstring, "r") : nullptr;
    if (fp == nullptr) {
        // A null name never reaches fopen, so errno is still the 0 set above and *err becomes 0.
        if (err != nullptr) *err = errno;
        return textread_cannot_open;
    }
    int res = freadtxtfile(fp, out, maxbytes, err);
    // The outcome and *err are stored before the close, so nothing fclose does to errno can alter
    // what the caller sees.
    std::fclose(fp);
    return res;
}

int readtextfile(qorstring fname, qorstring* out)
{
    int err = 0;
    int res = readtextfile(fname, out, textread_nolimit, &err);
    // The textread_ values are folded into 1 or 0 here; a caller that needs to tell the failures
    // apart uses the form with err.
    if (res == textread_ok) return 1;
    if (res == textread_cannot_open) {
        printf("readtextfile: could not open %s for reading.\n", fname.cstring);
    } else if (res == textread_not_text) {
        printf("readtextfile: %s is not a text file.\n", fname.cstring);
    } else if (res == textread_too_large) {
        printf("readtextfile: %s is too large.\n", fname.cstring);
    } else {
        printf("readtextfile: could not read %s: %s\n", fname.cstring, std::strerror(err));
    }
    return 0;
}

namespace {

// Pieces of s between occurrences of a delimiter of n >= 1 bytes, found by
// next(p): the start of the first occurrence at or after p, or -1.
template <typename Next>
qorarray<qorstring> split_pieces(const qorstring& s, int n, Next next)
{
    qorarray<qorstring> pieces;
    int p = 0;
    while (p < s.length) {
        int m = next(p);
        if (m < 0) break;
        pieces.push_back(s.substring(p, m));
        // In "a,b,,c," the matches at 1, 3, 4 and 6 give "a", "b", "" and "c"; p is then 7, the
        // length, so no piece follows the last comma.
        p = m + n;
    }
    if (p < s.length) pieces.push_back(s.substring(p, s.length));
    return pieces;
}

} // namespace

qorarray<qorstring> split(const qorstring& s, char delim)
{
    return split_pieces(s, 1, [&](int p) { return s.find(delim, p, true); });
}

qorarray<qorstring> split(const qorstring& s, char const* delim)
{
    if (delim == nullptr) return qorarray<qorstring>();
    int n = qorstring_strlen(delim);
    if (n == 0) {
        qorarray<qorstring> whole;
        whole.push_back(s);
        return whole;
    }
    // The search resumes after the whole delimiter, so matches do not overlap: "std::vector:x::"
    // gives "std" and "vector:x", the single colon staying inside its piece.
    return split_pieces(s, n, [&](int p) { return s.find(delim, p, true); });
}

qorarray<qorstring> splitwhitespace(const qorstring& s)
{
    qorarray<qorstring> words;
    bool inword = false;
    int start = 0;
    // The index runs one past the last byte and that position counts as whitespace, which closes a
    // word reaching the end. The length test comes first, so no byte is read there.
    for (int i = 0; i <= s.length; ++i) {
        bool space = i == s.length || qorstring_isspace(s.cstring[i]);
        if (!inword && !space) {
            inword = true;
            start = i;
        } else if (inword && space) {
            words.push_back(s.substring(start, i));
            inword = false;
        }
    }
    return words;
}

qorstring stripallwhitespace(const qorstring& s)
{
    int kept = 0;
    // Counting first allows a single resize to the exact length. Both loops must use the same
    // test, or k would not end at kept.
    for (int i = 0; i < s.length; ++i) kept += qorstring_isspace(s.cstring[i]) ? 0 : 1;
    qorstring out;
    if (out.resize(kept) != qorstring_success) return out;
    int k = 0;
    for (int i = 0; i < s.length; ++i) {
        if (!qorstring_isspace(s.cstring[i])) out.cstring[k++] = s.cstring[i];
    }
    return out;
}

qorstring stripnewlines(const qorstring& s)
{
    // Line feeds and carriage returns are removed from the end in any order and number, but inner
    // ones stay: "one\ntwo\r\n" becomes "one\ntwo".
    int e = s.length;
    while (e > 0 && (s.cstring[e - 1] == '\n' || s.cstring[e - 1] == '\r')) --e;
    return s.substring(0, e);
}

namespace {

// Length of the well-formed UTF-8 sequence of more than one byte that
// starts at p (n bytes available), or 0 when none starts there. The ranges
// of the second byte exclude overlong forms, surrogates and code points
// beyond U+10FFFF.
int utf8_sequence(const unsigned char* p, int n)
{
    const unsigned char b = p[0];
    int len;
    // Bounds for the second byte alone; the special lead bytes narrow one side. E0 80 80 fails
    // because 80 is below A0, and ED A0 80 because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is rejected before
    // any byte beyond it is read.
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (int i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// Appends four characters, high half first: 0x1B has the halves 1 and 11 and becomes \x1b.
void append_hex_escape(std::string* out, unsigned char b)
{
    static const char digits[] = "0123456789abcdef";
    *out += "\\x";
    *out += digits[b >> 4];
    *out += digits[b & 15];
}

} // namespace

qorstring escapecontrols(const qorstring& s)
{
    std::string out;
    out.reserve(static_cast<size_t>(s.length));
    // Read as unsigned because plain char may be signed, and then bytes from 0x80 up would be
    // negative and pass the test for control bytes.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.cstring);
    int i = 0;
    while (i < s.length) {
        const unsigned char b = p[i];
        if (b == '\t' || b == '\n' || b == '\r') {
            out += '\\';
            out += b == '\t' ? 't' : b == '\n' ? 'n' : 'r';
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            append_hex_escape(&out, b);
            ++i;
        } else if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
        } else if (const int len = utf8_sequence(p + i, s.length - i)) {
            // The second byte exists here because len is not 0. C2 85 is well formed but a C1
            // control, so it is written as \xc2\x85, while C2 A9 is copied.
            const bool c1 = b == 0xC2 && p[i + 1] <= 0x9F;
            for (int k = 0; k < len; ++k) {
                if (c1)
                    append_hex_escape(&out, p[i + k]);
                else
                    out += static_cast<char>(p[i + k]);
            }
            i += len;
        } else {
            append_hex_escape(&out, b);
            ++i;
        }
    }
    // Zero bytes were turned into \x00 above, so out contains none and c_str() covers the whole
    // text.
    return qorstring(out.c_str());
}

namespace {

qorarray<qorstring> two_parts(const qorstring& first, const qorstring& second)
{
    qorarray<qorstring> parts;
    parts.resize(2);
    if (parts.size() < 2) return parts;
    parts[0] = first;
    parts[1] = second;
    return parts;
}

} // namespace

qorarray<qorstring> path_splitext(const qorstring& s)
{
    int p = s.findright('.', 0, true);
    if (p < 0) return two_parts(s, qorstring());
    // The point goes with the extension, so the two parts joined give s again: "archive.tar.gz"
    // becomes "archive.tar" and ".gz".
    return two_parts(s.substring(0, p), s.substring(p, s.length));
}

qorarray<qorstring> path_split(const qorstring& s)
{
    int a = s.findright('/', 0, true);
    if (a >= 0) {
        // The root keeps its slash: "/name" lies in "/", not in "".
        qorstring dir = a == 0 ? qorstring("/") : s.substring(0, a);
        // The separator itself is in neither part. For "/" alone the directory is "/" and the name
        // is empty.
        return two_parts(dir, s.substring(a + 1, s.length));
    }
    int b = s.findright('\\', 0, true);
    // Reached only when there is no slash at all, so in a path with both kinds a backslash is an
    // ordinary character. "C:\data\run.stl" gives "C:\data" and "run.stl".
    if (b >= 0) return two_parts(s.substring(0, b), s.substring(b + 1, s.length));
    return two_parts(qorstring(), s);
}

qorstring select_between(const qorstring& s, char a, char b)
{
    int i = s.find(a, 0, true);
    int j = s.findright(b, 0, true);
    if (j < 0) j = s.length;
    // A missing opening delimiter leaves i at -1, so i + 1 is the start of the text. In "f(x, (y))
    // + 1" i is 1 and j is 8, which selects "x, (y)".
    return s.substring(i + 1, j);
}

qorstring select_between(const qorstring& s, char const* a, char const* b)
{
    int la = qorstring_strlen(a);
    int lb = qorstring_strlen(b);
    int i = la > 0 ? s.find(a, 0, true) : -1;
    int j = lb > 0 ? s.findright(b, 0, true) : -1;
    // Chosen so that i + la is 0 and the selection starts at the beginning. When found, as "<b>"
    // at index 2 of "a <b>bold</b> c", the selection starts at 5.
    if (i < 0) i = -la;
    if (j < 0) j = s.length;
    return s.substring(i + la, j);
}

qorstring concatenate(const qorarray<qorstring>& a)
{
    qorstring out;
    for (long i = 0; i < a.size(); ++i) out.append(a[i]);
    return out;
}

qorstring concat_lines(const qorarray<qorstring>& a)
{
    qorstring out;
    for (long i = 0; i < a.size(); ++i) {
        out.append(a[i]);
        // The last element gets a line feed too, unlike in fwritelines: "alpha", "" and "gamma"
        // become "alpha\n\ngamma\n".
        out.append('\n');
    }
    return out;
}

int split(qorstring const* s, char delim, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return qorstring_failure;
    *out = split(*s, delim);
    return qorstring_success;
}

// An empty delimiter text appends the whole string to what *out already
// holds, where every other delimiter replaces it.
int split(qorstring const* s, char const* delim, qorarray<qorstring>* out)
{
    if (s == nullptr || delim == nullptr || out == nullptr) return qorstring_failure;
    if (qorstring_strlen(delim) == 0)
        out->push_back(*s);
    else
        *out = split(*s, delim);
    return qorstring_success;
}

int split(qorstring const* s, qorstring* delim, qorarray<qorstring>* out)
{
    if (delim == nullptr) return qorstring_failure;
    // The null tests for s and out are left to the called form, which also returns
    // qorstring_failure when delim->cstring is null.
    return split(s, static_cast<char const*>(delim->cstring), out);
}

int splitlines(qorstring const* s, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return qorstring_failure;
    *out = splitlines(*s);
    return qorstring_success;
}

int splitwhitespace(qorstring const* s, qorarray<qorstring>* out)
{
    if (s == nullptr || out == nullptr) return qorstring_failure;
    *out = splitwhitespace(*s);
    return qorstring_success;
}

int stripwhitespace(qorstring* s)
{
    if (s == nullptr) return qorstring_failure;
    *s = stripwhitespace(*s);
    return qorstring_success;
}

int stripallwhitespace(qorstring* s)
{
    if (s == nullptr) return qorstring_failure;
    *s = stripallwhitespace(*s);
    return qorstring_success;
}

int stripnewlines(qorarray<qorstring>* a)
{
    if (a == nullptr) return qorstring_failure;
    // Each element is trimmed separately and the array keeps its size, so an element made only of
    // line ends stays as an empty one.
    for (long i = 0; i < a->size(); ++i) (*a)[i] = stripnewlines((*a)[i]);
    return qorstring_success;
}

// Pieces are joined until their line feed arrives, as in freadtxtfile.
int freadlines(FILE* fp, qorarray<qorstring>* a)
{
    if (fp == nullptr || a == nullptr) return qorstring_failure;
    qorstring line;
    qorstring piece;
    // After "a\n" the end of file flag is not yet set, so another round runs and appends an empty
    // element. After "a" the inner loop meets the end itself and the outer loop stops.
    while (!std::feof(fp)) {
        line.clear();
        while (fread_piece(fp, &piece)) {
            line.append(piece);
            // fread_piece returned true, so piece is not empty and line has a last byte to look
            // at. A piece without a line feed is a filled buffer or the end of the stream, and
            // reading goes on.
            if (line.cstring[line.length - 1] == '\n') break;
        }
        // A failing stream never reaches end of file: stop at its error.
        if (std::ferror(fp)) {
            // What was read of the current line before the error is kept, without strip_line_end.
            if (line.length > 0) a->push_back(line);
            return qorstring_failure;
        }
        strip_line_end(&line);
        a->push_back(line);
    }
    return qorstring_success;
}

int fwritelines(FILE* fp, qorstring* s)
{
    if (fp == nullptr || s == nullptr || s->cstring == nullptr) return qorstring_failure;
    return std::fputs(s->cstring, fp) < 0 ? qorstring_failure : qorstring_success;
}

int fwritelines(FILE* fp, qorarray<qorstring>* a)
{
    if (fp == nullptr || a == nullptr) return qorstring_failure;
    int res = qorstring_success;
    for (long i = 0; i < a->size(); ++i) {
        // A failure is remembered but does not stop the loop, so the remaining elements and their
        // separators are still attempted.
        if (fwritelines(fp, &(*a)[i]) != qorstring_success) res = qorstring_failure;
        // With separators only between elements, freadlines gives back the same number of
        // elements: "alpha\n\ngamma" is read as three.
        if (i + 1 < a->size() && std::fputc('\n', fp) == EOF) res = qorstring_failure;
    }
    return res;
}

namespace {

// Prints a label, then the elements in brackets, each quoted with its
// control characters escaped, so empty pieces and line ends stay visible.
void print_quoted(const qorstring& s)
{
    // Line feed, carriage return and tab are the characters escaped here; all others, quotes and
    // backslashes among them, are written unchanged.
    putchar('"');
    for (int i = 0; i < s.length; ++i) {
        char c = s.cstring[i];
        if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '\r') {
            fputs("\\r", stdout);
        } else if (c == '\t') {
            fputs("\\t", stdout);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

void print_string(char const* label, const qorstring& s)
{
    printf("%s: ", label);
    print_quoted(s);
    putchar('\n');
}

void print_list(char const* label, const qorarray<qorstring>& a)
{
    // The element count comes before the bracket, so an array without elements prints 0 and [] and
    // differs from one holding an empty string.
    printf("%s: %ld [", label, a.size());
    for (long i = 0; i < a.size(); ++i) {
        if (i > 0) fputs(", ", stdout);
        print_quoted(a[i]);
    }
    fputs("]\n", stdout);
}

} // namespace

void qorstring4_test_findright()
{
    printf("qorstring4_test_findright:\n");
    // Slashes lie at 5 and 9 and points at 3, 14 and 18, so searches from the left and from the
    // right have different answers. "ar" starts at 16, and "/s" occurs only at 5.
    qorstring s("dir.d/sub/name.tar.gz");
    print_string("text", s);
    printf("find('/') = %d\n", s.find('/'));
    printf("findright('/') = %d\n", s.findright('/'));
    printf("findright('.') = %d\n", s.findright('.'));
    printf("findright('.', 3) = %d\n", s.findright('.', 3));
    printf("findright('#') = %d\n", s.findright('#'));
    printf("find(\".\") = %d\n", s.find("."));
    printf("findright(\"ar\") = %d\n", s.findright("ar"));
    printf("findright(\"/s\") = %d\n", s.findright("/s"));
    printf("findright(\"zz\") = %d\n", s.findright("zz"));
    // The match starts at index 0 and an extra "b" follows it, so a search from the right has to
    // step back over a partial match.
    qorstring abb("abb");
    printf("findright(\"ab\") of \"abb\" = %d\n", abb.findright("ab"));
}

void qorstring4_test_convenience1a()
{
    printf("qorstring4_test_convenience1a:\n");
    qorstring csv("a,b,,c,");
    print_string("text", csv);
    print_list("split(',')", split(csv, ','));
    qorstring scoped("std::vector:x::");
    print_string("text", scoped);
    print_list("split(\"::\")", split(scoped, "::"));
    qorstring words("  two\t words  ");
    print_string("text", words);
    print_list("splitwhitespace", splitwhitespace(words));
    qorstring lines("first\r\nsecond\nthird\n");
    print_string("text", lines);
    print_list("splitlines", splitlines(lines));
    qorstring kv("key = value = more");
    print_string("text", kv);
    print_list("splitfirst('=')", splitfirst(kv, '='));
    qorstring triple("(0.5, -1e-3, 2)");
    print_string("text", triple);
    print_list("splitalphanum", splitalphanum(triple));
}

void qorstring4_test_convenience1b()
{
    printf("qorstring4_test_convenience1b:\n");
    qorstring padded(" \t a b\tc \n");
    print_string("text", padded);
    print_string("stripwhitespace", stripwhitespace(padded));
    print_string("stripallwhitespace", stripallwhitespace(padded));
    qorstring line("one\ntwo\r\n");
    print_string("text", line);
    print_string("stripnewlines", stripnewlines(line));
    // The samples reach the different branches of the path functions: slashes, backslashes only,
    // no separator or point, the root alone, and a point as the last character.
    char const* paths[] = {"/home/user/archive.tar.gz", "C:\\data\\run.stl", "noext", "/", "trailing."};
    for (char const* p : paths) {
        qorstring path(p);
        print_string("path", path);
        print_list("path_split", path_split(path));
        print_list("path_splitext", path_splitext(path));
    }
    qorstring call("f(x, (y)) + 1");
    print_string("text", call);
    print_string("select_between('(', ')')", select_between(call, '(', ')'));
    print_string("select_between(\"<b>\", \"</b>\")", select_between(qorstring("a <b>bold</b> c"), "<b>", "</b>"));
}

void qorstring4_test_convenience1c()
{
    printf("qorstring4_test_convenience1c:\n");
    qorarray<qorstring> parts;
    parts.push_back("alpha");
    parts.push_back("");
    parts.push_back("gamma");
    print_list("parts", parts);
    print_string("concatenate", concatenate(parts));
    print_string("concat_lines", concat_lines(parts));

    // Round trip through a temporary stream, removed when it is closed.
    FILE* fp = std::tmpfile();
    if (fp == nullptr) {
        printf("qorstring4_test_convenience1c error: could not open a temporary file.\n");
    } else {
        fwritelines(fp, &parts);
        // Needed between writing and reading the same stream; it moves back to the start and
        // clears the stream's flags.
        std::rewind(fp);
        qorarray<qorstring> back;
        freadlines(fp, &back);
        std::fclose(fp);
        print_list("fwritelines then freadlines", back);
    }

    // Six bytes hold "abc" and its terminator, but neither "abcdefgh" with 8 characters nor
    // "123-456" with 7, so both helpers are shown with text that does not fit.
    char buf[6];
    int r = qorstrcpy_s(buf, 6, "abc");
    printf("qorstrcpy_s(6, \"abc\") = %d, \"%s\"\n", r, buf);
    r = qorstrcpy_s(buf, 6, "abcdefgh");
    printf("qorstrcpy_s(6, \"abcdefgh\") = %d, \"%s\"\n", r, buf);
    r = qorsprintf_s(buf, 6, "%d-%d", 123, 456);
    printf("qorsprintf_s(6, \"%%d-%%d\", 123, 456) = %d, \"%s\"\n", r, buf);
}

// The qor:: prefix matters in these members: inside the class the bare name would find the member
// itself, which does not take the string as an argument.
qorarray<qorstring> qorstring::splitlines() const { return qor::splitlines(*this); }

qorarray<qorstring> qorstring::splitfirst(char delim) const { return qor::splitfirst(*this, delim); }

qorarray<qorstring> qorstring::splitfirst(char const* delim) const { return qor::splitfirst(*this, delim); }

qorstring qorstring::stripwhitespace() const { return qor::stripwhitespace(*this); }

qorarray<qorstring> qorstring::splitalphanum() const { return qor::splitalphanum(*this); }

qorarray<qorstring> qorstring::split(char delim) const { return qor::split(*this, delim); }

qorarray<qorstring> qorstring::split(char const* delim) const { return qor::split(*this, delim); }

qorarray<qorstring> qorstring::splitwhitespace() const { return qor::splitwhitespace(*this); }

qorstring qorstring::stripallwhitespace() const { return qor::stripallwhitespace(*this); }

qorstring qorstring::stripnewlines() const { return qor::stripnewlines(*this); }

qorarray<qorstring> qorstring::path_splitext() const { return qor::path_splitext(*this); }

qorarray<qorstring> qorstring::path_split() const { return qor::path_split(*this); }

qorstring qorstring::select_between(char const* a, char const* b) const { return qor::select_between(*this, a, b); }

} // namespace qor
