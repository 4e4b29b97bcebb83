/*
 * Implements a byte string in which edits that change the size build the new content in a separate
 * buffer before the old one is released. Constructors other than the move constructor first set up
 * an empty buffer; assign_bytes or resize then swaps in the real content and length. Appending is
 * an insert at the end, and the + operators append to a fresh string. A moved-from object has a
 * null buffer and length 0, so loops bounded by length and copies guarded by size do not touch it.
 */
#include "qorstring4_class.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace qor {

namespace {

// Replaces the buffer of s by a copy of n bytes of src. src may point into
// the old buffer: the old one is released only after the copy.
int assign_bytes(qorstring* s, char const* src, int n)
{
    if (n < 0) n = 0;
    char* fresh = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
    // Nothing in s has changed yet, so a failed allocation leaves the old text and length in
    // place.
    if (fresh == nullptr) {
        printf("debug: qorstring::resize() - failed to allocate.\n");
        return qorstring_failure;
    }
    // With n equal to 0 src is not read, which lets callers pass null, for example when copying
    // from a moved-from string.
    if (n > 0) std::memcpy(fresh, src, static_cast<std::size_t>(n));
    fresh[n] = 0;
    delete[] s->cstring;
    s->cstring = fresh;
    s->length = n;
    return qorstring_success;
}

bool bytes_match(char a, char b, bool casesensitive)
{
    // Both sides are folded, so neither the text nor the pattern has to be in lower case
    // beforehand.
    return casesensitive ? a == b : tolower(a) == tolower(b);
}

// Does s (n bytes) occur in str at index i? The caller keeps i + n <= length.
bool match_at(const qorstring& str, int i, char const* s, int n, bool casesensitive)
{
    // An n of 0 would match at once; both searches that call this reject an empty pattern first.
    for (int k = 0; k < n; ++k) {
        if (!bytes_match(str.cstring[i + k], s[k], casesensitive)) return false;
    }
    return true;
}

} // namespace

// Overwrites cstring without releasing it, so s must not own a buffer at this point; the
// constructors set the pointer to null before calling. The length is 0 before the allocation is
// tried, so a failure still leaves a consistent empty object.
void _qorstring_init(qorstring* s)
{
    s->dummy = 0;
    s->length = 0;
    s->cstring = new (std::nothrow) char[1];
    if (s->cstring == nullptr) {
        printf("_qorstring_init error: cstring buffer failed to initialize.\n");
        return;
    }
    s->cstring[0] = 0;
}

qorstring::qorstring() : cstring(nullptr), dummy(0), length(0)
{
    _qorstring_init(this);
}

qorstring::qorstring(char const* s) : cstring(nullptr), dummy(0), length(0)
{
    _qorstring_init(this);
    if (s != nullptr) assign_bytes(this, s, qorstring_strlen(s));
}

// The empty buffer comes first, so if the copy cannot be allocated the new object is still a valid
// empty string. The content is copied by length, which keeps embedded 0 bytes.
qorstring::qorstring(const qorstring& other) : cstring(nullptr), dummy(0), length(0)
{
    _qorstring_init(this);
    assign_bytes(this, other.cstring, other.cstring != nullptr ? other.length : 0);
}

// Takes the buffer without allocating. The source pointer must become null, otherwise both
// destructors would free the same memory.
qorstring::qorstring(qorstring&& other) noexcept
    : cstring(other.cstring), dummy(other.dummy), length(other.length)
{
    other.cstring = nullptr;
    other.length = 0;
    other.dummy = 0;
}

qorstring::~qorstring()
{
    delete[] cstring;
    cstring = nullptr;
    length = 0;
    dummy = 0;
}

qorstring& qorstring::operator=(const qorstring& other)
{
    if (this == &other) return *this;
    assign_bytes(this, other.cstring, other.cstring != nullptr ? other.length : 0);
    return *this;
}

qorstring& qorstring::operator=(qorstring&& other) noexcept
{
    // Without this check a self-move would free the buffer and then lose the text.
    if (this == &other) return *this;
    delete[] cstring;
    cstring = other.cstring;
    dummy = other.dummy;
    length = other.length;
    other.cstring = nullptr;
    other.length = 0;
    other.dummy = 0;
    return *this;
}

// A null s has length 0 and makes the string empty. s may also point into this string's own
// buffer, since assign_bytes copies before it releases.
qorstring& qorstring::operator=(char const* s)
{
    assign_bytes(this, s, qorstring_strlen(s));
    return *this;
}

int qorstring::size() const { return length; }

char& qorstring::operator[](int i)
{
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    // An earlier caller may have written through the returned reference, so the byte is cleared
    // before it is handed out again.
    dummy = 0;
    return dummy;
}

const char& qorstring::operator[](int i) const
{
    if (cstring != nullptr && i >= 0 && i <= length) return cstring[i];
    return dummy;
}

char& qorstring::at(int i) { return (*this)[i]; }

const char& qorstring::at(int i) const { return (*this)[i]; }

int qorstring::resize(int n)
{
    if (n < 0) n = 0;
    // The trailing parentheses zero the whole buffer, so bytes gained by growing read as 0.
    // Resizing "abc" to 5 keeps 3 bytes and leaves indexes 3 to 5 at 0, with length 5.
    char* fresh = new (std::nothrow) char[static_cast<std::size_t>(n) + 1]();
    if (fresh == nullptr) {
        printf("debug: qorstring::resize() - failed to allocate.\n");
        return qorstring_failure;
    }
    if (cstring != nullptr) {
        int keep = n < length ? n : length;
        if (keep > 0) std::memcpy(fresh, cstring, static_cast<std::size_t>(keep));
    }
    fresh[n] = 0;
    delete[] cstring;
    cstring = fresh;
    length = n;
    return qorstring_success;
}

int qorstring::clear() { return resize(0); }

int qorstring::setall(char c, int n)
{
    if (resize(n) != qorstring_success) return qorstring_failure;
    // The loop runs to length and not to n, because resize turns a negative n into 0.
    for (int i = 0; i < length; ++i) cstring[i] = c;
    return qorstring_success;
}

int qorstring::shrinktofit() { return resize(qorstring_strlen(cstring)); }

bool qorstring::operator==(const qorstring& other) const
{
    if (this == &other) return true;
    return qorstrneq(cstring, other.cstring, true);
}

bool qorstring::operator==(char const* s) const { return qorstrneq(cstring, s, true); }

bool qorstring::operator!=(const qorstring& other) const { return !(*this == other); }

bool qorstring::operator!=(char const* s) const { return !(*this == s); }

namespace {

// -1, 0 or 1 for a against b, bytewise over the shorter length, then by length.
int compare_strings(const qorstring& a, const qorstring& b)
{
    // Only the common part is compared byte by byte. For "ab" against "abc" n is 2, both bytes
    // agree, and the shorter length decides for -1.
    int n = a.length < b.length ? a.length : b.length;
    for (int i = 0; i < n; ++i) {
        int c = _local_charcompare(a.cstring[i], b.cstring[i]);
        if (c != 0) return c;
    }
    if (a.length < b.length) return -1;
    if (a.length > b.length) return 1;
    return 0;
}

} // namespace

bool qorstring::operator<(const qorstring& other) const { return compare_strings(*this, other) < 0; }

bool qorstring::operator<(char const* s) const { return compare_strings(*this, qorstring(s)) < 0; }

bool qorstring::operator>(const qorstring& other) const { return compare_strings(*this, other) > 0; }

bool qorstring::operator>(char const* s) const { return compare_strings(*this, qorstring(s)) > 0; }

int qorstring::substring(int a, int b, qorstring* out) const
{
    if (out == nullptr) return qorstring_failure;
    if (a < 0) a = 0;
    if (b > length) b = length;
    // This also covers an a beyond the end: b has been cut to length, so the difference is not
    // positive and out becomes empty.
    if (b - a < 1) return out->clear();
    // assign_bytes copies before releasing, so out may be this string.
    return assign_bytes(out, cstring + a, b - a);
}

qorstring qorstring::substring(int a, int b) const
{
    qorstring out;
    substring(a, b, &out);
    return out;
}

// s is taken by value, so a string can be inserted into itself. Inserting "XY" at 1 into "abcd"
// copies "a", then "XY", then "bcd", giving "aXYbcd".
int qorstring::insert(int pos, qorstring s)
{
    if (pos < 0 || pos > length) return qorstring_failure;
    int ls = s.cstring != nullptr ? s.length : 0;
    std::size_t total = static_cast<std::size_t>(length) + static_cast<std::size_t>(ls);
    char* buf = new (std::nothrow) char[total + 1];
    if (buf == nullptr) return qorstring_failure;
    if (pos > 0) std::memcpy(buf, cstring, static_cast<std::size_t>(pos));
    if (ls > 0) std::memcpy(buf + pos, s.cstring, static_cast<std::size_t>(ls));
    if (length > pos) std::memcpy(buf + pos + ls, cstring + pos, static_cast<std::size_t>(length - pos));
    buf[total] = 0;
    // The new length is measured up to the first 0 byte of the joined text, unlike remove, which
    // passes its computed length.
    int res = assign_bytes(this, buf, qorstring_strlen(buf));
    delete[] buf;
    return res;
}

int qorstring::insert(int pos, char const* s) { return insert(pos, qorstring(s)); }

int qorstring::remove(int i)
{
    if (i < 0 || i >= length) return qorstring_failure;
    return remove(i, i + 1);
}

int qorstring::remove(int a, int b)
{
    if (a < 0) a = 0;
    if (b > length) b = length;
    if (b <= a) return qorstring_failure;
    // Removing 1 to 3 from "abcdef" leaves 6 - 2 = 4 bytes: "a" is copied first, then "def"
    // directly after it.
    int newlength = length - (b - a);
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(newlength) + 1];
    if (buf == nullptr) return qorstring_failure;
    if (a > 0) std::memcpy(buf, cstring, static_cast<std::size_t>(a));
    if (length > b) std::memcpy(buf + a, cstring + b, static_cast<std::size_t>(length - b));
    buf[newlength] = 0;
    int res = assign_bytes(this, buf, newlength);
    delete[] buf;
    return res;
}

int qorstring::append(const qorstring& s) { return insert(length, s); }

int qorstring::append(char const* s) { return insert(length, s); }

int qorstring::append(char c)
{
    // insert expects zero-terminated text, so the single byte gets its own terminator.
    char one[2] = {c, 0};
    return insert(length, one);
}

qorstring qorstring::operator+(const qorstring& s) const
{
    qorstring out;
    out.append(*this);
    out.append(s);
    return out;
}

qorstring qorstring::operator+(char const* s) const
{
    qorstring out;
    out.append(*this);
    out.append(s);
    return out;
}

qorstring qorstring::operator+(char c) const
{
    qorstring out;
    out.append(*this);
    out.append(c);
    return out;
}

int qorstring::find(char c, int start, bool casesensitive) const
{
    if (start < 0) start = 0;
    for (int i = start; i < length; ++i) {
        if (bytes_match(cstring[i], c, casesensitive)) return i;
    }
    return -1;
}

// Tries every starting position in turn, so an occurrence that overlaps a
// failed partial match is still found.
int qorstring::find(char const* s, int start, bool casesensitive) const
{
    int n = qorstring_strlen(s);
    if (n == 0) return -1;
    if (start < 0) start = 0;
    // The bound keeps the whole pattern inside the text, as match_at requires. Searching "aaab"
    // for "aab" fails at 0 on the third byte and succeeds at 1.
    for (int i = start; i + n <= length; ++i) {
        if (match_at(*this, i, s, n, casesensitive)) return i;
    }
    return -1;
}

int qorstring::find(qorstring s, int start, bool casesensitive) const
{
    // The pattern is passed on as zero-terminated text, so it ends at its first 0 byte, and a null
    // buffer finds nothing.
    return find(static_cast<char const*>(s.cstring), start, casesensitive);
}

int qorstring::findright(char c, int start, bool casesensitive) const
{
    if (start < 0) start = 0;
    // In "abcb" with start 1 the scan begins at 4 - 1 - 1 = 2, skipping the last "b", and returns
    // 1.
    for (int i = length - start - 1; i >= 0; --i) {
        if (bytes_match(cstring[i], c, casesensitive)) return i;
    }
    return -1;
}

// The occurrence must end at or before index length - start - 1; every
// starting position is tried from the right.
int qorstring::findright(char const* s, int start, bool casesensitive) const
{
    int n = qorstring_strlen(s);
    if (n == 0) return -1;
    if (start < 0) start = 0;
    // For "abc" in "abcabc" with start 1 the first candidate is 6 - 1 - 3 = 2; the match at 3
    // would use the skipped byte, so the result is 0.
    for (int i = length - start - n; i >= 0; --i) {
        if (match_at(*this, i, s, n, casesensitive)) return i;
    }
    return -1;
}

int qorstring::findright(qorstring s, int start, bool casesensitive) const
{
    return findright(static_cast<char const*>(s.cstring), start, casesensitive);
}

void qorstring::tolower()
{
    // The qualifier selects the free byte function; the bare name would find this member, which
    // takes no argument.
    for (int i = 0; i < length; ++i) cstring[i] = qor::tolower(cstring[i]);
}

void qorstring::toupper()
{
    for (int i = 0; i < length; ++i) cstring[i] = qor::toupper(cstring[i]);
}

qorstring qorstring::lower() const
{
    qorstring out(*this);
    out.tolower();
    return out;
}

qorstring qorstring::upper() const
{
    qorstring out(*this);
    out.toupper();
    return out;
}

int qorstring::sprintf(int n, char const* fmt, ...)
{
    if (n < 0) n = 0;
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(n) + 1]();
    if (buf == nullptr) return 0;
    if (n > 0 && fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        // The limit n includes the terminator, so n = 4 with 12345 under "%d" stores "123". Output
        // goes to a separate buffer, so arguments may point into this string's current text.
        vsnprintf(buf, static_cast<std::size_t>(n), fmt, args);
        va_end(args);
    }
    buf[n] = 0;
    assign_bytes(this, buf, qorstring_strlen(buf));
    delete[] buf;
    return 0;
}

bool qorstring::isvalidnumber() const
{
    if (cstring == nullptr) return false;
    double d = 0.0;
    // sscanf returns 1 for a converted number, 0 when the text does not start with one, and EOF,
    // which is also nonzero, when the input ends before any conversion. Trailing text is ignored,
    // so "12abc" gives true.
    return std::sscanf(cstring, "%lf", &d) != 0;
}

double qorstring::strtonum() const { return qorstrtonum(cstring); }

} // namespace qor
