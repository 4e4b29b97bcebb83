// Self-tests of the random-number subsystem, for library users; the
// application does not call them.
#ifndef QORCU_QORCURANDOM_TESTS1_HPP
#define QORCU_QORCURANDOM_TESTS1_HPP

namespace qorcuda::random {

// Prints the first draws of seeds 1 and 0 through the default state, then
// the statistics of 100000 normal variates in single and double precision.
void qorcurand_tests1();
void qorcurand_tests1_randstat1();
void qorcurand_tests1_randstat2();

// Four timed fills of 4096 x 4096 elements from the default state, each
// written as an n-dimensional array file under ../test_scripts/. When a
// file cannot be opened the fill is skipped with a message.
void qorcurand_tests2();
void qorcurand_tests2_1();  // hbuff_randf   -> randf_array.bin
void qorcurand_tests2_2();  // dbuff_randf   -> randf_array2.bin
void qorcurand_tests2_3();  // hbuff_randint -> randint_array.bin
void qorcurand_tests2_4();  // dbuff_randint -> randint_array2.bin

} // namespace qorcuda::random

#endif
