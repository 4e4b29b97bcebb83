#include "cuvec2.hpp"

namespace qorcuda {

void test_cuvec2_1() {}

} // namespace qorcuda
