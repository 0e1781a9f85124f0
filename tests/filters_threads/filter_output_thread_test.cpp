// What every fusion filter with an output thread promises, run over each of them: a reset from the
// thread's own callback is refused as a deadlock, and destruction joins the thread.
#include "slam/filters/gyro_filter.h"
#include "slam/filters/unicycle_robot.h"

#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

using OutputState = w::Filter::OutputState;

template <class F>
class FilterOutputThread : public ::testing::Test {};

using Filters = ::testing::Types<w::GyroFilter, w::UniCycleRobot>;
TYPED_TEST_SUITE(FilterOutputThread, Filters);

TYPED_TEST(FilterOutputThread, ResetFromTheCallbackIsADeadlockError) {
    TypeParam filter;
    std::atomic<int> code{0};
    std::atomic<bool> called{false};
    filter.setResultCallback([&](const OutputState&) {
        if (called.exchange(true)) return;
        try {
            filter.reset(true);
        } catch (const std::system_error& e) {
            code = e.code() == std::errc::resource_deadlock_would_occur ? 1 : 2;
        }
    });
    filter.reset(true);
    EXPECT_TRUE(wq::test::eventually([&] { return code != 0; }));
    EXPECT_EQ(code, 1);
    filter.reset(false);  // joins the thread
}

TYPED_TEST(FilterOutputThread, DestructionJoinsTheThread) {
    std::atomic<int> states{0};
    {
        TypeParam filter;
        filter.setResultCallback([&](const OutputState&) { ++states; });
        filter.reset(true);
        EXPECT_TRUE(wq::test::eventually([&] { return states >= 3; }));
    }
    const int atDestruction = states;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(states, atDestruction);
}

}  // namespace
