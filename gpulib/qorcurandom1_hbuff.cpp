// Bulk random fills of host buffers on CPU worker threads.
#include "qorcurandom1_hbuff.hpp"

#include <atomic>

namespace qorcuda {
namespace random {

namespace {
std::atomic<int> refuse_countdown{-1};
}

void hbuff_refuse_thread_start(int k)
{
    refuse_countdown.store(k < 0 ? -1 : k);
}

bool hbuff_thread_start_refused()
{
    int k = refuse_countdown.load();
    while (k >= 0) {
        if (refuse_countdown.compare_exchange_weak(k, k - 1)) return k == 0;
    }
    return false;
}

namespace {
// Map an executor result to the fill's result.
int fill_result(int r) { return r == 1 ? qorcu_success : qorcu_failure; }

using float_variate = float (*)(xs64ss_state*);
using double_variate = double (*)(xs64ss_state*);
using int_variate = int (*)(int, int, xs64ss_state*);
} // namespace

int hbuff_randf(float* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<float_variate, float>, float_variate(&randf), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_rand(double* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<double_variate, double>, double_variate(&rand), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randnf(float* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<float_variate, float>, float_variate(&randnf), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randn(double* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<double_variate, double>, double_variate(&randn), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randint(int* hbuff, int N, int lo, int hi, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec2(rand_threadfunc2<int_variate, int>, int_variate(&randint), hbuff, N, lo,
                                                hi, rand_state_or_global(state)));
}

} // namespace random
} // namespace qorcuda
