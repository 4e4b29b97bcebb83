// Program entry: banner, then the driver. Exit status 0 when the run did
// its job, 1 when it did not; every message goes to standard output.
#include <cstdio>

#include "qorcufracls_parseinputfile.hpp"

int main(int argc, char** argv)
{
    printf("QOR Cuda Fractal Levelset Tests.\n");
    int res = qorcuda::fractallevelset::inputmain(argc, argv);
    return res > 0 ? 0 : 1;
}
