// Test entry: the test thread is the GUI thread (slot 0) and, like every
// program thread, runs with the floating-point traps armed, so that a division
// by zero or an invalid operation in the drawing code fails its test.
#include "baselib/platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    platform::thread_fp_setup();
    const int status = RUN_ALL_TESTS();
    platform::fp_reset();
    return status;
}
