// The ordered chunk writer: every chunk once and in order for any thread
// count, also when the pool is already in use; a failed write or a failing
// formatter stops it with the reason and nothing thrown out of the pool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qorcu_cpupool.hpp"
#include "mesh_io/chunk_writer.hpp"
#include "mesh_io/output_file.hpp"

namespace fs = std::filesystem;
using qorcuda::fractallevelset::outputfile;
using qorcuda::fractallevelset::write_chunks;

namespace {

constexpr size_t chunk_room = 4096;

// Chunks of different lengths that say which they are.
const auto format_chunk = [](int64_t c, char* buf) {
    const size_t len = size_t(c % 7) * 300 + 1;
    memset(buf, 'a' + int(c % 26), len);
    return len + size_t(snprintf(buf + len, chunk_room - len, "#%lld\n", (long long)c));
};

std::string expected_text(int64_t nchunks)
{
    std::string s;
    char buf[chunk_room];
    for (int64_t c = 0; c < nchunks; ++c) s.append(buf, format_chunk(c, buf));
    return s;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ChunkWriter : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::path(testing::TempDir()) / "chunkXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes nchunks chunks to `name` and returns the writer's result.
    int write(const std::string& name, int64_t nchunks, int nthreads)
    {
        outputfile out;
        if (!out.open((dir / name).c_str())) return -1;
        const int err = write_chunks(out, nchunks, chunk_room, nthreads, format_chunk);
        if (err == 0 && !out.commit()) return out.error();
        return err;
    }

    fs::path dir;
};

} // namespace

TEST_F(ChunkWriter, EveryChunkOnceInOrderForAnyThreadCount)
{
    for (int64_t nchunks : {int64_t(0), int64_t(1), int64_t(2), int64_t(33), int64_t(1000)}) {
        const std::string expected = expected_text(nchunks);
        for (int nthreads : {1, 2, 3, 8, 32, 100, 0}) {
            ASSERT_EQ(write("out.txt", nchunks, nthreads), 0);
            EXPECT_TRUE(read_file(dir / "out.txt") == expected) << nchunks << " chunks, " << nthreads << " threads";
        }
    }
}

// Started from inside a pool loop the writer runs on that thread alone.
TEST_F(ChunkWriter, WorksFromInsideAPoolLoop)
{
    const std::string expected = expected_text(200);
    std::atomic<int> failures{0};
    qorcuda::util::cpupool_for(4, 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i)
            if (write("nested" + std::to_string(i), 200, 8) != 0) ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(read_file(dir / ("nested" + std::to_string(i))) == expected) << i;
}

// A formatter that throws, or a write that fails, stops every thread; the
// reason comes back and no exception leaves the pool.
TEST_F(ChunkWriter, StopsWithTheReason)
{
    struct throwing_case {
        bool bad_alloc;
        int expected;
    };
    for (throwing_case c : {throwing_case{true, ENOMEM}, throwing_case{false, ECANCELED}}) {
        for (int nthreads : {1, 4}) {
            outputfile out;
            ASSERT_TRUE(out.open((dir / "thrown.txt").c_str()));
            std::atomic<int64_t> formatted{0};
            const int err = write_chunks(out, 1000, chunk_room, nthreads, [&](int64_t chunk, char* buf) -> size_t {
                if (chunk == 50) {
                    if (c.bad_alloc) throw std::bad_alloc();
                    throw std::runtime_error("formatter failed");
                }
                ++formatted;
                return format_chunk(chunk, buf);
            });
            EXPECT_EQ(err, c.expected) << nthreads;
            EXPECT_LT(formatted.load(), 1000 - 1) << "the others stop too";
        }
    }
    if (access("/dev/full", W_OK) == 0) {
        for (int nthreads : {1, 4}) {
            outputfile out;
            ASSERT_TRUE(out.open("/dev/full"));
            EXPECT_EQ(write_chunks(out, 1000, chunk_room, nthreads, format_chunk), ENOSPC) << nthreads;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer reports an impossible allocation instead of failing it
TEST_F(ChunkWriter, BuffersThatCannotBeAllocatedAreAnError)
{
    outputfile out;
    ASSERT_TRUE(out.open((dir / "big.txt").c_str()));
    EXPECT_EQ(write_chunks(out, 100, size_t(1) << 62, 2, format_chunk), ENOMEM);
    EXPECT_EQ(write_chunks(out, 100, SIZE_MAX / 2, 4, format_chunk), ENOMEM);
}
#endif
