// Entry point of the test suite. The host backend keeps a thread pool
// alive, so death tests must re-run the binary rather than fork it.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
