// A kernel that only evaluates the field at a point, compiled by
// check_kernel_resources.sh so the field pass can be held to the frame the
// field function itself needs.
#include "qorcufracls_function.hpp"

QORCU_KERNEL void probe_field(qorcuda::fractallevelset::main_functionpars f, const qorcuda::cuvec3f* p, float* out)
{
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    out[t] = qorcuda::fractallevelset::main_function(p[t], f);
}
