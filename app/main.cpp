// Program entry: the driver, which prints the banner. Exit status 0 when
// the run did its job, 1 when it did not; results on standard output,
// messages on standard error.
// SIGINT, SIGTERM and SIGHUP end the run at once with 128 + the signal
// number, removing any half-written output file.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "qorcu_platform.hpp"
#include "cluster/cluster.hpp"
#include "cli/driver.hpp"
#include "cli/interrupt.hpp"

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
    int res = -1;
    try {
        res = qorcuda::fractallevelset::inputmain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Whatever ran out of memory has released what it held on the way
        // here; its temporaries are gone with their owners.
        std::fprintf(stderr, "qorcufracls error: out of memory\n");
    }
    // Results that never reached standard output (a full disk, a closed
    // pipe) are a failed run, not a quiet success. The stream keeps no
    // reason; one more byte asks the file for it (the output is incomplete
    // already).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        errno = 0;
        const bool probed = write(STDOUT_FILENO, "\n", 1) < 0;
        if (probed)
            std::fprintf(stderr, "qorcufracls error: could not write standard output: %s\n", std::strerror(errno));
        else
            std::fprintf(stderr, "qorcufracls error: could not write the results to standard output\n");
        res = -1;
    }
    // Every process of a job ends with the same status.
    if (!qorcuda::fractallevelset::cluster_agree(res > 0).ok()) res = -1;
    return res > 0 ? 0 : 1;
}
