// qorstring: dynamic byte string owning a zero-terminated heap buffer of
// exactly length + 1 bytes. Failures are reported by return codes and
// messages, never by exceptions. Every size change allocates a new buffer,
// so edits cost a copy of the whole string.
#ifndef QOR_QORSTRING4_CLASS_HPP
#define QOR_QORSTRING4_CLASS_HPP

#include "qorarray.hpp"
#include "qorstring4_portability.hpp"

namespace qor {

static constexpr int qorstring_success = 1;
static constexpr int qorstring_failure = -1;

class qorstring {
public:
    char* cstring;  // length + 1 bytes, cstring[length] == 0; null only after a move
    char dummy;     // handed out by the index operators for an index out of range
    int length;     // bytes, not counting the terminating 0

    qorstring();
    qorstring(char const* s);
    qorstring(const qorstring& other);
    qorstring(qorstring&& other) noexcept;
    ~qorstring();

    qorstring& operator=(const qorstring& other);
    qorstring& operator=(qorstring&& other) noexcept;
    qorstring& operator=(char const* s);

    int size() const;

    // Index 0 .. length (the terminating 0 included); any other index
    // yields dummy, which the non-const forms reset to 0 first.
    char& operator[](int i);
    const char& operator[](int i) const;
    char& at(int i);
    const char& at(int i) const;

    // New buffer of n + 1 zeroed bytes (n < 0 counts as 0) holding the old
    // bytes that fit. Returns 1, or -1 leaving the string unchanged.
    int resize(int n);
    int clear();
    int setall(char c, int n);
    // Cuts the string at its first 0 byte.
    int shrinktofit();

    // Exact comparison of the texts up to their first 0 byte.
    bool operator==(const qorstring& other) const;
    bool operator==(char const* s) const;
    bool operator!=(const qorstring& other) const;
    bool operator!=(char const* s) const;

    // Lexicographic over all length bytes, compared as unsigned; a proper
    // prefix is smaller.
    bool operator<(const qorstring& other) const;
    bool operator<(char const* s) const;
    bool operator>(const qorstring& other) const;
    bool operator>(char const* s) const;

    // Bytes max(0, a) .. min(b, length) - 1; empty when that range is empty.
    // out may be this string.
    int substring(int a, int b, qorstring* out) const;
    qorstring substring(int a, int b) const;

    // Nothing happens unless 0 <= pos <= length. Returns 1, or -1 when
    // nothing was inserted.
    int insert(int pos, qorstring s);
    int insert(int pos, char const* s);

    // remove(i) removes byte i; remove(a, b) removes bytes max(0, a) ..
    // min(length, b) - 1. An empty or reversed range removes nothing.
    int remove(int i);
    int remove(int a, int b);

    int append(const qorstring& s);
    int append(char const* s);
    int append(char c);

    qorstring operator+(const qorstring& s) const;
    qorstring operator+(char const* s) const;
    qorstring operator+(char c) const;

    // Searches. casesensitive false compares after tolower. start must lie
    // in 0 .. length. find returns the first index at or after start;
    // findright skips start bytes at the right end and returns the index
    // where the rightmost match begins. -1 when there is no match; an empty
    // or null text matches nowhere.
    int find(char c, int start = 0, bool casesensitive = true) const;
    int find(char const* s, int start = 0, bool casesensitive = true) const;
    int find(qorstring s, int start = 0, bool casesensitive = true) const;
    int findright(char c, int start = 0, bool casesensitive = true) const;
    int findright(char const* s, int start = 0, bool casesensitive = true) const;
    int findright(qorstring s, int start = 0, bool casesensitive = true) const;

    void tolower();
    void toupper();
    qorstring lower() const;
    qorstring upper() const;

    // Formats into at most n - 1 characters (vsnprintf limited to n bytes).
    // Returns 0; on allocation failure the string is unchanged.
    int sprintf(int n, char const* fmt, ...) __attribute__((format(printf, 3, 4)));

    // True unless "%lf" fails to convert (so also true for blank text).
    bool isvalidnumber() const;
    // The leading number as a double, NaN when there is none.
    double strtonum() const;

    // Text helpers: each applies the free function of the same name
    // (qorstring4_convenience1.hpp) to this string. split, splitwhitespace,
    // stripallwhitespace, stripnewlines, path_splitext, path_split and
    // select_between are defined together with those free functions.
    qorarray<qorstring> splitlines() const;
    qorarray<qorstring> split(char delim) const;
    qorarray<qorstring> split(char const* delim) const;
    qorarray<qorstring> splitfirst(char delim) const;
    qorarray<qorstring> splitfirst(char const* delim) const;
    qorarray<qorstring> splitwhitespace() const;
    qorstring stripwhitespace() const;
    qorstring stripallwhitespace() const;
    qorstring stripnewlines() const;
    qorarray<qorstring> splitalphanum() const;
    qorarray<qorstring> path_splitext() const;
    qorarray<qorstring> path_split() const;
    qorstring select_between(char const* a, char const* b) const;
};

// Resets s to the empty string with a fresh one-byte buffer; on allocation
// failure prints a message and leaves cstring null.
void _qorstring_init(qorstring* s);

} // namespace qor

#endif
