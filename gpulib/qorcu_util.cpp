// Small utilities of the GPU library.
#include "qorcu_util.hpp"

#include <ctime>

namespace qorcuda::util {

double time_msec()
{
    return static_cast<double>(clock()) / 1000000.0 * 1000.0;
}

} // namespace qorcuda::util
