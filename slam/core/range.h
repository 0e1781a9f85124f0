// w::Range, the slice of a flat item vector that belongs to one keyframe camera, the append guard
// w::add_range that records such a slice, and the unchecked element access at().
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace w {

// Items [first, end) of a flat vector (2-D points, descriptors, matches) belonging to one camera
// of one pose (keyframe); single-frame structures use pose 0.
struct Range {
    std::uint64_t pose = 0;
    std::uint64_t camera = 0;
    std::uint64_t first = 0;
    std::uint64_t end = 0;

    Range() = default;
    Range(std::uint64_t pose_, std::uint64_t camera_, std::uint64_t first_, std::uint64_t end_)
        : pose(pose_), camera(camera_), first(first_), end(end_) {}

    // All four fields equal.
    bool operator==(const Range& other) const = default;

    // A view of items[first, end); nothing is copied. Unchecked (asserted in debug builds): a
    // range read from a file is validated by its reader.
    template <typename Items>
    auto operator()(Items& items) const {
        assert(first <= end && end <= items.size());
        return std::span(items.data() + first, std::size_t(end - first));
    }
};

// Appends Range(pose, camera, start, items.size()) to ranges when it ends, start being the size
// of items when it was made: the items appended meanwhile become the range's slice.
template <typename Items>
class AddRange {
public:
    AddRange(std::uint64_t pose_, std::uint64_t camera_, std::vector<Range>& ranges_, Items& items_)
        : pose(pose_), camera(camera_), start(items_.size()), ranges(ranges_), items(items_) {}
    ~AddRange() { ranges.emplace_back(pose, camera, start, items.size()); }

    AddRange(const AddRange&) = delete;
    AddRange& operator=(const AddRange&) = delete;

private:
    std::uint64_t pose;
    std::uint64_t camera;
    std::uint64_t start;
    std::vector<Range>& ranges;
    Items& items;
};

template <typename Items>
AddRange<Items> add_range(std::uint64_t pose, std::uint64_t camera, std::vector<Range>& ranges,
                          Items& items) {
    return AddRange<Items>(pose, camera, ranges, items);
}

// Element i without a bounds check (asserted in debug builds); for a vector of booleans, the
// reference to its bit i.
template <typename Container>
decltype(auto) at(Container& items, std::size_t i) {
    assert(i < items.size());
    return items[i];
}

}  // namespace w
