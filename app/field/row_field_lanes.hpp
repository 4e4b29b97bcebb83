// The row and points evaluators of the field, written once for every lane
// width and both point sources. Each instruction-set source instantiates it
// with its own lane type, defined in an anonymous namespace there, so no
// code compiled with one set of instruction flags can be picked by the
// linker for another.
//
// A lane takes its point's x, y and z from the source: a row gives each
// point its own x and the row's y and z, a list of points gives each its
// own three. Everything after that is the same code, so a point's value
// does not depend on which of the two evaluated it.
//
// Per lane, the operations are those of the per-point field in the same
// order (norm as (x*x + y*y) + z*z, the angles and the power from the same
// library family, the products and sums as written there), so every lane
// ends with the per-point value's bits. A lane whose point has finished
// (escaped, or run all steps) writes its value and takes the next point of
// the row, so lanes stay busy while other points still iterate. Lanes with
// no point get harmless inputs (0 to the angles and sine-cosine, 1 to the
// power): their results are discarded, and they never take a library
// function's slow path.
//
// With an integer exponent the step is the angle-free one, the per-point
// field's own template instantiated with the lane type.
//
// Include only from the instruction-set sources; it includes nothing else,
// so it brings no inline function of the standard library into them.
#ifndef QORCUFRACLS_FUNCTION_SIMD_ROW_HPP
#define QORCUFRACLS_FUNCTION_SIMD_ROW_HPP

#include "field/angle_free_power.hpp"
#include "field/row_field.hpp"

namespace qorcuda::fractallevelset {

// Entry points of the instruction-set sources.
void field_row_sse4(const float* x, long n, float y, float z, const field_settings& s, float* out);
void field_row_avx2(const float* x, long n, float y, float z, const field_settings& s, float* out);
void field_points_sse4(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out);
void field_points_avx2(const float* x, const float* y, const float* z, long n, const field_settings& s, float* out);
namespace fma_field_math {  // the scalar forms of the AVX2 level's family
float acosf(float x);
float atan2f(float y, float x);
float powf(float x, float y);
void sincosf(float x, float* s, float* c);
} // namespace fma_field_math

namespace simd_row {

// V provides: vf (lanes), vm (lane mask), width, load/store (aligned), set1,
// add, sub, mul, div, sqrt, gt and eq (ordered: false for NaN), and_mask,
// movemask (bit l for lane l), mask_from_bits, select(m, a, b) = m ? a : b,
// signed_one (+-1 with the sign of the lane), and the library calls acos,
// atan2, pow, sincos.
// Point i of a row: its own x, the row's y and z.
struct row_source {
    const float* xs;
    float y, z;
    float x_of(long i) const { return xs[i]; }
    float y_of(long) const { return y; }
    float z_of(long) const { return z; }
};

// Point i of a list: its own x, y and z.
struct points_source {
    const float *xs, *ys, *zs;
    float x_of(long i) const { return xs[i]; }
    float y_of(long i) const { return ys[i]; }
    float z_of(long i) const { return zs[i]; }
};

// out[i] = field at point i of the source, for 0 <= i < n.
template <class V, class Source>
void evaluate(const Source& src, long n, const field_settings& s, float* out)
{
    using vf = typename V::vf;
    using vm = typename V::vm;
    constexpr int W = V::width;
    alignas(32) float wx[W], wy[W], wz[W], cx[W], cy[W], cz[W], tmp[W];
    long idx[W];
    // Steps are counted once for all lanes: a lane has run all its steps
    // when the count reaches its deadline, and only when the soonest
    // deadline comes are the lanes looked at one by one.
    constexpr long never = long(1) << 62;
    long deadline[W];
    long stepcount = 0, soonest = never;
    long next = 0;
    unsigned alive = 0;

    // Lane l takes the next point of the source, or goes idle at (0, 0, 0).
    auto start = [&](int l) {
        const unsigned bit = 1u << l;
        if (next < n) {
            const float px = src.x_of(next), y = src.y_of(next), z = src.z_of(next);
            idx[l] = next++;
            deadline[l] = stepcount + (s.fractaliter > 0 ? s.fractaliter : 0);
            wx[l] = px;
            wy[l] = y;
            wz[l] = z;
            cx[l] = s.isjulia ? s.cx : px;
            cy[l] = s.isjulia ? s.cy : y;
            cz[l] = s.isjulia ? s.cz : z;
            alive |= bit;
        } else {
            wx[l] = wy[l] = wz[l] = cx[l] = cy[l] = cz[l] = 0.0f;
            deadline[l] = never;
            alive &= ~bit;
        }
    };
    auto soonest_deadline = [&]() {
        long d = never;
        for (int l = 0; l < W; ++l) d = deadline[l] < d ? deadline[l] : d;
        return d;
    };
    for (int l = 0; l < W; ++l) start(l);
    soonest = soonest_deadline();

    const vf freeze = V::set1(s.freezethresh), nexp = V::set1(s.exponent);
    const vf zero = V::set1(0.0f), one = V::set1(1.0f);
    const vm positive = V::gt(nexp, zero);
    while (alive != 0) {
        const vf x = V::load(wx), yv = V::load(wy), zv = V::load(wz);
        const vf r = V::sqrt(V::add(V::add(V::mul(x, x), V::mul(yv, yv)), V::mul(zv, zv)));
        // Strict and false for a NaN length, as in the per-point loop.
        unsigned done = V::movemask(V::gt(r, freeze));
        if (stepcount >= soonest) {
            for (int l = 0; l < W; ++l)
                if (deadline[l] <= stepcount) done |= 1u << l;
        }
        done &= alive;
        if (done != 0) {
            V::store(tmp, r);
            for (int l = 0; l < W; ++l) {
                if ((done >> l & 1u) == 0) continue;
                out[idx[l]] = tmp[l] - s.threshold;
                start(l);
            }
            soonest = soonest_deadline();
            continue;  // the new points take the test before their first step
        }
        if (s.degree > 0) {
            // Idle lanes sit at the origin, where the step is plain arithmetic too.
            vf ox, oy, oz;
            angle_free_power<V>(x, yv, zv, s.degree, ox, oy, oz);
            V::store(wx, V::add(ox, V::load(cx)));
            V::store(wy, V::add(oy, V::load(cy)));
            V::store(wz, V::add(oz, V::load(cz)));
        } else {
            const vm act = V::mask_from_bits(alive);
            const vf theta = V::acos(V::select(act, V::div(yv, r), zero));
            const vf phi = V::atan2(V::select(act, x, zero), V::select(act, zv, one));
            const vf rho = V::pow(V::select(act, r, one), nexp);
            vf sth, cth, sph, cph;
            V::sincos(V::select(act, V::mul(nexp, theta), zero), sth, cth);
            V::sincos(V::select(act, V::mul(nexp, phi), zero), sph, cph);
            const vf srho = V::mul(sth, rho);
            // The origin's limit for a positive exponent: no power term.
            const vm origin = V::and_mask(V::eq(r, zero), positive);
            V::store(wx, V::add(V::select(origin, zero, V::mul(srho, sph)), V::load(cx)));
            V::store(wy, V::add(V::select(origin, zero, V::mul(rho, cth)), V::load(cy)));
            V::store(wz, V::add(V::select(origin, zero, V::mul(cph, srho)), V::load(cz)));
        }
        ++stepcount;
    }
}

template <class V>
void evaluate_row(const float* xs, long n, float y, float z, const field_settings& s, float* out)
{
    evaluate<V>(row_source{xs, y, z}, n, s, out);
}

template <class V>
void evaluate_points(const float* xs, const float* ys, const float* zs, long n, const field_settings& s, float* out)
{
    evaluate<V>(points_source{xs, ys, zs}, n, s, out);
}

} // namespace simd_row
} // namespace qorcuda::fractallevelset

#endif
