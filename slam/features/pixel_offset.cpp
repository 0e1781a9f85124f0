/*
 * Supplies circle offset tables for a row stride, either from a process-wide map guarded by a
 * mutex or as the caller's own copy.
 */
#include "slam/features/pixel_offset.h"

#include "slam/features/fast_score.h"

#include <map>
#include <mutex>

namespace w {

const std::array<int, 25>& pixel_offset(int stride) {
    static std::mutex mutex;
    static std::map<int, std::array<int, 25>> tables;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tables.find(stride);
    if (it == tables.end()) {
        std::array<int, 25> table{};
        makeOffsets16(table.data(), stride);
        it = tables.emplace(stride, table).first;
    }
    // Map nodes stay put on later insertions, so the reference outlives the lock.
    return it->second;
}

}  // namespace w

CreatePixelOffset16::CreatePixelOffset16(int stride) { makeOffsets16(pixel.data(), stride); }
