// The triangle bag and its ASCII STL writer.
//
// A mesh of a few million triangles is several hundred megabytes of text, and
// printf-style formatting of its numbers costs more than meshing it. The
// writer therefore formats numbers with its own exact "%1.6g" routine (a few
// times faster than the standard library's) and formats chunks of facets on
// several threads, which write them to the file in order.
#include "qorcufracls_bagoftriangles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cuvec3f.hpp"
#include "qorcu_constants.hpp"
#include "qorcu_cpupool.hpp"
#include "qorcufracls_tetrahedron.hpp"

namespace qorcuda {
namespace fractallevelset {

bagoftriangles::bagoftriangles() { tris.resize(0); }

bagoftriangles::~bagoftriangles() { tris.resize(0); }

void bagoftriangles::adopt(cuarray<float>& mesh)
{
    std::swap(tris.data, mesh.data);
    std::swap(tris.length, mesh.length);
}

namespace {

// ---------------------------------------------------------------------------
// Numbers
//
// "%.6g" rounds the exact binary value to 6 significant digits, ties to even
// (the C library's behaviour in the default rounding mode). A float is
// m * 2^q with m < 2^24, so the scaled value m * 2^q / 10^s that holds the six
// digits, and its remainder, can be computed exactly in 128-bit integers
// over the whole float range; no floating-point step can misround.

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

// The formatter behind format_float_g6 and the facet writer. It stores in
// whole 8-byte words and so may scribble on up to g6_slack bytes from p,
// past the end it returns; the caller's buffer must have that room.
constexpr int g6_slack = 16;

inline char* put_g6(char* p, float v)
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

} // namespace

int format_float_g6(char* out, float v)
{
    char buf[stl_floatchars_max + g6_slack];
    const int n = int(put_g6(buf, v) - buf);
    memcpy(out, buf, size_t(n));
    return n;
}

namespace {

// ---------------------------------------------------------------------------
// Facets

constexpr char stl_header[] = "solid levelset\n";
constexpr char stl_footer[] = "endsolid levelset\n";
constexpr char facet_open[] = "facet normal ";
constexpr char loop_open[] = "\touter loop\n";
constexpr char vertex_open[] = "\t\tvertex ";
constexpr char facet_close[] = "\tendloop\nendfacet\n";

template <size_t N>
constexpr size_t litlen(const char (&)[N])
{
    return N - 1;
}

// Three numbers, two blanks and a line feed.
constexpr size_t triple_max = 3 * stl_floatchars_max + 3;
constexpr size_t facet_max = litlen(facet_open) + triple_max + litlen(loop_open) +
                             3 * (litlen(vertex_open) + triple_max) + litlen(facet_close);

inline char* put_triple(char* p, float x, float y, float z)
{
    p = put_g6(p, x);
    *p++ = ' ';
    p = put_g6(p, y);
    *p++ = ' ';
    p = put_g6(p, z);
    *p++ = '\n';
    return p;
}

inline char* put_literal(char* p, const char* s, size_t n)
{
    memcpy(p, s, n);
    return p + n;
}

// Formats triangles [first, last) of d into out (room for facet_max bytes
// per triangle and g6_slack more) and returns the number of bytes.
size_t format_facets(char* out, const float* d, int64_t first, int64_t last)
{
    char* p = out;
    for (int64_t i = first; i < last; ++i) {
        const float* t = d + 9 * i;
        const triangle tri(cuvec3f(t[0], t[1], t[2]), cuvec3f(t[3], t[4], t[5]), cuvec3f(t[6], t[7], t[8]));
        const cuvec3f n = tri.normal();
        p = put_literal(p, facet_open, litlen(facet_open));
        p = put_triple(p, n.x, n.y, n.z);
        p = put_literal(p, loop_open, litlen(loop_open));
        for (int v = 0; v < 3; ++v) {
            p = put_literal(p, vertex_open, litlen(vertex_open));
            p = put_triple(p, t[3 * v], t[3 * v + 1], t[3 * v + 2]);
        }
        p = put_literal(p, facet_close, litlen(facet_close));
    }
    return size_t(p - out);
}

// ---------------------------------------------------------------------------
// The file

bool write_all(int fd, const char* buf, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        buf += w;
        n -= size_t(w);
    }
    return true;
}

struct stl_output {
    std::string target;  // where the finished file ends up
    std::string temp;    // the file being written; empty when writing in place
    int fd = -1;
};

// Opens the file the text is written to. A regular (or not yet existing)
// target gets a fresh temporary beside it, in the same directory so that the
// final rename stays on one file system. Creates nothing on failure.
bool open_output(const char* fname, stl_output* out)
{
    if (fname == nullptr || fname[0] == '\0') return false;
    out->target = fname;
    struct stat st;
    if (lstat(fname, &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link.
        char* real = realpath(fname, nullptr);
        if (real != nullptr) {
            out->target = real;
            free(real);
        }
    }
    const bool exists = stat(out->target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return false;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced: write to it directly.
        out->fd = open(out->target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        return out->fd >= 0;
    }
    // A file we could not open for writing is not replaced behind its back.
    if (exists && access(out->target.c_str(), W_OK) != 0) return false;

    const size_t slash = out->target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : out->target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out->target : out->target.substr(slash + 1);
    if (base.empty()) return false;

    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and named after the target so a leftover is recognisable.
        const std::string name = dir + "." + base.substr(0, 64) + ".tmp" + std::to_string(getpid()) + "_" +
                                 std::to_string(serial.fetch_add(1));
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // The replacement keeps the permissions of the file it replaces.
            if (exists) (void)fchmod(fd, st.st_mode & 07777);
            out->temp = name;
            out->fd = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Closes the output and, when everything was written, puts the temporary in
// place of the target; otherwise removes it. Returns whether the target now
// holds the whole text.
bool close_output(stl_output* out, bool ok)
{
    if (close(out->fd) != 0) ok = false;  // delayed write errors surface here
    out->fd = -1;
    if (!out->temp.empty()) {
        if (ok && rename(out->temp.c_str(), out->target.c_str()) != 0) ok = false;
        if (!ok) unlink(out->temp.c_str());
    }
    return ok;
}

// About a megabyte of text per chunk: large writes, and enough chunks to keep
// every thread busy on meshes of a few thousand triangles and up.
constexpr int64_t chunk_facets = 4096;
constexpr int max_format_threads = 32;
// Past about 8 threads the formatting outpaces the one-at-a-time writes into
// the file, and more threads only compete for the CPUs.
constexpr int auto_format_threads = 8;
constexpr size_t chunk_bytes = size_t(chunk_facets) * facet_max + g6_slack;

bool write_facets_serial(int fd, const float* d, int64_t n)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[chunk_bytes]);
    if (!buf) return false;
    for (int64_t first = 0; first < n; first += chunk_facets) {
        const size_t len = format_facets(buf.get(), d, first, std::min(n, first + chunk_facets));
        if (!write_all(fd, buf.get(), len)) return false;
    }
    return true;
}

// Formats and writes the facets on nthreads threads (the caller among them).
// Each thread claims the next chunk, formats it into its own buffer, waits
// until every earlier chunk is written and writes its own. The file sees one
// writer at a time, in chunk order, and each chunk is written by the thread
// that just formatted it, while it is still in that core's cache.
bool write_facets(int fd, const float* d, int64_t n, int nthreads)
{
    const int64_t nchunks = (n + chunk_facets - 1) / chunk_facets;
    if (nchunks == 0) return true;
    if (nthreads <= 0) nthreads = std::min(util::cpupool_cpucount(), auto_format_threads);
    nthreads = int(std::min<int64_t>(std::min(nthreads, max_format_threads), nchunks));
    if (nthreads <= 1) return write_facets_serial(fd, d, n);

    std::unique_ptr<char[]> bufs(new (std::nothrow) char[chunk_bytes * size_t(nthreads)]);
    if (!bufs) return false;
    std::mutex m;
    std::condition_variable cv;
    int64_t next_claim = 0;  // chunks are claimed in order...
    int64_t written = 0;     // ...so the one written next always has a thread
    bool failed = false;

    auto format_tf = [&](int slot) {
        char* buf = bufs.get() + chunk_bytes * size_t(slot);
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            const int64_t c = next_claim++;
            if (c >= nchunks || failed) return;
            lk.unlock();
            const int64_t first = c * chunk_facets;
            const size_t len = format_facets(buf, d, first, std::min(n, first + chunk_facets));
            lk.lock();
            cv.wait(lk, [&] { return failed || written == c; });
            if (failed) return;
            lk.unlock();
            const bool ok = write_all(fd, buf, len);
            lk.lock();
            written = c + 1;
            if (!ok) failed = true;
            cv.notify_all();
        }
    };

    std::vector<std::thread> workers;
    for (int i = 1; i < nthreads; ++i) {
        try {
            workers.emplace_back(format_tf, i);
        } catch (...) {
            break;  // carry on with the threads that could be started
        }
    }
    format_tf(0);
    for (auto& w : workers) w.join();
    return !failed;
}

} // namespace

int bagoftriangles::save_stl(const char* fname, int nthreads) const
{
    const int64_t n = tris.length >= 9 ? tris.length / 9 : 0;
    if (n > 0 && tris.data == nullptr) return qorcu_failure;

    stl_output out;
    if (!open_output(fname, &out)) return qorcu_failure;
    bool ok = write_all(out.fd, stl_header, litlen(stl_header));
    ok = ok && write_facets(out.fd, tris.data, n, nthreads);
    ok = ok && write_all(out.fd, stl_footer, litlen(stl_footer));
    return close_output(&out, ok) ? qorcu_success : qorcu_failure;
}

} // namespace fractallevelset
} // namespace qorcuda
