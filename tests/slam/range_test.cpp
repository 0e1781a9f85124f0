// Index ranges of flat vectors: the record, its view, the append guard over several item
// vector types, and unchecked element access including the bits of a vector of booleans.
#include "slam/core/frame.h"
#include "slam/core/range.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The range is half open: first = 2 and end = 5 select items 2, 3 and 4, so the view has end -
// first = 3 elements and its element k is items[2 + k].
TEST(FrameRange, RecordAndView) {
    const w::Range range(4, 1, 2, 5);
    EXPECT_EQ(range.pose, 4u);
    EXPECT_EQ(range.camera, 1u);
    EXPECT_EQ(range.first, 2u);
    EXPECT_EQ(range.end, 5u);

    std::vector<std::uint32_t> items = {10, 11, 12, 13, 14, 15};
    auto view = range(items);
    ASSERT_EQ(view.size(), 3u);
    EXPECT_EQ(view[0], 12u);
    EXPECT_EQ(view[2], 14u);
    view[1] = 99;  // a view, not a copy
    EXPECT_EQ(items[3], 99u);

    const std::vector<std::uint32_t>& read_only = items;
    // An empty range may start at the very end of the vector: first = end = 6 equals the size
    // here, and the view over a const vector is simply empty.
    EXPECT_EQ(w::Range(0, 0, 6, 6)(read_only).size(), 0u);
}

// Items is taken by value, so the pushes leave the caller's vector alone. Each guard lives in its
// own block because the end of a range is known only once the guard is destroyed. With {7, 8} the
// old size s is 2 and the ranges become [2, 2), [2, 4) and [4, 5).
template <typename Items>
void check_add_range(Items items, const typename Items::value_type& item) {
    std::vector<w::Range> ranges;
    { auto guard = w::add_range(3, 0, ranges, items); }  // nothing appended: first = end
    {
        auto guard = w::add_range(3, 1, ranges, items);
        items.push_back(item);
        items.push_back(item);
    }
    {
        auto guard = w::add_range(4, 0, ranges, items);
        items.push_back(item);
    }
    ASSERT_EQ(ranges.size(), 3u);
    const std::uint64_t s = items.size() - 3;  // the size before the guards
    const std::vector<std::vector<std::uint64_t>> expected = {
        {3, 0, s, s}, {3, 1, s, s + 2}, {4, 0, s + 2, s + 3}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(ranges[k].pose, expected[k][0]);
        EXPECT_EQ(ranges[k].camera, expected[k][1]);
        EXPECT_EQ(ranges[k].first, expected[k][2]);
        EXPECT_EQ(ranges[k].end, expected[k][3]);
    }
    EXPECT_EQ(ranges[1](items).size(), 2u);
}

TEST(FrameRange, AddRangeOverEveryItemVector) {
    check_add_range(std::vector<std::uint32_t>{7, 8}, 5u);
    check_add_range(w::Points2f(1), Eigen::Vector2f(1, 2));
    check_add_range(std::vector<Eigen::Vector2d>(), Eigen::Vector2d(1, 2));
    check_add_range(std::vector<Eigen::Vector3f>(4), Eigen::Vector3f(1, 2, 3));
    check_add_range(w::Descriptors(2), w::DescriptorFACD());
}

// Seventy bits go past one 64-bit word. Writing bit 65 and then finding bit 64 still false shows
// that the write reaches its own bit and spares the neighbour.
TEST(FrameRange, UncheckedAccess) {
    std::vector<bool> bits(70, false);
    w::at(bits, 65) = true;
    w::at(bits, 3) = true;
    EXPECT_TRUE(bits[65]);
    EXPECT_TRUE(bits[3]);
    EXPECT_FALSE(bits[64]);
    EXPECT_TRUE(w::at(bits, 65));

    std::vector<int> values = {4, 5, 6};
    w::at(values, 1) = 50;
    EXPECT_EQ(values[1], 50);
    const std::vector<int>& read_only = values;
    EXPECT_EQ(w::at(read_only, 2), 6);
}

}  // namespace
