// Checks of the GPU runtime's error state.
#include "qorcu_cudafunctions.hpp"

#include <cstdio>

namespace qorcuda {

int cuda_errortrap(const char* msg)
{
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 0;
    printf("%s :%s\n", msg != nullptr ? msg : "", cudaGetErrorString(err));
    return 1;
}

} // namespace qorcuda
