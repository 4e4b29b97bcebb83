// Exact printf("%1.6g") of a float, several times faster than the C
// library's.
//
// "%.6g" rounds the exact binary value to 6 significant digits, ties to even
// (the C library's behaviour in the default rounding mode). A float is
// m * 2^q with m < 2^24, so the scaled value m * 2^q / 10^s that holds the six
// digits, and its remainder, can be computed exactly in 128-bit integers
// over the whole float range; no floating-point step can misround.
#include "mesh_io/format_float.hpp"

#include <cstdint>
#include <cstring>

namespace qorcuda::fractallevelset {

namespace {

typedef unsigned __int128 u128;

const char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 5^0 .. 5^55: the scale exponents of floats stay within [-51, 33].
struct pow5_table {
    u128 p[56];
    constexpr pow5_table() : p()
    {
        u128 v = 1;
        for (int i = 0; i < 56; ++i) {
            p[i] = v;
            v *= 5;
        }
    }
};
constexpr pow5_table pow5;

// The 64-bit powers used for the common magnitudes (values from about 1e-11
// to 1e6, where m * 5^t still fits in 64 bits).
constexpr uint64_t pow5_64[17] = {1ull,          5ull,           25ull,          125ull,         625ull,
                                  3125ull,       15625ull,       78125ull,       390625ull,      1953125ull,
                                  9765625ull,    48828125ull,    244140625ull,   1220703125ull,  6103515625ull,
                                  30517578125ull, 152587890625ull};

// Sets *ip to floor(m * 2^q / 10^s) and returns whether rounding that to the
// nearest integer, ties to even, goes up.
inline bool scaled_digits(uint64_t m, int q, int s, uint64_t* ip)
{
    if (s <= 0) {
        // m * 2^q * 10^t = (m * 5^t) * 2^(q + t), t = -s.
        const int t = -s;
        const int k = q + t;
        if (t <= 16 && k > -64) {
            const uint64_t n = m * pow5_64[t];
            if (k >= 0) {
                *ip = n << k;
                return false;
            }
            const int sh = -k;
            *ip = n >> sh;
            const uint64_t rem = n & ((uint64_t(1) << sh) - 1);
            const uint64_t half = uint64_t(1) << (sh - 1);
            return rem > half || (rem == half && (*ip & 1));
        }
        const u128 n = u128(m) * pow5.p[t];
        if (k >= 0) {
            *ip = uint64_t(n << k);
            return false;
        }
        const int sh = -k;
        *ip = uint64_t(n >> sh);
        const u128 rem = n & ((u128(1) << sh) - 1);
        const u128 half = u128(1) << (sh - 1);
        return rem > half || (rem == half && (*ip & 1));
    }
    // m * 2^q / 10^s = m * 2^(q - s) / 5^s: only large values get here.
    const int k = q - s;
    u128 num;
    u128 den;
    if (k >= 0) {
        num = u128(m) << k;
        den = pow5.p[s];
    } else {
        num = m;
        den = pow5.p[s] << (-k);
    }
    const u128 quo = num / den;
    const u128 rem = num - quo * den;
    *ip = uint64_t(quo);
    return 2 * rem > den || (2 * rem == den && (*ip & 1));
}

// floor(log10(m * 2^q)), exactly. floor(log10(2^e2)) is the exponent or
// one less; the six-digit window shows which.
int decimal_exponent(uint64_t m, int q)
{
    const int e2 = q + (63 - __builtin_clzll(m));
    int e10 = (e2 * 78913) >> 18;
    for (;;) {
        uint64_t ip = 0;
        scaled_digits(m, q, e10 - 5, &ip);
        if (ip >= 1000000u)
            ++e10;
        else if (ip < 100000u)
            --e10;
        else
            return e10;
    }
}

// A binade of normal floats holds at most one power of ten, so its decimal
// exponent is that of its first value, plus one from a threshold mantissa
// on. A lookup instead of a trial scaling that often needs a second try.
struct binade_table {
    int16_t e10[256];
    uint32_t step[256];  // first mantissa (with the hidden bit) of the next decade, or 2^24
    binade_table()
    {
        for (int b = 1; b < 255; ++b) {
            const int q = b - 150;
            e10[b] = int16_t(decimal_exponent(0x800000u, q));
            uint32_t lo = 0x800000u;   // exponent e10[b]
            uint32_t hi = 0x1000000u;  // first mantissa known to be above it
            if (decimal_exponent(0xffffffu, q) == e10[b]) lo = hi - 1;
            while (hi - lo > 1) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (decimal_exponent(mid, q) == e10[b])
                    lo = mid;
                else
                    hi = mid;
            }
            step[b] = hi;
        }
        e10[0] = e10[255] = 0;
        step[0] = step[255] = 0;
    }
};
// Built on first use, so that formatting works from any static initialiser.
const binade_table& binades()
{
    static const binade_table table;
    return table;
}

} // namespace

char* put_float_g6(char* p, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    *p = '-';
    p += bits >> 31;
    const uint32_t bexp = (bits >> 23) & 0xffu;
    const uint32_t frac = bits & 0x7fffffu;
    if (bexp == 0xffu) {
        memcpy(p, frac != 0 ? "nan" : "inf", 3);
        return p + 3;
    }
    if (bexp == 0 && frac == 0) {
        *p = '0';
        return p + 1;
    }
    const uint64_t m = bexp != 0 ? (frac | 0x800000u) : frac;
    const int q = bexp != 0 ? int(bexp) - 150 : -149;
    int e10;
    if (bexp != 0) {
        const binade_table& b = binades();
        e10 = b.e10[bexp] + int(m >= b.step[bexp]);
    } else {
        e10 = decimal_exponent(m, q);  // subnormals
    }

    uint64_t ip = 0;
    const bool up = scaled_digits(m, q, e10 - 5, &ip);
    uint32_t d = uint32_t(ip) + (up ? 1u : 0u);
    if (d == 1000000u) {  // 999999.5 and the like round to a new digit count
        d = 100000u;
        ++e10;
    }

    char dig[16] = {};  // six digits, then zeros for the whole-word copies
    memcpy(dig, digit_pairs + 2 * (d / 10000u), 2);
    memcpy(dig + 2, digit_pairs + 2 * ((d / 100u) % 100u), 2);
    memcpy(dig + 4, digit_pairs + 2 * (d % 100u), 2);
    // Significant digits left once trailing zeros are dropped (d >= 100000).
    const int nd = 6 - int(d % 10u == 0) - int(d % 100u == 0) - int(d % 1000u == 0) - int(d % 10000u == 0) -
                   int(d % 100000u == 0);

    if (e10 >= -4 && e10 < 6) {
        // ddd.ddd or 0.000ddd. The two layouts differ only in offsets, which
        // are picked without branching: the sign of e10 is as random as the
        // data and a mispredicted branch costs more than the extra stores.
        const bool small = e10 < 0;
        const int nint = e10 + 1;
        const int lead = small ? 1 - e10 : 0;          // where the digits start
        const int from = small ? 0 : nint;             // second copy: digits after the point
        const int to = small ? lead : nint + 1;
        const int dot = small ? 1 : nint;
        const int len = small ? lead + nd : (nd > nint ? nd + 1 : nint);
        memcpy(p, "0.000000", 8);
        memcpy(p + lead, dig, 8);
        memcpy(p + to, dig + from, 8);
        p[dot] = '.';
        return p + len;
    }
    // d.ddddde+XX; float exponents have two digits.
    p[0] = dig[0];
    p[1] = '.';
    memcpy(p + 2, dig + 1, 8);
    p += nd > 1 ? nd + 1 : 1;
    const int ae = e10 < 0 ? -e10 : e10;
    p[0] = 'e';
    p[1] = e10 < 0 ? '-' : '+';
    memcpy(p + 2, digit_pairs + 2 * ae, 2);
    return p + 4;
}

int format_float_g6(char* out, float v)
{
    char buf[stl_floatchars_max + float_g6_slack];
    const int n = int(put_float_g6(buf, v) - buf);
    memcpy(out, buf, size_t(n));
    return n;
}

} // namespace qorcuda::fractallevelset
