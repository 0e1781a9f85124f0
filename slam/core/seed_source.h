// SeedSource: where a component's random engines take their seeds. One value of std::random_device
// per seed unless a test has set a function, which then gives every later seed (process-wide, so
// that a test can replay the same draws).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace w {

class SeedSource {
public:
    std::uint32_t next();
    // An empty function restores std::random_device.
    void set(std::function<std::uint32_t()> source);

private:
    std::mutex mutex_;
    std::function<std::uint32_t()> source_;
};

}  // namespace w
