// disp_uuid numbers map identifiers by the sum of their words, in the order first seen.
#include "slam_api/src/disp_uuid.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string shown(const std::array<std::uint64_t, 2>& id) {
    std::ostringstream os;
    fq::disp_uuid(os, id);
    return os.str();
}

TEST(DispUuid, FirstSeenNumbering) {
    // The list is process-wide: numbers count from what this process saw before.
    const int first = std::stoi(shown({0x5eed0001, 0x77}));
    EXPECT_EQ(shown({0x5eed0002, 0x77}), std::to_string(first + 1));
    EXPECT_EQ(shown({0x5eed0001, 0x77}), std::to_string(first));
    EXPECT_EQ(shown({0x77, 0x5eed0001}), std::to_string(first));  // same sum, same key
    EXPECT_EQ(shown({~0ull, 0x5eed0001 + 0x78}), std::to_string(first));  // the sum wraps
}

}  // namespace
