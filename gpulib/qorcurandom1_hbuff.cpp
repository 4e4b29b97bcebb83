// Bulk random fills of host buffers on CPU worker threads.
#include "qorcurandom1_hbuff.hpp"

#include <atomic>

namespace qorcuda::random {

namespace {
// Thread starts still let through before one is refused; -1 means idle. Atomic, because fills
// running on different threads may start workers at the same time.
std::atomic<int> refuse_countdown{-1};
}

void hbuff_refuse_thread_start(int k)
{
    // Negative arguments all become -1, the value the counter also rests at once its refusal is
    // spent.
    refuse_countdown.store(k < 0 ? -1 : k);
}

// Counts one start down and reports a refusal only on the step from 0 to -1: after k = 2, two
// starts pass, the third fails and later ones pass again.
bool hbuff_thread_start_refused()
{
    int k = refuse_countdown.load();
    while (k >= 0) {
        // A failed exchange, spurious or lost to another thread, reloads k, so the loop retries
        // with the current count and each step is taken by one caller.
        if (refuse_countdown.compare_exchange_weak(k, k - 1)) return k == 0;
    }
    return false;
}

namespace {
// Map an executor result to the fill's result.
int fill_result(int r) { return r == 1 ? qorcu_success : qorcu_failure; }

// The variates as function objects, so each worker's loop inlines its draw.
struct randf_variate {
    float operator()(xs64ss_state* s) const { return randf(s); }
};
struct rand_variate {
    double operator()(xs64ss_state* s) const { return rand(s); }
};
struct randnf_variate {
    float operator()(xs64ss_state* s) const { return randnf(s); }
};
struct randn_variate {
    double operator()(xs64ss_state* s) const { return randn(s); }
};
// Takes the bounds on every call, hence the separate rand_threadfunc2 and hbuff_rand_threadedexec2
// pair.
struct randint_variate {
    int operator()(int lo, int hi, xs64ss_state* s) const { return randint(lo, hi, s); }
};
} // namespace

int hbuff_randf(float* hbuff, int N, xs64ss_state* state)
{
    // The template arguments are spelled out because the executor cannot deduce its worker type
    // from a bare function template.
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<randf_variate, float>, randf_variate(), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_rand(double* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<rand_variate, double>, rand_variate(), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randnf(float* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<randnf_variate, float>, randnf_variate(), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randn(double* hbuff, int N, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec(rand_threadfunc1<randn_variate, double>, randn_variate(), hbuff, N,
                                               rand_state_or_global(state)));
}

int hbuff_randint(int* hbuff, int N, int lo, int hi, xs64ss_state* state)
{
    return fill_result(hbuff_rand_threadedexec2(rand_threadfunc2<randint_variate, int>, randint_variate(), hbuff, N,
                                                lo, hi, rand_state_or_global(state)));
}

} // namespace qorcuda::random
