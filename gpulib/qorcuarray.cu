// Self-test of cuarray: send a host array to the device and sum it there.
#include "qorcuarray.hpp"

#include <cstdio>

namespace qorcuda {

// One thread adds every element in index order.
QORCU_KERNEL void test_cuarray_sum_kf(cuarray<float>* q, float* sum)
{
    *sum = 0.0f;
    for (int i = 0; i < q->length; ++i) *sum = *sum + q->data[i];
}

float test_cuarray_sum(cuarray<float>* q)
{
    float ret = 0.0f;
    float* dsum = nullptr;
    cuarray<float>* dq = nullptr;

    cudaMalloc(&dsum, sizeof(float));
    int res = q->device_send(&dq);
    printf("error: res=%d\n", res);
    if (dsum == nullptr || dq == nullptr) {
        // Nothing to launch on; report it the way a failed launch would be.
        printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(cudaErrorMemoryAllocation));
        q->device_free(&dq);
        cudaFree(dsum);
        return ret;
    }
    qorcu_launch(test_cuarray_sum_kf, 1, 1, dq, dsum);
    cudaDeviceSynchronize();
    cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) printf("test_cuarray_sum Error: %s\n", cudaGetErrorString(err));
    cudaMemcpy(&ret, dsum, sizeof(float), cudaMemcpyDeviceToHost);
    q->device_free(&dq);
    cudaFree(dsum);
    return ret;
}

void test_cuarray()
{
    cuarray<float> q1;
    q1.resize(100);
    for (int i = 0; i < q1.length; ++i) q1.data[i] = static_cast<float>(i);
    printf("q1.length=%d\n", q1.length);
    float sum = test_cuarray_sum(&q1);
    printf("sum of array: %1.6g\n", sum);
}

} // namespace qorcuda
