// The xoroshiro generators and splitmix mixers against their published
// values, and their use inside a kernel.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "qorcusplitmix.hpp"
#include "qorxoroshiro.hpp"

namespace xo = qorcuda::random::xoroshiro;

namespace {

// Both checks together pin the layout: the words start at offset 0 and no member or padding
// follows them. For the 32-bit generator that is two uint32_t, 8 bytes; an added field or a
// virtual function would stop the build here.
static_assert(sizeof(xo::xs64ss_state) == 8 && offsetof(xo::xs64ss_state, s) == 0, "two words, nothing else");
static_assert(sizeof(xo::xs128pp_state) == 16 && offsetof(xo::xs128pp_state, s) == 0, "two words, nothing else");
static_assert(std::is_trivially_copyable<xo::xs64ss_state>::value, "copied to the device as bytes");
static_assert(std::is_trivially_copyable<xo::xs128pp_state>::value, "copied to the device as bytes");

// Every published value of the mixers and of the 64-bit generator, each
// computed from a fresh counter or state.
TEST(SplitmixAndXs128pp, PublishedValues)
{
    struct published {
        const char* what;
        // A lambda that captures nothing converts to this plain function pointer, so each row
        // builds its own state and no row depends on the order of the others. The 32-bit rows
        // widen their result to uint64_t to fit the shared column type.
        uint64_t (*compute)();
        uint64_t want;
    };
    // Two rows can be traced by hand. The counter at ~0 plus the increment 0x9E3779B97F4A7C15
    // wraps modulo 2^64 to ...7C14. Rotating 0x8000000000000001 left by 24 sends bit 63 to bit 23
    // and bit 0 to bit 24, which gives 0x01800000. Rotation by 0 has its own row because a bare
    // shift by 64 - 0 would be undefined.
    const published cases[] = {
        {"splitmix32_next(0)", [] { uint32_t x = 0; return uint64_t(xo::splitmix32_next(&x)); }, 0x64625032u},
        {"splitmix32 counter", [] { uint32_t x = 0; xo::splitmix32_next(&x); return uint64_t(x); }, 0x9E3779B9u},
        {"splitmix64_nextint(0)", [] { uint64_t x = 0; return xo::splitmix64_nextint(&x); }, 0xE220A8397B1DCDAFull},
        {"splitmix64 counter", [] { uint64_t x = 0; xo::splitmix64_nextint(&x); return x; }, 0x9E3779B97F4A7C15ull},
        {"splitmix64_next wraps", [] { uint64_t x = ~0ull; xo::splitmix64_next(&x); return x; }, 0x9E3779B97F4A7C14ull},
        {"xs128pp_state(0).s[0]", [] { return xo::xs128pp_state(uint64_t(0)).s[0]; }, 0x6E789E6AA1B965F4ull},
        {"xs128pp_state(0).s[1]", [] { return xo::xs128pp_state(uint64_t(0)).s[1]; }, 0x06C45D188009454Full},
        {"first xs128pp_next", [] { xo::xs128pp_state st(uint64_t(0)); return xo::xs128pp_next(&st); }, 0x753CFB8321C2AB43ull},
        {"jump s[0]", [] { xo::xs128pp_state st(uint64_t(0)); xo::xs128pp_jump(&st); return st.s[0]; }, 0x5BBBA9B06BE9ADD1ull},
        {"jump s[1]", [] { xo::xs128pp_state st(uint64_t(0)); xo::xs128pp_jump(&st); return st.s[1]; }, 0xE3993CDC54F84288ull},
        {"xs128pp_rotl(x, 0)", [] { return xo::xs128pp_rotl(0x8000000000000001ull, 0); }, 0x8000000000000001ull},
        {"xs128pp_rotl(x, 24)", [] { return xo::xs128pp_rotl(0x8000000000000001ull, 24); }, 0x0000000001800000ull},
    };
    for (const published& c : cases) EXPECT_EQ(c.compute(), c.want) << c.what;
}

struct xs64_case {
    uint32_t seed;
    uint32_t s0, s1;
    // Consecutive draws from one state, so the second and third values also check how the state
    // advances.
    uint32_t out[3];
};

TEST(Xs64ss, SeededStatesAndFirstOutputs)
{
    const xs64_case cases[] = {
        {0u, 0xD9C0799Cu, 0xAF362E10u, {4273641670u, 937223375u, 2149736408u}},
        {1u, 0x14E498F0u, 0xD20EA1FDu, {3308818989u, 2919225448u, 1885241192u}},
    };
    for (const xs64_case& c : cases) {
        xo::xs64ss_state st(c.seed);
        // The words are compared before the first draw, since xs64ss_next changes them.
        EXPECT_EQ(st.s[0], c.s0) << "seed " << c.seed;
        EXPECT_EQ(st.s[1], c.s1) << "seed " << c.seed;
        for (uint32_t want : c.out) EXPECT_EQ(xo::xs64ss_next(&st), want) << "seed " << c.seed;

        // Seeding the global state must go through the same expansion as the constructor. Nothing
        // here draws from the global state, so its words can be compared directly with the table.
        xo::xs64ss_seed(c.seed);
        EXPECT_EQ(xo::xs64ss_globalstate.s[0], c.s0);
        EXPECT_EQ(xo::xs64ss_globalstate.s[1], c.s1);
    }
    // Two arguments are taken as the state words themselves, with no mixing: 7 and 9 come back
    // unchanged, unlike a single seed.
    xo::xs64ss_state two(7u, 9u);
    EXPECT_EQ(two.s[0], 7u);
    EXPECT_EQ(two.s[1], 9u);
    // A seed converts to the state it expands to.
    const xo::xs64ss_state from_seed = 1u;
    EXPECT_EQ(from_seed.s[0], 0x14E498F0u);
    EXPECT_EQ(from_seed.s[1], 0xD20EA1FDu);
}

TEST(Xs128pp, SeedingSetsTheGlobalState)
{
    // The casts give the list one element type, which the range-for needs to deduce it. The second
    // seed also has to replace the state that the first one left in the global.
    for (uint64_t seed : {uint64_t(0), uint64_t(12345)}) {
        xo::xs128pp_seed(seed);
        const xo::xs128pp_state direct(seed);
        EXPECT_EQ(xo::xs128pp_globalstate.s[0], direct.s[0]);
        EXPECT_EQ(xo::xs128pp_globalstate.s[1], direct.s[1]);
        const xo::xs128pp_state converted = seed;
        EXPECT_EQ(converted.s[0], direct.s[0]);
        EXPECT_EQ(converted.s[1], direct.s[1]);
    }
}

TEST(XoroshiroZeroState, IsAFixedPoint)
{
    // Default construction has to give the all-zero state. Xors, shifts, rotations and
    // multiplications of zero stay zero, so neither generator can leave it, and a state used for
    // real draws needs at least one nonzero word.
    xo::xs64ss_state a;
    xo::xs128pp_state b;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(xo::xs64ss_next(&a), 0u);
        EXPECT_EQ(xo::xs128pp_next(&b), 0u);
    }
    // A jump xors together states reached along the sequence, and from zero all of these are zero
    // too.
    xo::xs128pp_jump(&b);
    // The bitwise or is zero only if both words are.
    EXPECT_EQ(a.s[0] | a.s[1], 0u);
    EXPECT_EQ(b.s[0] | b.s[1], 0u);
}

// One state per emulated thread, seeded from its index; the kernel's
// outputs must be the host's.
QORCU_KERNEL void draw_kf(uint32_t* out32, uint64_t* out64, int ndraws)
{
    // Global thread index: with 40 threads per block, thread 5 of block 2 gets 2 * 40 + 5 = 85. It
    // serves both as the seed and as the position in the output.
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    xo::xs64ss_state a(static_cast<uint32_t>(t));
    xo::xs128pp_state b(static_cast<uint64_t>(t));
    for (int i = 0; i < ndraws; ++i) {
        // Each thread owns ndraws consecutive slots; thread 85 with 5 draws writes 425 to 429. No
        // two threads share an element, so the kernel needs no synchronisation.
        out32[t * ndraws + i] = xo::xs64ss_next(&a);
        out64[t * ndraws + i] = xo::xs128pp_next(&b);
    }
}

TEST(XoroshiroInKernel, SameSequencesAsOnTheHost)
{
    const int nblocks = 3, nthreads = 40, ndraws = 5, n = nblocks * nthreads * ndraws;
    uint32_t* d32 = nullptr;
    uint64_t* d64 = nullptr;
    ASSERT_EQ(cudaMalloc(&d32, n * sizeof(uint32_t)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d64, n * sizeof(uint64_t)), cudaSuccess);
    qorcu_launch(draw_kf, nblocks, nthreads, d32, d64, ndraws);
    // The launch may return before the kernel has finished, so the results are read only after
    // this wait.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<uint32_t> h32(n);
    std::vector<uint64_t> h64(n);
    cudaMemcpy(h32.data(), d32, n * sizeof(uint32_t), cudaMemcpyDeviceToHost);
    cudaMemcpy(h64.data(), d64, n * sizeof(uint64_t), cudaMemcpyDeviceToHost);
    // Mismatches are summed into one number, so a broken generator gives a single failure instead
    // of up to 1200.
    int wrong = 0;
    for (int t = 0; t < nblocks * nthreads; ++t) {
        // The host rebuilds each thread's state from the same index and draws in the same order,
        // as the values depend on both.
        xo::xs64ss_state a(static_cast<uint32_t>(t));
        xo::xs128pp_state b(static_cast<uint64_t>(t));
        for (int i = 0; i < ndraws; ++i) {
            wrong += h32[t * ndraws + i] != xo::xs64ss_next(&a);
            wrong += h64[t * ndraws + i] != xo::xs128pp_next(&b);
        }
    }
    EXPECT_EQ(wrong, 0);
    cudaFree(d32);
    cudaFree(d64);
}

} // namespace
