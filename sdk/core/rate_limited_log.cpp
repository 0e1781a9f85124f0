#include "sdk/core/rate_limited_log.h"

#include "transport/platform/clock.h"

namespace wq::detail {

bool RateLimitedLog::allow() {
    const std::int64_t now = FqSlam::platform::clock().now_us();
    std::int64_t next = m_nextUs.load();
    // One thread wins each period.
    return now >= next && m_nextUs.compare_exchange_strong(next, now + kPeriodUs);
}

}  // namespace wq::detail
