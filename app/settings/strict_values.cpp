// The strict readers of the parameter file's values.
#include "settings/strict_values.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorstring4_convenience1.hpp"
#include "qorstring4_portability.hpp"

namespace qorcuda::fractallevelset::settings_internal {

// Optional blanks, an optional sign, one or more decimal digits, optional
// blanks, nothing else.
numparse strict_int(const qor::qorstring& s, int* out)
{
    int i = 0;
    const int n = s.length;
    while (i < n && qor::qorstring_isspace(s.cstring[i])) ++i;
    bool negative = false;
    if (i < n && (s.cstring[i] == '+' || s.cstring[i] == '-')) negative = s.cstring[i++] == '-';
    const int digits0 = i;
    long long v = 0;
    bool big = false;
    while (i < n && s.cstring[i] >= '0' && s.cstring[i] <= '9') {
        if (!big) {
            v = v * 10 + (s.cstring[i] - '0');
            if (v > static_cast<long long>(INT_MAX) + 1) big = true;
        }
        ++i;
    }
    if (i == digits0) return numparse::not_number;
    while (i < n && qor::qorstring_isspace(s.cstring[i])) ++i;
    if (i != n) return numparse::not_number;
    if (negative) v = -v;
    if (big || v < INT_MIN || v > INT_MAX) return numparse::out_of_range;
    *out = static_cast<int>(v);
    return numparse::ok;
}

// Optional blanks, a decimal number (optional sign, digits with an optional
// point, or a point and digits, then an optional exponent), optional
// blanks, nothing else. Words such as "nan" or "inf" are not numbers here.
bool strict_decimal(char const* c, int n)
{
    int i = 0;
    auto digits = [&]() {
        const int b = i;
        while (i < n && c[i] >= '0' && c[i] <= '9') ++i;
        return i - b;
    };
    while (i < n && qor::qorstring_isspace(c[i])) ++i;
    if (i < n && (c[i] == '+' || c[i] == '-')) ++i;
    int mantissa = digits();
    if (i < n && c[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < n && (c[i] == 'e' || c[i] == 'E')) {
        ++i;
        if (i < n && (c[i] == '+' || c[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    while (i < n && qor::qorstring_isspace(c[i])) ++i;
    return i == n;
}

// A decimal number (strict_decimal) that rounds to a finite float. The
// smallest magnitude that rounds up to infinity is FLT_MAX plus half its
// last place, 2^128 - 2^103: "3.4028235e38", FLT_MAX as printed, still
// reads as FLT_MAX, while "1e39" is refused. A tiny value rounds to zero
// as it would anywhere.
numparse strict_float(char const* c, int n, float* out)
{
    if (!strict_decimal(c, n)) return numparse::not_number;
    const double d = qor::qorstrtonum(std::string(c, static_cast<size_t>(n)).c_str());
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (!(std::fabs(d) < overflow)) return numparse::out_of_range;
    *out = static_cast<float>(d);
    return numparse::ok;
}

// Three numbers (strict_float each), optionally in parentheses, separated
// by a comma or by blanks: "(1,2,3)", "1, 2, 3" and "1 2 3" are the same.
// Anything else (a component that is no number, fewer or more than three,
// an empty component between two commas, an unclosed parenthesis) is
// not_number; a number beyond the float range is out_of_range.
numparse strict_vector(const qor::qorstring& s, cuvec3f* out)
{
    char const* c = s.cstring;
    int b = 0, e = s.length;
    while (b < e && qor::qorstring_isspace(c[b])) ++b;
    while (e > b && qor::qorstring_isspace(c[e - 1])) --e;
    const bool open = b < e && c[b] == '(';
    const bool close = e > b && c[e - 1] == ')';
    if (open != close || (open && e - b < 2)) return numparse::not_number;
    if (open) {
        ++b;
        --e;
    }
    float v[3];
    int found = 0;
    bool too_large = false;
    int i = b;
    while (i < e && qor::qorstring_isspace(c[i])) ++i;
    for (;;) {
        const int tb = i;
        while (i < e && c[i] != ',' && !qor::qorstring_isspace(c[i])) ++i;
        if (i == tb || found == 3) return numparse::not_number;
        const numparse r = strict_float(c + tb, i - tb, &v[found]);
        if (r == numparse::not_number) return r;
        too_large = too_large || r == numparse::out_of_range;
        ++found;
        while (i < e && qor::qorstring_isspace(c[i])) ++i;
        if (i == e) break;
        if (c[i] == ',') {
            ++i;
            while (i < e && qor::qorstring_isspace(c[i])) ++i;
            if (i == e) return numparse::not_number;
        }
    }
    if (found != 3) return numparse::not_number;
    if (too_large) return numparse::out_of_range;
    *out = cuvec3f(v[0], v[1], v[2]);
    return numparse::ok;
}

} // namespace qorcuda::fractallevelset::settings_internal
