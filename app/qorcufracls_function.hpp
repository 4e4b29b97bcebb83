// The scalar field whose zero level set is meshed: an escape-time iteration
// of the spherical power map (pole on the +y axis), in Mandelbrot or Julia
// form. The value is the length of the final iterate minus `threshold`:
// negative inside the solid, positive outside.
//
// The arithmetic order below is deliberate and must not be rearranged: the
// meshes are compared bit for bit, and every cell evaluates the points it
// shares with its neighbours through this same sequence of operations.
//
// The library functions come from the GPU's math library in device code and
// from SLEEF's deterministic functions on the host (see
// field/row_field.hpp), whose row evaluator gives the same bits as
// this function at every point.
#ifndef QORCUFRACLS_FUNCTION_HPP
#define QORCUFRACLS_FUNCTION_HPP

#include <math.h>

#include "cuvec3f.hpp"
#include "qorcu_platform.hpp"
#include "field/row_field.hpp"

namespace qorcuda {
namespace fractallevelset {

// Field settings; copied by value into every kernel launch.
class main_functionpars {
public:
    int fractaliter;     // iteration steps; 0 or less means none
    float threshold;     // subtracted from the final length
    float freezethresh;  // escape radius: a longer iterate ends the iteration
    float exponent;      // power of the spherical map
    bool isjulia;        // false: add the point itself; true: add juliac
    cuvec3f juliac;      // the Julia constant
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
    for (int i = 0; i < pars.fractaliter; ++i) {
        const float r = cuvec3f_norm(w);
        // Strict, and false for a NaN length: such an orbit runs to the end
        // and yields NaN, which the level-set tests count as sign 0.
        if (r > pars.freezethresh) break;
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
    return s;
}

} // namespace fractallevelset
} // namespace qorcuda

#endif
