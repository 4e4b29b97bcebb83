// Developer executable: runs one self-test or demonstration of the library
// by its function name, for example
//     qorcufracls_selftests test_tetorientation
// Without a name it lists the names. Exit status 0 when the test ran, 1 for
// an unknown name (the test's own findings are in what it prints).
#include <cstdio>
#include <cstring>

#include "cuvec2.hpp"
#include "cuvec2f.hpp"
#include "qorcu_comp128.hpp"
#include "qorcu_comp64.hpp"
#include "qorcuarray.hpp"
#include "qorcumath.hpp"
#include "diagnostics/marchingtets_debug.hpp"
#include "sweep/sweep.hpp"
#include "qorcurandlcg.hpp"
#include "qorcurandom_tests1.hpp"
#include "qorcurarray.hpp"
#include "qorstring4_convenience1.hpp"

// The table lives inside the library's namespace rather than pulling that
// namespace in with a using-directive: the library's own fabs, min and max
// would then clash with the C library's at global scope.
namespace qorcuda::fractallevelset {
namespace {

// Results of the tests that return one are printed, so nothing is lost.
template <int (*F)()>
void print_result()
{
    printf("result: %d\n", F());
}

struct selftest {
    const char* name;
    void (*run)();
    const char* what;
};

const selftest selftests[] = {
    // Host/device arrays.
    {"test_cuarray", test_cuarray, "sums a 100-element cuarray on the device"},
    {"test_qorcurarray1", print_result<test_qorcurarray1>, "ragged array: send, resize, push, pull, kernel"},
    // Random numbers.
    {"qorcurand_tests1", random::qorcurand_tests1, "first draws and normal-variate statistics"},
    {"qorcurand_tests1_randstat1", random::qorcurand_tests1_randstat1, "single-precision normal statistics"},
    {"qorcurand_tests1_randstat2", random::qorcurand_tests1_randstat2, "double-precision normal statistics"},
    {"qorcurand_tests2", random::qorcurand_tests2, "the four timed fills below"},
    {"qorcurand_tests2_1", random::qorcurand_tests2_1, "host float fill to ../test_scripts/randf_array.bin"},
    {"qorcurand_tests2_2", random::qorcurand_tests2_2, "device float fill to ../test_scripts/randf_array2.bin"},
    {"qorcurand_tests2_3", random::qorcurand_tests2_3, "host int fill to ../test_scripts/randint_array.bin"},
    {"qorcurand_tests2_4", random::qorcurand_tests2_4, "device int fill to ../test_scripts/randint_array2.bin"},
    {"test_dprg32", print_result<random::lcg::test_dprg32>, "32-bit congruential generator"},
    {"test_dprg64", print_result<random::lcg::test_dprg64>, "64-bit congruential generator"},
    {"test_dbuff_rand_dpr32", print_result<test_dbuff_rand_dpr32>, "congruential device fills"},
    // Text library.
    // Scalar math, complex numbers, small vectors.
    {"test_qorcumath1", test_qorcumath1, "modulo, floor division, angles, azimuth-elevation"},
    {"test_cucomp128_1", cmp::test_cucomp128_1, "double-precision complex arithmetic and functions"},
    {"test_cucomp64_1", cmp::test_cucomp64_1, "single-precision complex arithmetic and functions"},
    {"test_cuvec2_1", test_cuvec2_1, "two-component double vectors"},
    {"test_cuvec2f_1", test_cuvec2f_1, "two-component float vectors"},
    {"qorstring4_test_findright", qor::qorstring4_test_findright, "character and text searches from the right"},
    {"qorstring4_test_convenience1a", qor::qorstring4_test_convenience1a, "splitting"},
    {"qorstring4_test_convenience1b", qor::qorstring4_test_convenience1b, "stripping, paths, selection"},
    {"qorstring4_test_convenience1c", qor::qorstring4_test_convenience1c, "joining, stream lines, bounded copies"},
    // Meshing diagnostics.
    {"test_marchingtets", test_marchingtets, "timed mesh and area of 125^3 cells, writes ./testout2.stl"},
    {"hausdorff_test", hausdorff_test, "area against grid resolution for four iteration counts"},
    {"sweep_selftest", sweep_selftest, "area sweep of the standard bulb over 32..256; writes ./sweep_bulb.svg"},
    {"test_tetorientation", test_tetorientation, "the unit cell's points and tetrahedron volumes"},
    {"test_mtcube_triangulation", test_mtcube_triangulation, "triangles and area of one cell for nine settings"},
};

void list()
{
    printf("usage: qorcufracls_selftests <name>\n");
    printf("self-tests:\n");
    for (const selftest& t : selftests) printf("  %-32s %s\n", t.name, t.what);
}

} // namespace
} // namespace qorcuda::fractallevelset

int main(int argc, char** argv)
{
    if (argc < 2) {
        qorcuda::fractallevelset::list();
        return 0;
    }
    for (const auto& t : qorcuda::fractallevelset::selftests) {
        if (std::strcmp(t.name, argv[1]) == 0) {
            t.run();
            return 0;
        }
    }
    printf("qorcufracls_selftests error: unknown self-test %s\n", argv[1]);
    qorcuda::fractallevelset::list();
    return 1;
}
