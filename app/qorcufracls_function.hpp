// The scalar field whose zero level set is meshed: an escape-time iteration
// of the spherical power map (pole on the +y axis), in Mandelbrot or Julia
// form. The value is the length of the final iterate minus `threshold`:
// negative inside the solid, positive outside.
//
// The arithmetic order below is deliberate and must not be rearranged: the
// meshes are compared bit for bit, and every cell evaluates the points it
// shares with its neighbours through this same sequence of operations.
//
// Two forms of the power step. For an integer exponent from 2 to 32 the
// step needs no angles (field/angle_free_power.hpp): only + - * / and square
// roots, so host and device compute the same bits. The angle form serves
// every other exponent, and any exponent on request (field_math::angles):
// its library functions come from the GPU's math library in device code and
// from SLEEF's deterministic functions on the host (see
// field/row_field.hpp). The host's row evaluator gives the same
// bits as this function at every point, in either form.
//
// At the origin the power term of a positive exponent is 0 (its limit), so
// the next iterate is the added constant; the angle form would take the
// arccosine of 0/0 there and give NaN.
#ifndef QORCUFRACLS_FUNCTION_HPP
#define QORCUFRACLS_FUNCTION_HPP

#include <math.h>

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "field/angle_free_power.hpp"
#include "field/row_field.hpp"

namespace qorcuda::fractallevelset {

// How the power step is computed.
enum class field_math {
    automatic = 0,  // angle-free for the integer exponents it serves, else angles
    angles = 1,     // always through the angles and the library functions
};

// Field settings; copied by value into every kernel launch.
class main_functionpars {
public:
    int fractaliter;     // iteration steps; 0 or less means none
    float threshold;     // subtracted from the final length
    float freezethresh;  // escape radius: a longer iterate ends the iteration
    float exponent;      // power of the spherical map
    bool isjulia;        // false: add the point itself; true: add juliac
    cuvec3f juliac;      // the Julia constant
    field_math math = field_math::automatic;
};

// The integer exponent the angle-free step computes with, or 0 for the
// angle form.
QORCU_HD inline int angle_free_degree(const main_functionpars& pars)
{
    return pars.math == field_math::automatic ? angle_free_degree_of(pars.exponent) : 0;
}

// The per-point operations of the angle-free step: one IEEE operation each.
struct field_point_ops {
    using vf = float;
    using vm = bool;
    QORCU_HD static float set1(float a) { return a; }
    QORCU_HD static float add(float a, float b) { return a + b; }
    QORCU_HD static float sub(float a, float b) { return a - b; }
    QORCU_HD static float mul(float a, float b) { return a * b; }
    QORCU_HD static float div(float a, float b) { return a / b; }
    QORCU_HD static float sqrt(float a) { return sqrtf(a); }
    QORCU_HD static bool eq(float a, float b) { return a == b; }
    QORCU_HD static float select(bool m, float a, float b) { return m ? a : b; }
    QORCU_HD static float signed_one(float a) { return copysignf(1.0f, a); }
};

// The field's library calls: the GPU's functions in device code, the host
// field math elsewhere.
QORCU_HD inline float field_acosf(float x) { return QORCU_DEVICE_OR_HOST(acosf(x), host_field_math::acosf(x)); }

QORCU_HD inline float field_atan2f(float y, float x)
{
    return QORCU_DEVICE_OR_HOST(atan2f(y, x), host_field_math::atan2f(y, x));
}

QORCU_HD inline float field_powf(float x, float y) { return QORCU_DEVICE_OR_HOST(powf(x, y), host_field_math::powf(x, y)); }

QORCU_HD inline void field_sincosf(float x, float* s, float* c)
{
    QORCU_DEVICE_OR_HOST(sincosf(x, s, c), host_field_math::sincosf(x, s, c));
}

QORCU_HD inline float main_function(cuvec3f p, const main_functionpars& pars)
{
    cuvec3f w = p;
    const cuvec3f c = pars.isjulia ? pars.juliac : p;
    const int degree = angle_free_degree(pars);
    for (int i = 0; i < pars.fractaliter; ++i) {
        const float r = cuvec3f_norm(w);
        // Strict, and false for a NaN length: such an orbit runs to the end
        // and yields NaN, which the level-set tests count as sign 0.
        if (r > pars.freezethresh) break;
        if (degree > 0) {
            float ox, oy, oz;
            angle_free_power<field_point_ops>(w.x, w.y, w.z, degree, ox, oy, oz);
            w = cuvec3f(ox, oy, oz) + c;
            continue;
        }
        // The angles are taken after the freeze test: they are pure functions
        // of w, so the values are the same, and an escaping orbit's last
        // iterate costs no arccosine or arctangent.
        const float theta = field_acosf(w.y / r);
        const float phi = field_atan2f(w.x, w.z);
        const float n = pars.exponent;
        const float rho = field_powf(r, n);
        float sth, cth, sph, cph;
        field_sincosf(n * theta, &sth, &cth);
        field_sincosf(n * phi, &sph, &cph);
        const float srho = sth * rho;
        w = cuvec3f(srho * sph, rho * cth, cph * srho);
        if (r == 0.0f && n > 0.0f) w = cuvec3f(0.0f, 0.0f, 0.0f);
        w = w + c;
    }
    return cuvec3f_norm(w) - pars.threshold;
}

// The settings in the row evaluator's form.
inline field_settings field_settings_of(const main_functionpars& pars)
{
    field_settings s;
    s.fractaliter = pars.fractaliter;
    s.threshold = pars.threshold;
    s.freezethresh = pars.freezethresh;
    s.exponent = pars.exponent;
    s.isjulia = pars.isjulia;
    s.cx = pars.juliac.x;
    s.cy = pars.juliac.y;
    s.cz = pars.juliac.z;
    s.degree = angle_free_degree(pars);
    return s;
}

} // namespace qorcuda::fractallevelset

#endif
