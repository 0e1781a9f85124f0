// Runs a test body in a fresh process of its own, for state that a process sets up only once (a
// log file opened once, a diagnostic folder chosen by the first row): the test binary is
// re-executed for the one case, so it is also safe with threads running (header only; GoogleTest).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace wq::test {

// The body's failures are reported by the child; the parent sees them as a non-zero exit.
inline void in_fresh_process(void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace wq::test
