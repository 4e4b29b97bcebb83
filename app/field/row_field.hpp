// Host math of the fractal field: the library functions behind the
// per-point field on the host side, and the row and points evaluators that
// compute the field for many points at once with vector instructions.
//
// What follows is about the angle form. The angle-free step of integer
// exponents (field/angle_free_power.hpp) calls no library function and
// gives the same bits at every level.
//
// Both go through SLEEF's deterministic functions, whose scalar and vector
// forms of one family return the same bits, so a row evaluated here equals
// the per-point field at every point, bit for bit. The instruction-set level
// is chosen once from what the processor offers; it also picks the family:
//   avx2    8 lanes, FMA family (scalar form needs FMA, the vector AVX2)
//   sse4    4 lanes, non-FMA family
//   scalar  one point at a time, non-FMA family
// sse4 and scalar give the same values; avx2 differs from them in the last
// bits of a few results, and with it, through the iteration, in the sign of
// some points near the surface.
//
// Accuracy: the arccosine, arctangent and sine-cosine are SLEEF's 3.5-ulp
// functions (at most 3.5 units in the last place from the correctly rounded
// value), the power its 1-ulp function (there is no faster one). The 3.5-ulp
// set makes the field about a quarter cheaper than the 1-ulp set; the
// iteration amplifies any rounding so much that the share of sample points
// whose sign differs from a double-precision evaluation barely moves (on the
// 125-cell bulb grid: 0.118 % with the C library, 0.121 % with 1 ulp,
// 0.130 % with 3.5 ulp).
//
// This header stays free of the platform header and of SLEEF's, so the
// vector sources compile as plain C++ with their own instruction flags.
#ifndef QORCUFRACLS_FUNCTION_SIMD_HPP
#define QORCUFRACLS_FUNCTION_SIMD_HPP

namespace qorcuda::fractallevelset {

enum class field_isa { scalar = 0, sse4 = 1, avx2 = 2 };

// "scalar", "sse4" or "avx2".
const char* field_isa_name(field_isa isa);

// Whether this processor (and this build) can run the level.
bool field_isa_available(field_isa isa);

// The level in use: the best available one unless field_isa_select changed it.
field_isa field_isa_active();

// Makes an available level the one in use for the per-point field and the
// row evaluator alike; returns false and changes nothing otherwise. Meant for
// tests and benchmarks, between runs, not while a run evaluates the field.
bool field_isa_select(field_isa isa);

// The field settings as plain values (main_functionpars without the vector
// type, so this header needs nothing else).
struct field_settings {
    int fractaliter;
    float threshold;
    float freezethresh;
    float exponent;
    bool isjulia;
    float cx, cy, cz;  // the Julia constant
    int degree;        // the angle-free step's integer exponent, or 0 for the angle form
};

// out[i] = field at (x[i], y, z) for 0 <= i < n, with the active level.
void field_row(const float* x, long n, float y, float z, const field_settings& s, float* out);

// The same with a given level, whatever is active (the active one if the
// given level is not available).
void field_row_isa(field_isa isa, const float* x, long n, float y, float z, const field_settings& s, float* out);

// out[i] = field at (x[i], y[i], z[i]) for 0 <= i < n, with the active level:
// the points evaluator, whose lanes take points anywhere. A point's value is
// the one the row evaluator gives it, bit for bit; it fills the lanes where
// rows are too short to (grids a few cells wide along x).
void field_points(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out);

// The same with a given level, as field_row_isa.
void field_points_isa(field_isa isa, const float* x, const float* y, const float* z, long n, const field_settings& s,
                      float* out);

// The single-precision functions of the per-point field on the host, from the
// family of the active level.
namespace host_field_math {
float acosf(float x);
float atan2f(float y, float x);
float powf(float x, float y);
void sincosf(float x, float* s, float* c);
} // namespace host_field_math

} // namespace qorcuda::fractallevelset

#endif
