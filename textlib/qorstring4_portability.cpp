/*
 * Classifies and folds single bytes, and measures, compares and converts zero-terminated text,
 * keeping no state between calls; the number test and the text comparison both fold case through
 * the tolower defined here.
 */
#include "qorstring4_portability.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace qor {

bool qorstring_isspace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

char tolower(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : c;
}

char toupper(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<char>(u - 32) : c;
}

bool qorstring_ischarnumeric(char c)
{
    char l = tolower(c);
    return (l >= '0' && l <= '9') || l == '.' || l == '-' || l == 'e';
}

int qorstring_strlen(char const* s)
{
    if (s == nullptr) return 0;
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

bool qorstrneq(char const* a, char const* b, bool casesensitive)
{
    int la = qorstring_strlen(a);
    int lb = qorstring_strlen(b);
    // Equal lengths let one index stay in range for both texts. Null and "" both measure 0, so
    // they compare equal and neither is dereferenced.
    if (la != lb) return false;
    for (int i = 0; i < la; ++i) {
        char ca = casesensitive ? a[i] : tolower(a[i]);
        char cb = casesensitive ? b[i] : tolower(b[i]);
        if (ca != cb) return false;
    }
    return true;
}

int _local_charcompare(char a, char b)
{
    // Plain char may be signed; without the casts, byte 0xE9 could sort below 'A'.
    unsigned char ua = static_cast<unsigned char>(a);
    unsigned char ub = static_cast<unsigned char>(b);
    if (ua < ub) return -1;
    if (ua > ub) return 1;
    return 0;
}

double qorstrtonum(char const* s)
{
    if (s == nullptr) return std::nan("");
    double d = 0.0;
    // Empty text gives EOF and a failed match gives 0, so both end as NaN; "12abc" gives 12.
    if (std::sscanf(s, "%lf", &d) != 1) return std::nan("");
    return d;
}

} // namespace qor
