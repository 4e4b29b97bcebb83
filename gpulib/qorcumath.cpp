/*
 * Writes the namespace constant pi to standard output with 16 decimals.
 */
#include "qorcumath.hpp"

#include <stdio.h>

namespace qorcuda {

void test_qorcumath1() { printf("pi = %1.16f\n", pi); }

} // namespace qorcuda
