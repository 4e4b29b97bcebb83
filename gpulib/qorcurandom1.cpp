// The host's default generator state and its seeding.
#include "qorcurandom1.hpp"

namespace qorcuda::random {

// Constant-initialised, so it is valid even for callers that draw during
// the static initialisation of other sources.
xs64ss_state global_randstate = xs64ss_state(0u);

void rand_seed(uint32_t seed)
{
    global_randstate = xs64ss_state(seed);
}

} // namespace qorcuda::random
