// Result::concat: merging the features found by the image search, and their matches, into a
// frame's detected features.
#include "slam/frame/result.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

struct MergeRecord {
    Eigen::Vector2f p2d;
    const w::DescriptorFACD* descriptor;
    Eigen::Vector3f p3d;
    std::uint64_t camera;
    std::int64_t i3d;  // -1: no match
};

// A coordinate truncated to an int; NaN and out-of-range values are clamped so that the sort key
// stays defined (detected features never have them).
int pixel_key(float v) {
    if (!(v > float(INT_MIN))) return v < 0.0f ? INT_MIN : INT_MAX;
    if (!(v < float(INT_MAX))) return INT_MAX;
    return static_cast<int>(v);
}

// The row key of the merged order: the exact row, so that the window matchers, which search the
// features by row with a binary search, find every candidate; NaN after every row.
float merge_row_key(float y) { return std::isnan(y) ? std::numeric_limits<float>::infinity() : y; }

void check_range(const w::Range& r, std::size_t size, const char* what) {
    if (r.first > r.end || r.end > size)
        throw std::out_of_range(std::string("Result::concat: a range of ") + what + " [" + std::to_string(r.first) +
                                ", " + std::to_string(r.end) + ") leaves its " + std::to_string(size) + " entries");
}

// The features of r, then its matches attached through i2ds (by_position false) or by position.
void collect(const Result& r, bool by_position, std::vector<MergeRecord>& out) {
    const std::size_t base = out.size();
    for (const w::Range& range : r.ranges) {
        check_range(range, std::min(r.p2ds.size(), r.descriptors.size()), "features");
        for (std::uint64_t k = range.first; k < range.end; ++k)
            out.push_back({r.p2ds[k], &r.descriptors[k], Eigen::Vector3f::Zero(), range.camera, -1});
    }
    const std::size_t nmatch = std::min({r.matched_p3ds.size(), r.i3ds.size(), r.i2ds.size()});
    const std::size_t nrec = out.size() - base;
    for (const w::Range& range : r.inlier_ranges) {
        check_range(range, nmatch, "matches");
        for (std::uint64_t k = range.first; k < range.end; ++k) {
            const std::uint64_t at = by_position ? k : r.i2ds[k];
            if (at >= nrec)
                throw std::out_of_range("Result::concat: match " + std::to_string(k) + " names feature " +
                                        std::to_string(at) + " of " + std::to_string(nrec));
            MergeRecord& rec = out[base + at];
            rec.i3d = r.i3ds[k];
            rec.p3d = r.matched_p3ds[k];
        }
    }
}

}  // namespace

void Result::concat(Result& result, const Result& other) {
    std::vector<MergeRecord> records;
    records.reserve(result.p2ds.size() + other.p2ds.size());
    collect(result, false, records);
    collect(other, true, records);
    std::stable_sort(records.begin(), records.end(), [](const MergeRecord& a, const MergeRecord& b) {
        if (a.camera != b.camera) return a.camera < b.camera;
        const float ay = merge_row_key(a.p2d.y()), by = merge_row_key(b.p2d.y());
        if (ay != by) return ay < by;
        return pixel_key(a.p2d.x()) < pixel_key(b.p2d.x());
    });

    // The descriptors are read through pointers into both results: build the new lists apart.
    const std::size_t ncam = result.ranges.size();
    w::Points2f p2ds;
    w::Descriptors descriptors;
    w::Points3f p3ds;
    std::vector<std::uint32_t> i3ds, i2ds;
    std::vector<w::Range> ranges, inlier_ranges;
    std::size_t next = 0;
    for (std::size_t c = 0; c < ncam; ++c) {
        auto feature_range = w::add_range(0, c, ranges, p2ds);
        auto match_range = w::add_range(0, c, inlier_ranges, i2ds);
        for (; next < records.size() && records[next].camera <= c; ++next) {
            const MergeRecord& rec = records[next];
            if (rec.camera != c) continue;
            if (rec.i3d >= 0) {
                i2ds.push_back(static_cast<std::uint32_t>(p2ds.size()));
                i3ds.push_back(static_cast<std::uint32_t>(rec.i3d));
                p3ds.push_back(rec.p3d);
            }
            p2ds.push_back(rec.p2d);
            descriptors.push_back(*rec.descriptor);
        }
    }
    result.p2ds = std::move(p2ds);
    result.descriptors = std::move(descriptors);
    result.matched_p3ds = std::move(p3ds);
    result.i3ds = std::move(i3ds);
    result.i2ds = std::move(i2ds);
    result.ranges = std::move(ranges);
    result.inlier_ranges = std::move(inlier_ranges);
}
