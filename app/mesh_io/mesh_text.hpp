// Numbers of the welded text formats (OBJ, the 3MF model): floats in the
// shortest form that reads back as the same float, whole numbers in
// decimal.
#ifndef QORCUFRACLS_MESHTEXT_HPP
#define QORCUFRACLS_MESHTEXT_HPP

#include <charconv>
#include <cstdint>

namespace qorcuda::fractallevelset {

// Longest text put_float_shortest writes ("-1.1754944e-38").
constexpr int shortest_float_chars = 15;
// Longest text put_index writes (a 64-bit number).
constexpr int index_chars = 20;

inline char* put_float_shortest(char* p, float v) { return std::to_chars(p, p + shortest_float_chars, v).ptr; }

inline char* put_index(char* p, int64_t v) { return std::to_chars(p, p + index_chars, v).ptr; }

inline char* put_text(char* p, const char* s)
{
    while (*s != 0) *p++ = *s++;
    return p;
}

} // namespace qorcuda::fractallevelset

#endif
