// Program entry: the driver, which prints the banner. Exit status 0 when
// the run did its job, 1 when it did not; results on standard output,
// messages on standard error.
// SIGINT, SIGTERM and SIGHUP end the run at once with 128 + the signal
// number, removing any half-written output file.
#include <malloc.h>

#include <cstdio>

#include "qorcu_platform.hpp"
#include "qorcufracls_cluster.hpp"
#include "qorcufracls_driver.hpp"
#include "qorcufracls_interrupt.hpp"

int main(int argc, char** argv)
{
#ifdef M_ARENA_MAX
    // glibc gives each thread that allocates a heap of its own, each holding
    // 64 MB of address space: on 15 cores the 96^3 bulb then needs about
    // 1 GB of it to run under an address-space limit, with two heaps about
    // 200 MB, at no measurable cost in time (the threads allocate rarely).
    mallopt(M_ARENA_MAX, 2);
#endif
    // One process of a job when built with MPI (only rank 0 prints); the
    // handlers come after, so that they are ours and not the library's.
    qorcuda::fractallevelset::cluster_session job(&argc, &argv);
    // Processes sharing a node share its GPUs.
    if (qorcuda::fractallevelset::cluster_distributed())
        qorcu_choose_device(qorcuda::fractallevelset::cluster_local_rank());
    qorcuda::fractallevelset::install_interrupt_handlers();
    // Whole lines, as they are printed: results and messages keep their
    // order in a log that takes both streams.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int res = qorcuda::fractallevelset::inputmain(argc, argv);
    // Every process of a job ends with the same status.
    if (!qorcuda::fractallevelset::cluster_agree(res > 0).ok()) res = -1;
    return res > 0 ? 0 : 1;
}
