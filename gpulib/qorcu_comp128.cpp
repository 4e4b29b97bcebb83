/*
 * Prints storage widths to the console, then runs the demo template shared by both precisions on a
 * conjugate pair.
 */
#include "qorcu_comp128.hpp"

#include <stdio.h>

#include <complex>

namespace qorcuda::cmp {

void test_cucomp128_1()
{
    printf("sizeof float=%ld\n", long(8 * sizeof(float)));
    printf("sizeof double=%ld\n", long(8 * sizeof(double)));
    printf("sizeof complex=%ld\n", long(8 * sizeof(std::complex<double>)));
    // Bytes times 8 gives bits: two doubles print 128.
    printf("sizeof cucomp128=%ld\n", long(8 * sizeof(cucomp128)));
    detail::print_cucomp_demo(cucomp128(1.0, 1.0), cucomp128(1.0, -1.0));
}

} // namespace qorcuda::cmp
