// Row evaluator with 4 lanes of SSE4.1 and SLEEF's deterministic non-FMA
// family. Compiled with -msse4.1; called only when the processor has it.
#include <immintrin.h>
#include <sleef.h>

#include "field/row_field_lanes.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Offers evaluate the same operations as the other lane types, four points at a time. Masks are
// registers whose lanes are all ones or all zeros.
struct sse4_lanes {
    using vf = __m128;
    using vm = __m128;
    static constexpr int width = 4;
    // The address must be 16-byte aligned; the evaluator's arrays, aligned to 32, satisfy that.
    static vf load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, vf a) { _mm_store_ps(p, a); }
    static vf set1(float a) { return _mm_set1_ps(a); }
    static vf add(vf a, vf b) { return _mm_add_ps(a, b); }
    static vf sub(vf a, vf b) { return _mm_sub_ps(a, b); }
    static vf mul(vf a, vf b) { return _mm_mul_ps(a, b); }
    static vf div(vf a, vf b) { return _mm_div_ps(a, b); }
    static vf sqrt(vf a) { return _mm_sqrt_ps(a); }
    static vm gt(vf a, vf b) { return _mm_cmpgt_ps(a, b); }  // ordered: false for NaN
    static vm eq(vf a, vf b) { return _mm_cmpeq_ps(a, b); }  // ordered: false for NaN
    static vm and_mask(vm a, vm b) { return _mm_and_ps(a, b); }
    // Copies the lane's sign bit onto 1.0f, so a negative zero gives -1, as copysignf does in the
    // scalar lane type.
    static vf signed_one(vf a) { return _mm_or_ps(_mm_and_ps(a, _mm_set1_ps(-0.0f)), _mm_set1_ps(1.0f)); }
    static unsigned movemask(vm m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
    static vm mask_from_bits(unsigned bits)
    {
        const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
        const __m128i set = _mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), lane);
        // Comparing with the lane's own bit turns it into a full mask: bits = 6 selects lanes 1
        // and 2, since 6 & 2 = 2 and 6 & 4 = 4, while lanes 0 and 3 get zero.
        return _mm_castsi128_ps(_mm_cmpeq_epi32(set, lane));
    }
    // The operands are swapped because the blend picks its second one where the mask is set. This
    // instruction is from SSE4.1, the feature best_isa tests for.
    static vf select(vm m, vf a, vf b) { return _mm_blendv_ps(b, a, m); }
    // The four-lane forms of the functions scalar_lanes calls, which is why a change of family or
    // accuracy has to be made in both places.
    static vf acos(vf a) { return Sleef_cinz_acosf4_u35sse4(a); }
    static vf atan2(vf y, vf x) { return Sleef_cinz_atan2f4_u35sse4(y, x); }
    static vf pow(vf x, vf y) { return Sleef_cinz_powf4_u10sse4(x, y); }
    static void sincos(vf a, vf& s, vf& c)
    {
        const Sleef___m128_2 r = Sleef_cinz_sincosf4_u35sse4(a);
        s = r.x;
        c = r.y;
    }
};

} // namespace

void field_row_sse4(const float* x, long n, float y, float z, const field_settings& s, float* out)
{
    simd_row::evaluate_row<sse4_lanes>(x, n, y, z, s, out);
}

void field_points_sse4(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out)
{
    simd_row::evaluate_points<sse4_lanes>(x, y, z, n, s, out);
}

} // namespace qorcuda::fractallevelset
