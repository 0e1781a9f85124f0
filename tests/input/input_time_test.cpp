// Time conversions of the input layer.
#include "slam/input/input_time.h"

#include "slam/impl/time/platform_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(InputTime, Conversions) {
    EXPECT_EQ(sdk_to_fw_ts(1.5), 1500000);
    EXPECT_EQ(us_to_sec(2500000), 2.5);
    EXPECT_EQ(fw_to_sdk_ts(2500000), 2.5);
    EXPECT_EQ(fw_to_sdk_ts(-1), -1e-6);
    // -1.5 microseconds becomes -1; rounding down would give -2.
    EXPECT_EQ(sdk_to_fw_ts(-0.0000015), -1);  // toward zero
    EXPECT_EQ(sdk_to_fw_ts(std::numeric_limits<double>::quiet_NaN()), 0);
    // Converting an out-of-range double to an integer is undefined in C++, so the function has to
    // clamp to the limits before any cast.
    EXPECT_EQ(sdk_to_fw_ts(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sdk_to_fw_ts(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(sdk_to_fw_ts(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

TEST(InputTime, SystemStartInstant) {
    // The wall clock counts units of 100 ns, so dividing by 10 gives microseconds, the unit of
    // boot. The two wall reads must enclose the other two, or the bounds below mean nothing.
    const std::int64_t wall_before = fq::platform::wall_clock_100ns() / 10;
    const std::int64_t boot = fqtime_since_kernel_boot();
    const std::int64_t up_after = std::int64_t(fq::platform::uptime_ms());
    const std::int64_t wall_after = fq::platform::wall_clock_100ns() / 10;
    // boot + uptime lies within the wall-clock reads, give or take the millisecond truncation.
    EXPECT_LE(boot + 1000 * up_after, wall_after + 1000);
    EXPECT_GE(boot + 1000 * up_after, wall_before - 1000 - (wall_after - wall_before));
    EXPECT_GT(boot, 0);
}

}  // namespace
