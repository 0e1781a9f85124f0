#include "slam/frame/result.h"

#include "slam/features/points_matcher.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

w::DescriptorFACD tag(float v) {
    std::array<float, 16> d{};
    d[0] = v;
    return w::DescriptorFACD(d);
}

// Adds a feature (pixel, descriptor tagged with its label) to camera c's last range.
void feature(Result& r, std::uint64_t c, float x, float y, float label) {
    if (r.ranges.empty() || r.ranges.back().camera != c) r.ranges.emplace_back(0, c, r.p2ds.size(), r.p2ds.size());
    r.p2ds.emplace_back(x, y);
    r.descriptors.push_back(tag(label));
    r.ranges.back().end = r.p2ds.size();
}

void match(Result& r, std::uint64_t c, std::uint32_t i2d, std::uint32_t i3d) {
    if (r.inlier_ranges.empty() || r.inlier_ranges.back().camera != c)
        r.inlier_ranges.emplace_back(0, c, r.i2ds.size(), r.i2ds.size());
    r.i2ds.push_back(i2d);
    r.i3ds.push_back(i3d);
    r.matched_p3ds.emplace_back(float(i3d), 0.0f, 0.0f);
    r.inlier_ranges.back().end = r.i2ds.size();
}

std::vector<float> labels(const Result& r) {
    std::vector<float> out;
    for (const auto& d : r.descriptors) out.push_back(d.values[0]);
    return out;
}

std::vector<float> matched_labels(const Result& r) {
    std::vector<float> out;
    for (std::uint32_t i : r.i2ds) out.push_back(r.descriptors.at(i).values[0]);
    return out;
}

TEST(ResultConcat, WithoutFeatureRangesNothingRemains) {
    Result r, other;
    r.p2ds.emplace_back(1, 1);
    r.descriptors.push_back(tag(1));
    feature(other, 0, 5, 5, 2);
    match(other, 0, 0, 9);
    Result::concat(r, other);
    EXPECT_TRUE(r.p2ds.empty() && r.descriptors.empty() && r.ranges.empty());
    EXPECT_TRUE(r.i2ds.empty() && r.i3ds.empty() && r.matched_p3ds.empty() && r.inlier_ranges.empty());
}

TEST(ResultConcat, ResortsByRowThenColumnAndMatchesFollowTheirFeatures) {
    Result r;
    feature(r, 0, 50.7f, 20.2f, 1);
    feature(r, 0, 10.0f, 20.9f, 2);  // a lower row than 1 in the same pixel row, left of it
    feature(r, 0, 99.0f, 3.0f, 3);   // row 3
    feature(r, 1, 5.0f, 8.0f, 4);
    feature(r, 1, 4.0f, 7.0f, 5);
    match(r, 0, 0, 100);  // feature 1
    match(r, 0, 2, 300);  // feature 3
    match(r, 1, 3, 400);  // feature 4
    Result::concat(r, Result());
    EXPECT_EQ(labels(r), (std::vector<float>{3, 1, 2, 5, 4}));
    ASSERT_EQ(r.ranges.size(), 2u);
    EXPECT_EQ(r.ranges[0].end, 3u);
    EXPECT_EQ(r.ranges[1].first, 3u);
    EXPECT_EQ(r.i3ds, (std::vector<std::uint32_t>{300, 100, 400}));
    EXPECT_EQ(matched_labels(r), (std::vector<float>{3, 1, 4}));
    EXPECT_EQ(r.matched_p3ds[1].x(), 100.0f);
    ASSERT_EQ(r.inlier_ranges.size(), 2u);
    EXPECT_EQ(r.inlier_ranges[0].camera, 0u);
    EXPECT_EQ(r.inlier_ranges[1].first, 2u);
    EXPECT_EQ(r.inlier_ranges[1].end, 3u);
}

// Detected features on whole pixels and found ones between them, in one pixel row: the merged list
// is in the exact row order that the window matchers search by bisection (equal rows by column, NaN
// rows last), so a matcher handed it misses no candidate.
TEST(ResultConcat, MergedFeaturesAreInExactRowOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Result r, found;
    feature(r, 0, 90.0f, 42.0f, 1);
    feature(r, 0, 20.0f, 43.0f, 2);
    feature(r, 0, 5.0f, nan, 3);
    feature(found, 0, 10.0f, 42.69f, 4);
    feature(found, 0, 60.0f, 42.5f, 5);
    feature(found, 0, 70.0f, 42.0f, 6);
    Result::concat(r, found);
    EXPECT_EQ(labels(r), (std::vector<float>{6, 1, 5, 4, 2, 3}));
    EXPECT_TRUE(w::sorted_by_row(r.p2ds, 0, r.p2ds.size()));
}

TEST(ResultConcat, OtherFeaturesMatchByPositionAndForeignCamerasAreDropped) {
    Result r, other;
    feature(r, 0, 10, 10, 1);
    feature(r, 0, 10, 30, 2);  // unmatched: no match entry
    match(r, 0, 0, 7);
    feature(other, 0, 10, 10, 3);  // ties with 1 in row and column: after it
    feature(other, 0, 10, 20, 4);
    feature(other, 5, 10, 20, 5);  // camera 5 of a one-camera result
    match(other, 0, 0, 0);         // position 0: feature 3
    match(other, 0, 0, 8);         // position 1: feature 4 (its i2d is not read)
    Result::concat(r, other);
    EXPECT_EQ(labels(r), (std::vector<float>{1, 3, 4, 2}));
    EXPECT_EQ(r.i3ds, (std::vector<std::uint32_t>{7, 0, 8}));
    EXPECT_EQ(matched_labels(r), (std::vector<float>{1, 3, 4}));
    ASSERT_EQ(r.ranges.size(), 1u);
    EXPECT_EQ(r.ranges[0].end, 4u);
}

TEST(ResultConcat, AnI2dBeyondTheFeaturesThrowsWithNothingChanged) {
    Result r;
    feature(r, 0, 10, 10, 1);
    match(r, 0, 4, 7);
    const Result before = r;
    EXPECT_THROW(Result::concat(r, Result()), std::out_of_range);
    EXPECT_EQ(r.p2ds, before.p2ds);
    EXPECT_EQ(r.i2ds, before.i2ds);
}

TEST(ResultTransform, NarrowsThePoseAndContainersPointAtTheFeatureLists) {
    Result r;
    r.pose.t = Eigen::Vector3d(1.0 / 3.0, 2, 3);
    EXPECT_EQ(r.transform().t.x(), float(1.0 / 3.0));
    const DetectOutput out = r.containers();
    EXPECT_EQ(out.points, &r.p2ds);
    EXPECT_EQ(out.descriptors, &r.descriptors);
    EXPECT_EQ(out.ranges, &r.ranges);
}

}  // namespace
