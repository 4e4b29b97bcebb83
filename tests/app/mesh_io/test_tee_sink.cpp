// Two sinks fed as one: both get every block, and a failure of either stops
// both and is the tee's failure.
#include <gtest/gtest.h>

#include <string>

#include "mesh_io/tee_sink.hpp"

using namespace qorcuda::fractallevelset;

namespace {

// Counts what it gets; refuses the block numbered fail_put (from 0), or the
// finish when fail_finish is set.
class recording_sink : public mesh_sink {
public:
    recording_sink(const char* name, int fail_put, bool fail_finish)
        : name_(name), fail_put_(fail_put), fail_finish_(fail_finish)
    {
    }
    bool put(const mesh_block& b) override
    {
        if (blocks == fail_put_) return fail(name_ + " refused a block");
        ++blocks;
        triangles += b.ntri;
        return true;
    }
    bool finish() override
    {
        if (fail_finish_) return fail(name_ + " could not finish");
        finished = true;
        return true;
    }
    int blocks = 0;
    int64_t triangles = 0;
    bool finished = false;

private:
    std::string name_;
    int fail_put_;
    bool fail_finish_;
};

} // namespace

TEST(TeeSink, BothOrNeither)
{
    const int never = -1;
    const struct {
        const char* what;
        int first_fails_put, second_fails_put;
        bool first_fails_finish, second_fails_finish;
        // Blocks each sink took, whether each finished, and the tee's error.
        int first_blocks, second_blocks;
        bool first_finished, second_finished;
        const char* error;
    } cases[] = {
        {"both complete", never, never, false, false, 3, 3, true, true, ""},
        {"first refuses block 1", 1, never, false, false, 1, 1, false, false, "first refused a block"},
        {"second refuses block 0", never, 0, false, false, 1, 0, false, false, "second refused a block"},
        {"second refuses block 2", never, 2, false, false, 3, 2, false, false, "second refused a block"},
        {"first cannot finish", never, never, true, false, 3, 3, false, false, "first could not finish"},
        {"second cannot finish", never, never, false, true, 3, 3, true, false, "second could not finish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording_sink first("first", c.first_fails_put, c.first_fails_finish);
        recording_sink second("second", c.second_fails_put, c.second_fails_finish);
        tee_sink tee(first, second);
        mesh_block b;
        b.ntri = 5;
        bool ok = true;
        for (int k = 0; k < 3; ++k) ok = tee.put(b) && ok;  // keeps putting after a failure
        ok = tee.finish() && ok;
        EXPECT_EQ(ok, std::string(c.error).empty());
        EXPECT_EQ(tee.error(), c.error);
        EXPECT_EQ(first.blocks, c.first_blocks);
        EXPECT_EQ(second.blocks, c.second_blocks);
        EXPECT_EQ(first.triangles, 5 * c.first_blocks);
        EXPECT_EQ(first.finished, c.first_finished);
        EXPECT_EQ(second.finished, c.second_finished);
    }
}
