#include "slam/core/seed_source.h"

#include <random>
#include <utility>

namespace w {

std::uint32_t SeedSource::next() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (source_) return source_();
    }
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

void SeedSource::set(std::function<std::uint32_t()> source) {
    const std::lock_guard<std::mutex> lock(mutex_);
    source_ = std::move(source);
}

}  // namespace w
