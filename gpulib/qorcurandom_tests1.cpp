// Self-tests of the random-number subsystem.
#include "qorcurandom_tests1.hpp"

#include <cmath>
#include <cstdio>

#include "qorcuarray.hpp"
#include "qorcuarray_dops.hpp"
#include "qorcu_util.hpp"
#include "qorcurandom1.hpp"
#include "qorcurandom1_dbuff.hpp"
#include "qorcurandom1_hbuff.hpp"

namespace qorcuda::random {

namespace {

constexpr int stat_draws = 100000;
constexpr int side = 4096;
// 4096 x 4096 = 16777216 elements, which fits int. write_square declares a side x side shape, so
// the buffers must keep exactly this length.
constexpr int fill_size = side * side;

// Min, max, mean, standard deviation and the extreme gaps between
// consecutive draws of a normal variate, accumulated in precision R.
template <typename R, typename Draw>
void print_normal_stats(const char* name, bool wide, Draw draw)
{
    // The draws passed in use a null state and so read the default generator; reseeding it here
    // makes the statistics independent of what ran before.
    rand_seed(2);
    printf("from seed %u...\n", 2u);
    // The first two draws only give the extremes and gaps a starting value. They are not added to
    // sum or sumsq, which cover the 100000 loop draws that n counts.
    R x0 = draw();
    R x1 = draw();
    R mn = x0, mx = x0;
    if (x1 < mn) mn = x1;
    if (x1 > mx) mx = x1;
    R mindelta = std::fabs(x1 - x0), maxdelta = mindelta;
    R sum = 0, sumsq = 0;
    R prev = x1;
    for (int i = 0; i < stat_draws; ++i) {
        const R x = draw();
        if (x < mn) mn = x;
        if (x > mx) mx = x;
        sum += x;
        sumsq += x * x;
        const R delta = std::fabs(x - prev);
        if (delta < mindelta) mindelta = delta;
        if (delta > maxdelta) maxdelta = delta;
        prev = x;
    }
    const R n = static_cast<R>(stat_draws);
    const R mean = sum / n;
    // Population form, dividing by n: two draws 1 and 3 would give sum 4 and sumsq 10, so (10 - 16
    // / 2) / 2 = 1 and a deviation of 1.
    const R stdev = std::sqrt((sumsq - sum * sum / n) / n);

    printf("Statistics for %s N=%d\n", name, stat_draws);
    const char* labels[] = {"min", "max", "mean", "stdev", "mindelta", "maxdelta"};
    const R values[] = {mn, mx, mean, stdev, mindelta, maxdelta};
    for (int k = 0; k < 6; ++k) {
        if (wide) printf("\t%s: %1.6g\n", labels[k], static_cast<double>(values[k]));
        else printf("\t%s: %1.3g\n", labels[k], static_cast<double>(values[k]));
    }
}

// Opens the output first, so a missing directory costs no fill.
FILE* open_output(const char* path)
{
    // This mode creates the file or empties an existing one, so a caller that fails later has to
    // remove it as well as close it.
    FILE* fp = fopen(path, "w+b");
    if (fp == nullptr) printf("qorcurand_tests2_1 error: could not write %s\n", path);
    return fp;
}

// Writes and closes; a file that could not be written whole is removed.
template <typename T>
void write_square(FILE* fp, const char* path, const cuarray<T>* data)
{
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
    const int res = fwrite_ndarray(fp, &shape, data);
    // fclose stands first so that it runs whatever fwrite_ndarray returned. It also flushes
    // buffered data, so a write error may show up only here.
    if (fclose(fp) != 0 || res != 1) {
        printf("qorcurand_tests2_1 error: could not write %s\n", path);
        remove(path);
    }
}

template <typename T, typename Fill>
void host_fill_test(const char* path, const char* name, Fill fill)
{
    FILE* fp = open_output(path);
    // Leaving here also keeps the default state unadvanced, so the fills that follow produce other
    // numbers than in a complete run.
    if (fp == nullptr) return;
    cuarray<T> h;
    h.resize(fill_size);
    const double t0 = util::time_msec();
    fill(h.data, fill_size);
    const double t1 = util::time_msec();
    printf("%s execution time: %1.3f msec\n", name, t1 - t0);
    write_square(fp, path, &h);
}

template <typename T, typename Fill>
void device_fill_test(const char* path, const char* name, Fill fill)
{
    FILE* fp = open_output(path);
    if (fp == nullptr) return;
    cuarray<T> h;
    h.resize(fill_size);
    T* d = nullptr;
    if (cudaMalloc(&d, sizeof(T) * static_cast<size_t>(fill_size)) != cudaSuccess) {
        printf("%s error: %s\n", name, cudaGetErrorString(cudaGetLastError()));
        // The output already exists but is empty at this point, so it is dropped rather than left
        // behind without data.
        fclose(fp);
        remove(path);
        return;
    }
    // The interval covers the fill call alone; the allocation before it and the copy to the host
    // after it are not counted.
    const double t0 = util::time_msec();
    fill(d, fill_size);
    const double t1 = util::time_msec();
    printf("%s execution time: %1.3f msec\n", name, t1 - t0);
    cudaMemcpy(h.data, d, sizeof(T) * static_cast<size_t>(fill_size), cudaMemcpyDeviceToHost);
    cudaFree(d);
    write_square(fp, path, &h);
}

} // namespace

void qorcurand_tests1()
{
    printf("Random number generator basic function test:\n");
    rand_seed(1);
    printf("from seed 1...\n");
    for (int i = 0; i < 10; ++i) printf("randui32[%d] = %u\n", i, randui32(nullptr));
    // Back to the same seed, so these floats are the ten integers printed above, each rounded to
    // float and scaled by 2^-32.
    rand_seed(1);
    printf("from seed 1...\n");
    for (int i = 0; i < 10; ++i) printf("randf[%d] = %1.3f\n", i, randf(nullptr));
    rand_seed(0);
    printf("from seed 0...\n");
    for (int i = 0; i < 10; ++i) printf("randf[%d] = %1.3f\n", i, rand(nullptr));
    qorcurand_tests1_randstat1();
    qorcurand_tests1_randstat2();
}

void qorcurand_tests1_randstat1()
{
    print_normal_stats<float>("randnf()", false, [] { return randnf(nullptr); });
}

void qorcurand_tests1_randstat2()
{
    // Uses the same seed as the float run and also takes two generator outputs per draw, so both
    // runs transform the same underlying sequence in different precision.
    print_normal_stats<double>("randn()", true, [] { return randn(nullptr); });
}

// None of the four reseeds: each fill continues from the default state its predecessor left, so
// changing the order changes the file contents.
void qorcurand_tests2()
{
    qorcurand_tests2_1();
    qorcurand_tests2_2();
    qorcurand_tests2_3();
    qorcurand_tests2_4();
}

void qorcurand_tests2_1()
{
    host_fill_test<float>("../test_scripts/randf_array.bin", "hbuff_randf",
                          [](float* h, int n) { hbuff_randf(h, n, nullptr); });
}

void qorcurand_tests2_2()
{
    // For this size the fill launches 16777216 / 131072 + 1 = 129 blocks of 128 threads, so 16512
    // streams supply about 1016 elements each.
    device_fill_test<float>("../test_scripts/randf_array2.bin", "dbuff_randf",
                            [](float* d, int n) { dbuff_randf(d, n, nullptr); });
}

void qorcurand_tests2_3()
{
    // The upper bound is exclusive, so the file holds integers from 0 to 9.
    host_fill_test<int>("../test_scripts/randint_array.bin", "hbuff_randint",
                        [](int* h, int n) { hbuff_randint(h, n, 0, 10, nullptr); });
}

void qorcurand_tests2_4()
{
    device_fill_test<int>("../test_scripts/randint_array2.bin", "dbuff_randint",
                          [](int* d, int n) { dbuff_randint(d, n, 0, 10, nullptr); });
}

} // namespace qorcuda::random
