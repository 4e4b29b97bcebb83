// Row evaluator with 8 lanes of AVX2 and SLEEF's deterministic FMA family,
// and the family's scalar forms for the per-point field (SLEEF declares
// them only where FMA is enabled). Compiled with -mavx2 -mfma; called only
// when the processor has both.
#include <immintrin.h>
#include <sleef.h>

#include "field/row_field_lanes.hpp"

namespace qorcuda::fractallevelset {

namespace {

// A mask has the same register type as the values: a true lane is all one bits, a false lane all
// zero bits. Comparisons and mask_from_bits produce that form, and and_mask, movemask and select
// consume it.
struct avx2_lanes {
    using vf = __m256;
    using vm = __m256;
    static constexpr int width = 8;
    // Needs a 32-byte aligned address, which evaluate's local arrays have. The caller's x and out
    // are accessed one float at a time there, so they need no alignment.
    static vf load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, vf a) { _mm256_store_ps(p, a); }
    static vf set1(float a) { return _mm256_set1_ps(a); }
    static vf add(vf a, vf b) { return _mm256_add_ps(a, b); }
    static vf sub(vf a, vf b) { return _mm256_sub_ps(a, b); }
    static vf mul(vf a, vf b) { return _mm256_mul_ps(a, b); }
    static vf div(vf a, vf b) { return _mm256_div_ps(a, b); }
    static vf sqrt(vf a) { return _mm256_sqrt_ps(a); }
    // The ordered predicate is false when either side is NaN, so a NaN length does not count as
    // escaped and that lane runs until its deadline.
    static vm gt(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static vm eq(vf a, vf b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static vm and_mask(vm a, vm b) { return _mm256_and_ps(a, b); }
    static vf signed_one(vf a)
    {
        // -0.0f has only the sign bit set, so the AND isolates each lane's sign and the OR puts it
        // on 1.0f: -2.5 gives -1, and -0.0f also gives -1.
        return _mm256_or_ps(_mm256_and_ps(a, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(1.0f));
    }
    static unsigned movemask(vm m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
    static vm mask_from_bits(unsigned bits)
    {
        const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane);
        // Each lane tests its own bit. For bits = 5, lanes 0 and 2 keep 1 and 4 and compare equal,
        // giving all ones; lane 1 keeps 0, which differs from 2, and gives zero.
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane));
    }
    // The blend takes its second operand where the mask's sign bit is set, hence b before a.
    static vf select(vm m, vf a, vf b) { return _mm256_blendv_ps(b, a, m); }
    static vf acos(vf a) { return Sleef_finz_acosf8_u35avx2(a); }
    static vf atan2(vf y, vf x) { return Sleef_finz_atan2f8_u35avx2(y, x); }
    static vf pow(vf x, vf y) { return Sleef_finz_powf8_u10avx2(x, y); }
    static void sincos(vf a, vf& s, vf& c)
    {
        const Sleef___m256_2 r = Sleef_finz_sincosf8_u35avx2(a);
        s = r.x;
        c = r.y;
    }
};

} // namespace

void field_row_avx2(const float* x, long n, float y, float z, const field_settings& s, float* out)
{
    simd_row::evaluate_row<avx2_lanes>(x, n, y, z, s, out);
}

void field_points_avx2(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out)
{
    simd_row::evaluate_points<avx2_lanes>(x, y, z, n, s, out);
}

namespace fma_field_math {

// Scalar forms of the family the lanes above call, at the same accuracy; host_field_math uses them
// while avx2 is active, so changing one side alone would break the match with rows.
float acosf(float x) { return Sleef_finz_acosf1_u35purecfma(x); }
float atan2f(float y, float x) { return Sleef_finz_atan2f1_u35purecfma(y, x); }
float powf(float x, float y) { return Sleef_finz_powf1_u10purecfma(x, y); }

void sincosf(float x, float* s, float* c)
{
    const Sleef_float_2 r = Sleef_finz_sincosf1_u35purecfma(x);
    *s = r.x;
    *c = r.y;
}

} // namespace fma_field_math

} // namespace qorcuda::fractallevelset
