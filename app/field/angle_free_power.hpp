// One step of the spherical power map for an integer exponent n, without
// angles: only + - * / and square roots, so every place that evaluates the
// field (the per-point function on the host and the device, and the row
// evaluator at every lane width) gets the same bits from the same source.
//
// With r = |w|, rho = sqrt(x*x + z*z), the polar angle t from +y and the
// azimuth f = atan2(x, z):
//   y + i rho = r (cos t + i sin t)   (t lies in [0, pi], so sin t >= 0)
//   cos f = z / rho, sin f = x / rho
// so r^n (cos nt + i sin nt) = (y + i rho)^n and
// cos nf + i sin nf = (cos f + i sin f)^n. The powers are taken by binary
// powering, most significant bit first: a complex squaring (the angle
// doubles) for every bit below the top one and a product with the base
// where the bit is set; for n = 8 that is three doublings. The polar power
// carries the length, so r is not divided out and multiplied back: two
// square roots (one of them the escape test's length) and two divisions a
// step. These are identities, not approximations: the result differs from
// the angle form only by rounding, and by less than the library functions'
// rounding (the share of samples whose sign differs from a double-precision
// field is smaller; see bench/bench_field_accuracy.cpp).
//
// Special points, chosen to match the angle form:
//   the pole rho = 0: atan2(+-0, +-0) is +-0 or +-pi, so cos f = +-1 with
//     the sign of z and sin f = x (a signed zero there);
//   the origin: (0 + 0i)^n = 0, the power term's limit for a positive
//     exponent, so the next iterate is the added constant.
// NaN and infinite inputs run through the same operations and give NaN or
// infinite results as they come.
//
// The operations come from a type A: vf (a value or a vector of lanes), vm
// (a truth value or lane mask), and set1 (a constant), add, sub, mul, div,
// sqrt, eq (ordered equality), select(m, a, b) = m ? a : b, and
// signed_one(a) (+1 or -1 with the sign bit of a). Each is one IEEE operation, so the order written here
// is the order computed; the build allows no contraction.
//
// Code that may run on the device includes it after the platform header
// (qorcufracls_function.hpp does), whose marker makes these functions
// host-and-device. The vector sources include it without the platform
// header (they bring in no other inline code, see
// field/row_field_lanes.hpp): there the functions are plain host
// functions, which is what the marker means for any compiler but nvcc.
#ifndef QORCUFRACLS_FIELD_ANGLE_FREE_POWER_HPP
#define QORCUFRACLS_FIELD_ANGLE_FREE_POWER_HPP

#ifndef QORCU_HD
#define QORCU_HD
#endif

namespace qorcuda::fractallevelset {

// The integer exponents the angle-free step serves.
constexpr int angle_free_min_degree = 2;
constexpr int angle_free_max_degree = 32;

// n if the exponent is an integer the angle-free step serves, else 0.
QORCU_HD inline int angle_free_degree_of(float exponent)
{
    // The comparisons are false for NaN, so the cast only sees numbers in range.
    if (!(exponent >= float(angle_free_min_degree) && exponent <= float(angle_free_max_degree))) return 0;
    const int n = static_cast<int>(exponent);
    return float(n) == exponent ? n : 0;
}

// (c + i s)^n for n >= 1 by binary powering, into (pc, ps).
template <class A>
QORCU_HD inline void angle_free_complex_power(typename A::vf c, typename A::vf s, int n, typename A::vf& pc,
                                              typename A::vf& ps)
{
    int top = 0;
    while ((n >> (top + 1)) != 0) ++top;
    pc = c;
    ps = s;
    for (int bit = top - 1; bit >= 0; --bit) {
        // Doubling: cos 2a = cos^2 a - sin^2 a, sin 2a = 2 sin a cos a.
        const typename A::vf cs = A::mul(pc, ps);
        const typename A::vf c2 = A::sub(A::mul(pc, pc), A::mul(ps, ps));
        ps = A::add(cs, cs);
        pc = c2;
        if ((n >> bit) & 1) {
            const typename A::vf c3 = A::sub(A::mul(pc, c), A::mul(ps, s));
            ps = A::add(A::mul(pc, s), A::mul(ps, c));
            pc = c3;
        }
    }
}

// The power term of w = (x, y, z) for the integer exponent n (from
// angle_free_degree_of), into (ox, oy, oz).
template <class A>
QORCU_HD inline void angle_free_power(typename A::vf x, typename A::vf y, typename A::vf z, int n, typename A::vf& ox,
                                      typename A::vf& oy, typename A::vf& oz)
{
    using vf = typename A::vf;
    using vm = typename A::vm;
    const vf zero = A::set1(0.0f);
    const vf rho = A::sqrt(A::add(A::mul(x, x), A::mul(z, z)));
    const vm pole = A::eq(rho, zero);
    // The polar part carries the length: (y + i rho)^n = r^n (cos nt + i sin nt).
    vf rcnt, rsnt;
    angle_free_complex_power<A>(y, rho, n, rcnt, rsnt);
    const vf cf = A::select(pole, A::signed_one(z), A::div(z, rho));
    const vf sf = A::select(pole, x, A::div(x, rho));
    vf cnf, snf;
    angle_free_complex_power<A>(cf, sf, n, cnf, snf);
    ox = A::mul(rsnt, snf);
    oy = rcnt;
    oz = A::mul(rsnt, cnf);
}

} // namespace qorcuda::fractallevelset

#endif
