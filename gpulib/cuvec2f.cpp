#include "cuvec2f.hpp"

namespace qorcuda {

void test_cuvec2f_1() {}

} // namespace qorcuda
