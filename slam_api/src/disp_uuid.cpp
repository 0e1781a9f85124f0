/*
 * Turns a map identifier into its index in a process-wide list that only grows, so a number once
 * given never changes.
 */
#include "slam_api/src/disp_uuid.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace fq {

std::ostream& disp_uuid(std::ostream& os, const std::array<std::uint64_t, 2>& id) {
    static std::mutex mutex;
    static std::vector<std::uint64_t> keys;
    const std::uint64_t key = id[0] + id[1];
    std::size_t position = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = std::find(keys.begin(), keys.end(), key);
        position = static_cast<std::size_t>(it - keys.begin());
        if (it == keys.end()) keys.push_back(key);
    }
    // Written after the lock is released, so a slow stream holds up no other caller.
    return os << position;
}

}  // namespace fq
