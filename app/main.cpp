// Program entry: banner, then the driver. Exit status 0 when the run did
// its job, 1 when it did not; results on standard output, messages on
// standard error.
// SIGINT, SIGTERM and SIGHUP end the run at once with 128 + the signal
// number, removing any half-written output file.
#include <cstdio>

#include "qorcufracls_interrupt.hpp"
#include "qorcufracls_driver.hpp"

int main(int argc, char** argv)
{
    qorcuda::fractallevelset::install_interrupt_handlers();
    // Whole lines, as they are printed: results and messages keep their
    // order in a log that takes both streams.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("QOR Cuda Fractal Levelset Tests.\n");
    int res = qorcuda::fractallevelset::inputmain(argc, argv);
    return res > 0 ? 0 : 1;
}
