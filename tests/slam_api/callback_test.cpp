// The timed callback holder: a call that throws still ends its timing, by either call form.
#include "slam_api/src/callback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Callback, AThrowingFunctionStillReleasesItsStatistic) {
    // Before its first release the statistic's smoothed duration is its initial −1 µs.
    constexpr double kNeverReleased = -1e-6;
    struct Case {
        const char* form;
        void (*call)(Callback<void(int)>&);
    };
    const Case cases[] = {
        {"operator()", [](Callback<void(int)>& c) { c(1); }},
        {"call_if_set", [](Callback<void(int)>& c) { (void)c.call_if_set(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Callback<void(int)> holder;
        holder = [](int) { throw std::runtime_error("user failure"); };
        EXPECT_EQ(holder.status().time_in_callback, kNeverReleased);
        EXPECT_THROW(c.call(holder), std::runtime_error);
        const FqslamCallbackStatus s = holder.status();
        EXPECT_EQ(s.total, 1u);
        EXPECT_GE(s.time_in_callback, 0.0);
    }
}

}  // namespace
