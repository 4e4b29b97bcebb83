// Self-test of curarray: send, resize, push, pull and a kernel that writes
// every element, printing the first sizes along the way.
#include "qorcurarray.hpp"

#include <cstdio>

namespace qorcuda {

QORCU_KERNEL void test_qorcurarray1_kf1(curarray<int>* a)
{
    int stride = static_cast<int>(blockDim.x * gridDim.x);
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < a->Narrays; i += stride) {
        int* sub = a->devarrays[i];
        for (int k = 0; k < a->Narray[i]; ++k) sub[k] = k;
    }
}

namespace {

void print_sizes(const curarray<int>& a)
{
    for (int i = 0; i < 5 && i < a.Narrays; ++i) printf("array[%d], size %d\n", i, a.Narray[i]);
}

} // namespace

int test_qorcurarray1()
{
    printf("test_qorcurarray1:\n");
    curarray<int> a;
    a.resize(100);
    a.device_send();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("debug error trap 1: %s\n", cudaGetErrorString(err));

    for (int j = 0; j < a.Narrays; ++j) a.resize_array(j, 5);
    curarray_push(&a);
    curarray_pull(&a);
    cuda_errortrap("debug: error trap 2");
    print_sizes(a);

    for (int j = 0; j < a.Narrays; ++j) {
        a.resize_array(j, j % 5);
        cuda_errortrap("debug: error trap resize2");
    }
    curarray_push(&a);
    curarray_pull(&a);
    if (a.devptr != nullptr) {
        qorcu_launch(test_qorcurarray1_kf1, 128, 1, a.devptr);
        cudaDeviceSynchronize();
    }
    cuda_errortrap("debug: error trap kf1");
    curarray_pull(&a);
    cuda_errortrap("debug: error trap pull2");
    print_sizes(a);

    a.teardown();
    return cuda_errortrap("debug: error trap 3");
}

} // namespace qorcuda
