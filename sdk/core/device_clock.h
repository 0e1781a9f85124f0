// The device's timestamp counter as the SDK's time server sees it: what it loses at each wrap.
#pragma once

#include <cstdint>

namespace wq::detail {

// The device's microsecond counter is 32 bits wide.
inline constexpr std::int64_t kDeviceClockPeriodUs = 4294967295;

}  // namespace wq::detail
