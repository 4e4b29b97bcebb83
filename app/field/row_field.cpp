// Choice of the field's host math and the row and points evaluators'
// dispatch; the scalar evaluators and the per-point library calls.
#include "field/row_field.hpp"

#include <atomic>
#include <math.h>
#include <sleef.h>

#include "field/row_field_lanes.hpp"

namespace qorcuda::fractallevelset {

namespace {

// One point at a time, with the non-FMA family's scalar forms.
struct scalar_lanes {
    using vf = float;
    using vm = bool;
    static constexpr int width = 1;
    // Reads a single float, so the aligned arrays the evaluator passes matter only to the vector
    // lane types.
    static vf load(const float* p) { return *p; }
    static void store(float* p, vf a) { *p = a; }
    static vf set1(float a) { return a; }
    static vf add(vf a, vf b) { return a + b; }
    static vf sub(vf a, vf b) { return a - b; }
    static vf mul(vf a, vf b) { return a * b; }
    static vf div(vf a, vf b) { return a / b; }
    static vf sqrt(vf a) { return sqrtf(a); }
    static vm gt(vf a, vf b) { return a > b; }
    static vm eq(vf a, vf b) { return a == b; }
    static vm and_mask(vm a, vm b) { return a && b; }
    // The sign bit decides, not a comparison with zero: -0.0f gives -1 and +0.0f gives +1.
    // angle_free_power depends on this at the pole, where z itself is a signed zero.
    static vf signed_one(vf a) { return copysignf(1.0f, a); }
    // The lone lane is bit 0, the same bit evaluate uses for lane 0 in its alive and done masks.
    static unsigned movemask(vm m) { return m ? 1u : 0u; }
    static vm mask_from_bits(unsigned bits) { return (bits & 1u) != 0; }
    // Both values are computed before the choice, as with vector lanes: at the pole z / rho is
    // still evaluated and its result dropped here.
    static vf select(vm m, vf a, vf b) { return m ? a : b; }
    // These calls must stay in the same family and accuracy as those of the SSE4 lane type, or the
    // two levels would no longer agree bit for bit.
    static vf acos(vf a) { return Sleef_cinz_acosf1_u35purec(a); }
    static vf atan2(vf y, vf x) { return Sleef_cinz_atan2f1_u35purec(y, x); }
    static vf pow(vf x, vf y) { return Sleef_cinz_powf1_u10purec(x, y); }
    static void sincos(vf a, vf& s, vf& c)
    {
        // SLEEF returns the pair with the sine in x and the cosine in y.
        const Sleef_float_2 r = Sleef_cinz_sincosf1_u35purec(a);
        s = r.x;
        c = r.y;
    }
};

void field_row_scalar(const float* x, long n, float y, float z, const field_settings& s, float* out)
{
    simd_row::evaluate_row<scalar_lanes>(x, n, y, z, s, out);
}

void field_points_scalar(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out)
{
    simd_row::evaluate_points<scalar_lanes>(x, y, z, n, s, out);
}

// Tests from the widest level down, so the first match is the best one. Without the x86 row
// sources the answer is scalar on any processor.
field_isa best_isa()
{
#if defined(QORCU_FIELD_X86_ROWS)
    // Both features are required because that source is compiled with both instruction flags; a
    // processor with AVX2 but no FMA falls through to the SSE4 test.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return field_isa::avx2;
    if (__builtin_cpu_supports("sse4.1")) return field_isa::sse4;
#endif
    return field_isa::scalar;
}

// -1 until first asked; then the level in use.
std::atomic<int> active_level{-1};

// Asks the processor on first use and keeps the answer. Relaxed ordering is enough because the
// integer guards no other data, and threads that find it unset together compute the same level.
field_isa active()
{
    int v = active_level.load(std::memory_order_relaxed);
    // Levels start at 0, so a negative number can only mean that none has been chosen yet.
    if (v < 0) {
        v = static_cast<int>(best_isa());
        active_level.store(v, std::memory_order_relaxed);
    }
    return static_cast<field_isa>(v);
}

#if defined(QORCU_FIELD_X86_ROWS)
// The FMA family goes with the AVX2 level only.
bool fma_family() { return active() == field_isa::avx2; }
#endif

} // namespace

const char* field_isa_name(field_isa isa)
{
    switch (isa) {
    case field_isa::avx2: return "avx2";
    case field_isa::sse4: return "sse4";
    case field_isa::scalar: break;
    }
    // Reached by the scalar case and by a value outside the enumeration.
    return "scalar";
}

// Relies on the enumeration's values rising with capability. With sse4 (1) as the best level,
// scalar (0) and sse4 pass, while avx2 (2) fails.
bool field_isa_available(field_isa isa) { return static_cast<int>(isa) <= static_cast<int>(best_isa()); }

field_isa field_isa_active() { return active(); }

bool field_isa_select(field_isa isa)
{
    if (!field_isa_available(isa)) return false;
    // Stored only after the check above, so a refused level leaves the current one in place. The
    // per-point functions read the same variable and switch family with it.
    active_level.store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

void field_row_isa(field_isa isa, const float* x, long n, float y, float z, const field_settings& s, float* out)
{
    // Replacing the level before the switch keeps a processor from reaching instructions it lacks.
    if (!field_isa_available(isa)) isa = active();
    switch (isa) {
#if defined(QORCU_FIELD_X86_ROWS)
    case field_isa::avx2: field_row_avx2(x, n, y, z, s, out); return;
    case field_isa::sse4: field_row_sse4(x, n, y, z, s, out); return;
#endif
    // Serves the scalar level, and is the only branch when the x86 row sources are not built.
    default: field_row_scalar(x, n, y, z, s, out); return;
    }
}

void field_row(const float* x, long n, float y, float z, const field_settings& s, float* out)
{
    // The level is read once per call, so one row is computed by a single level throughout.
    field_row_isa(active(), x, n, y, z, s, out);
}

void field_points_isa(field_isa isa, const float* x, const float* y, const float* z, long n, const field_settings& s,
                      float* out)
{
    // Same fallback as for rows, so both evaluators resolve a requested level alike.
    if (!field_isa_available(isa)) isa = active();
    switch (isa) {
#if defined(QORCU_FIELD_X86_ROWS)
    case field_isa::avx2: field_points_avx2(x, y, z, n, s, out); return;
    case field_isa::sse4: field_points_sse4(x, y, z, n, s, out); return;
#endif
    default: field_points_scalar(x, y, z, n, s, out); return;
    }
}

void field_points(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out)
{
    field_points_isa(active(), x, y, z, n, s, out);
}

namespace host_field_math {

#if defined(QORCU_FIELD_X86_ROWS)
// The family is looked up at every call, so a per-point value follows field_isa_select just as
// rows do: avx2 takes the FMA forms, sse4 and scalar the others.
float acosf(float x) { return fma_family() ? fma_field_math::acosf(x) : Sleef_cinz_acosf1_u35purec(x); }
float atan2f(float y, float x) { return fma_family() ? fma_field_math::atan2f(y, x) : Sleef_cinz_atan2f1_u35purec(y, x); }
float powf(float x, float y) { return fma_family() ? fma_field_math::powf(x, y) : Sleef_cinz_powf1_u10purec(x, y); }

// Both pointers are written without a check, so neither may be null.
void sincosf(float x, float* s, float* c)
{
    if (fma_family()) {
        fma_field_math::sincosf(x, s, c);
        return;
    }
    scalar_lanes::sincos(x, *s, *c);
}
#else
// Scalar is the only level in this build, so there is no family to choose.
float acosf(float x) { return scalar_lanes::acos(x); }
float atan2f(float y, float x) { return scalar_lanes::atan2(y, x); }
float powf(float x, float y) { return scalar_lanes::pow(x, y); }
void sincosf(float x, float* s, float* c) { scalar_lanes::sincos(x, *s, *c); }
#endif

} // namespace host_field_math

} // namespace qorcuda::fractallevelset
