// Program entry: prints the banner. The parameter-file driver comes next.
#include <cstdio>

int main(int, char**)
{
    printf("QOR Cuda Fractal Levelset Tests.\n");
    return 0;
}
