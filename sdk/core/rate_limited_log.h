// A gate for error lines of a data path that may repeat at frame rate: the first line passes, then
// at most one per second of the transport clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace wq::detail {

class RateLimitedLog {
public:
    // True when a line may be written now.
    bool allow();

private:
    static constexpr std::int64_t kPeriodUs = 1'000'000;
    std::atomic<std::int64_t> m_nextUs{INT64_MIN};
};

}  // namespace wq::detail
