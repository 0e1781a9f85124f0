#include "slam/surface/voxel_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>

namespace {

using Map = sr::VoxelMap<int>;

std::map<std::uint64_t, int> contents(const Map& m) {
    std::map<std::uint64_t, int> out;
    for (const auto& [number, value] : m) EXPECT_TRUE(out.emplace(number, value).second) << "listed twice: " << number;
    return out;
}

// Random insertions and look-ups against std::map: neighbours that share a block, numbers that
// differ only in the bits that name a block, and numbers with the top 16 bits set.
TEST(VoxelMap, BehavesAsAMapOfEveryNumber) {
    std::mt19937_64 rng(11);
    const std::uint64_t bases[] = {0, 0x0000800080008000ull, 0xFFFF000000000000ull, 0x0000FFF8FFF8FFF8ull,
                                   0xFFFFFFFFFFFFFFF0ull};
    Map m;
    std::map<std::uint64_t, int> reference;
    std::map<std::uint64_t, const int*> addresses;
    for (int i = 0; i < 40000; ++i) {
        // A base, then up to ±20 voxels along each 16-bit field (carries between fields included).
        std::uint64_t n = bases[rng() % 5];
        for (int field = 0; field < 3; ++field) n += (std::uint64_t(rng() % 41) - 20) << (16 * field);
        if (rng() % 3 == 0) {
            EXPECT_EQ(m.count(n), reference.count(n)) << n;
            const auto it = m.find(n);
            ASSERT_EQ(it == m.end(), !reference.count(n)) << n;
            if (it != m.end()) {
                EXPECT_EQ(it->first, n);
                EXPECT_EQ(it->second, reference[n]);
            }
            continue;
        }
        int& v = m[n];
        if (!reference.count(n)) {
            EXPECT_EQ(v, 0) << "a new entry holds the default value";
        }
        v = i;
        reference[n] = i;
        addresses.emplace(n, &v);
    }
    EXPECT_EQ(m.size(), reference.size());
    EXPECT_EQ(contents(m), reference);
    // Records never moved while others were added.
    for (const auto& [n, p] : addresses) EXPECT_EQ(&m.at(n), p) << n;

    const Map copy = m;
    m[bases[0]] = -1;
    EXPECT_EQ(contents(copy), reference) << "a copy owns its records";
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_THROW((void)m.at(bases[1]), std::out_of_range);
    m[7] = 3;
    EXPECT_EQ(contents(m), (std::map<std::uint64_t, int>{{7, 3}}));
}

}  // namespace
