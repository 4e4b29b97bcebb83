/*
 * Prints storage widths in bits, then runs the shared demo with float arithmetic.
 */
#include "qorcu_comp64.hpp"

#include <stdio.h>

namespace qorcuda::cmp {

void test_cucomp64_1()
{
    printf("sizeof float=%ld\n", long(8 * sizeof(float)));
    printf("sizeof double=%ld\n", long(8 * sizeof(double)));
    printf("sizeof complex64=%ld\n", long(8 * sizeof(cucomp64)));
    // For this pair a*b is 2 + 0i and a/b is 0 + 1i.
    detail::print_cucomp_demo(cucomp64(1.0f, 1.0f), cucomp64(1.0f, -1.0f));
}

} // namespace qorcuda::cmp
