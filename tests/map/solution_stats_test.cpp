/*
 * Checks the figures and texts a map reports about itself: quality score, ratios, consistency
 * checks, memory size, inlier counts and the log report. The maps are mainly small ones written
 * out as links, so that expected numbers can be worked out by hand; inlier counts are also
 * compared on a noisy built map with a separate OpenCV projection. Output goes through capture
 * objects that must be in place before the call whose text is read. Text on std::cout is compared
 * whole, log text on stderr by search.
 */
#include "slam/map/solution.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"
#include "tests/map/opencv_projection.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using misc_test::StreamCapture;
using wq::test::map_from_links;

// n single-camera keyframes; every group owns 11 points seen by each of its keyframes, so two
// keyframes share more than 10 points exactly when they are in one group.
Solution grouped_map(int n, const std::vector<std::vector<int>>& groups) {
    std::vector<std::vector<std::vector<int>>> links(n, std::vector<std::vector<int>>(1));
    // Runs on across the groups, so no two groups have a point in common; a keyframe listed in two
    // groups, as in the chain, gets the points of both.
    int point = 0;
    for (const auto& group : groups) {
        for (int p = 0; p < 11; ++p, ++point)
            for (const int k : group) links[k][0].push_back(point);
    }
    return map_from_links(1, links, point);
}

std::vector<int> all_of(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(SolutionQuality, CovisibilityAndConnectivity) {
    struct Case {
        const char* name;
        int keyframes;
        std::vector<std::vector<int>> groups;
        int quality;
    };
    // Above four keyframes the expected scores fit 3.75 per covisible keyframe, averaged with each
    // keyframe counting itself, cut to a whole number, capped at 75, plus 25 when connected. Five
    // in one group: 5 * 3.75 = 18.75 gives 18, and 43 in total. The two groups average
    // (2+2+3+3+3)/5 = 2.6 and so does the chain, 9.75 giving 9, so their 9 and 34 differ by the
    // connection alone.
    const std::vector<Case> cases = {
        {"four keyframes score their count", 4, {{0, 1}, {2, 3}}, 4},
        {"five fully covisible: 18 + 25", 5, {all_of(5)}, 43},
        {"two groups, not connected", 5, {{0, 1}, {2, 3, 4}}, 9},
        {"twenty fully covisible", 20, {all_of(20)}, 100},
        {"thirty: covisibility capped at 75", 30, {all_of(30)}, 100},
        {"chain 0-1-2-3-4: (2+3+3+3+2)/5 gives 9, connected: 34", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 34},
    };
    for (const Case& c : cases) {
        Solution map = grouped_map(c.keyframes, c.groups);
        map.set_quality();
        EXPECT_EQ(map.get_loop_quality(), c.quality) << c.name;
        EXPECT_EQ(map.map_version.quality, std::uint64_t(c.quality)) << c.name;
    }
}

TEST(SolutionStatistics, RatioAndDescriptorSimilarity) {
    // Point 0 by both cameras of keyframe 0 and once by keyframe 1: s = 2, q = 1.
    const Solution stereo = map_from_links(2, {{{0}, {0}}, {{0}, {}}}, 1);
    EXPECT_DOUBLE_EQ(stereo.ratio_2d_3d(), 2.0);
    const Solution mono = map_from_links(1, {{{0}}, {{0}}}, 1);
    // No keyframe sees the point with more than one camera, so there is nothing to average and the
    // result is NaN, which needs isnan because it equals nothing, itself included.
    EXPECT_TRUE(std::isnan(mono.ratio_2d_3d()));

    const Solution map = map_from_links(1, {{{0, 1, -1}}}, 3);
    EXPECT_EQ(map.compare_2d_3d(2, 2), -1.0);  // point 2 has no observation
    EXPECT_NEAR(map.compare_2d_3d(0, 0), 1.0, 1e-6);
    EXPECT_THROW(map.compare_2d_3d(0, 3), std::out_of_range);
    EXPECT_THROW(map.compare_2d_3d(3, 0), std::out_of_range);
}

TEST(SolutionStatistics, ChecksPrintTheFirstFault) {
    struct Case {
        const char* name;
        Solution map;
        bool (Solution::*check)() const;
        bool ok;
        std::string printed;
    };
    std::vector<Case> cases;
    {
        // Both observations of range 1 belong to point 0, whose list holds them.
        Solution m = map_from_links(1, {{{1}}, {{0, 0}}}, 2);
        // Observation 0 belongs to keyframe 0, so the repeated pair in range 1 has the numbers 1
        // and 2 that the text prints.
        cases.push_back({"two links to one point in a range", m, &Solution::check_3d_association, false,
                         " 3D 0 linked with 1 and 2\n"});
    }
    {
        // Observation 1 claims point 1, whose list only holds observation 0: not collected.
        Solution m = map_from_links(1, {{{1, -1}}}, 2);
        // Written straight into one table, so the list of point 1 does not learn of it.
        m.i2d_to_i3d[1] = 1;
        cases.push_back({"single-entry list is not collected", m, &Solution::check_3d_association, true, ""});
    }
    {
        // Eight observations, the last one linked to point 3; adding 7 to the list of point 5
        // makes two lists claim it.
        Solution m = map_from_links(1, {{{-1, -1, -1, -1, -1, -1, -1, 3}}}, 6);
        m.i3d_to_i2d[5].push_back(7);
        cases.push_back({"i2d 7 in the lists of 3 and 5", m, &Solution::check_link, false, " I2D  7, i3d 3 5 \n"});
    }
    cases.push_back({"consistent links", map_from_links(2, {{{0, 1}, {1}}}, 2), &Solution::check_link, true, ""});
    {
        Solution m = map_from_links(1, {{{0, 1, -1}}}, 2);
        m.descriptors.pop_back();
        cases.push_back({"one descriptor missing", m, &Solution::check_size, false, " P2DS 3\n DESC 2\n 2D3D 3\n"});
    }
    cases.push_back({"sizes agree", map_from_links(1, {{{0}}}, 1), &Solution::check_size, true, ""});
    cases.push_back({"no range", Solution(), &Solution::check_3d_association, true, ""});
    for (Case& c : cases) {
        StreamCapture out(std::cout);
        EXPECT_EQ((c.map.*c.check)(), c.ok) << c.name;
        EXPECT_EQ(out.text(), c.printed) << c.name;
    }
}

TEST(SolutionStatistics, RepeatedPointsInARange) {
    const Solution map = map_from_links(2, {{{0, 1, 0}, {1}}, {{2, 2, 2}, {}}}, 3);
    StreamCapture out(std::cout);
    // Observations are numbered through the map: camera 0 of keyframe 0 has 0 to 2, camera 1 has
    // 3, and keyframe 1 has 4 to 6. Each repeat after the first sighting counts, so 2, 5 and 6
    // make three, and prev stays at the first one, 4, for both repeats of point 2.
    EXPECT_EQ(map.count_multiple_3d_points(), 3);
    EXPECT_EQ(out.text(),
              " BAD P3D 0 in range p,c(0,0) prev i2d 0, new i2d 2\n"
              " BAD P3D 2 in range p,c(1,0) prev i2d 4, new i2d 5\n"
              " BAD P3D 2 in range p,c(1,0) prev i2d 4, new i2d 6\n");
}

TEST(SolutionStatistics, ObservationCountIndexChecked) {
    Solution map = map_from_links(1, {{{0, 1, 1}}}, 2);
    EXPECT_EQ(map.count_p3d_inliers(1), 2u);
    // A plain EXPECT_THROW would not show the message, which has to name the bad index.
    try {
        map.count_p3d_inliers(2);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("p3ds index 2"), std::string::npos) << e.what();
    }
    // Two points but one list are left. Index 0 is valid in both tables and is still refused, as
    // the tables no longer match in length.
    map.i3d_to_i2d.pop_back();
    try {
        map.count_p3d_inliers(0);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("i3d_to_i2d"), std::string::npos) << e.what();
    }
}

TEST(SolutionStatistics, MemoryFootprint) {
    EXPECT_DOUBLE_EQ(bytesToMegabytes(1048576), 1.0);
    std::vector<std::vector<std::int32_t>> lists;
    // Reserved capacity is counted, not elements: three list headers and five integers, though
    // there is one list and it is empty.
    lists.reserve(3);
    lists.emplace_back().reserve(5);
    EXPECT_EQ(size_of(lists), 3 * sizeof(std::vector<std::int32_t>) + 5 * sizeof(std::int32_t));
    // For a set only the values count, 3 * 4 = 12 bytes, without the tree nodes around them.
    EXPECT_EQ(size_of(std::set<std::int32_t>{1, 2, 3}), 3 * sizeof(std::int32_t));

    Solution map = map_from_links(2, {{{0}, {0}}}, 1);
    const std::size_t before = map.size_in_memory();
    const std::size_t p2ds_before = map.p2ds.capacity();
    map.p2ds.reserve(p2ds_before + 100);
    map.p3d_flags.reserve(1000);  // not counted
    EXPECT_EQ(map.size_in_memory() - before, (map.p2ds.capacity() - p2ds_before) * sizeof(Eigen::Vector2f));
}

// Squared pixel errors of every linked observation by OpenCV's pinhole projection, with the
// library's validity rule (depth ≥ 0.01, inside the 640×480 image).
std::vector<double> opencv_errors(const Solution& map, std::vector<std::size_t>* owners = nullptr) {
    std::vector<double> errors;
    for (const w::Range& r : map.ranges) {
        const map_test::OpenCvCamera cam(map.camera_pose(r));
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            const int j = map.i2d_to_i3d[i];
            if (j < 0) continue;
            const std::vector<cv::Point2d> out{cam.project(map.p3ds[j])};
            const bool valid = cam.depth(map.p3ds[j]) >= 0.01 && map_test::OpenCvCamera::inside(out[0]);
            const double dx = out[0].x - map.p2ds[i].x(), dy = out[0].y - map.p2ds[i].y();
            // INFINITY stays above each limit tried, so an invalid projection is not counted as an
            // inlier, yet it keeps errors and owners the same length.
            errors.push_back(valid ? dx * dx + dy * dy : INFINITY);
            if (owners) owners->push_back(std::size_t(j));
        }
    }
    return errors;
}

TEST(SolutionStatistics, AccurateCountsAgreeWithOpenCv) {
    wq::test::MapBuilderOptions o;
    o.keyframes = 6;
    o.points = 400;
    Solution map = wq::test::build_map(o);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));
    std::vector<std::size_t> owners;
    const std::vector<double> errors = opencv_errors(map, &owners);
    for (const double t : {1.0, 4.0, 9.0}) {
        std::size_t expected = 0;
        std::vector<std::size_t> per_point(map.p3ds.size(), 0);
        for (std::size_t k = 0; k < errors.size(); ++k)
            if (errors[k] < t) {
                ++expected;
                ++per_point[owners[k]];
            }
        EXPECT_EQ(map.accurate_count_inliers(t), expected) << t;
        for (std::size_t j = 0; j < map.p3ds.size(); ++j)
            ASSERT_EQ(map.accurate_count_p3d_inliers(j, t), per_point[j]) << t << " point " << j;
    }

    // On the optical axis of camera 0, observed exactly 2 pixels off: an error of exactly 4.
    Solution exact = map_from_links(1, {{{0}}}, 1);
    exact.p3ds[0] = Eigen::Vector3d(-0.05, 4, 0);
    exact.p2ds[0] = Eigen::Vector2f(322, 240);
    // 322 - 320 = 2 pixels gives 4.0, which is not below 4.0; a limit larger by 1e-9 lets it in.
    EXPECT_EQ(exact.accurate_count_inliers(4.0), 0u);
    EXPECT_EQ(exact.accurate_count_p3d_inliers(0, 4.0), 0u);
    EXPECT_EQ(exact.accurate_count_inliers(4.0 + 1e-9), 1u);

    // A link past the points is logged and not counted.
    exact.i2d_to_i3d[0] = 9;
    LogLevels levels(fq::log::DEBUG, fq::log::NONE);
    StderrCapture err;
    EXPECT_EQ(exact.accurate_count_inliers(100.0), 0u);
    EXPECT_NE(err.text().find(" accurate count inlier bad i3d :9 / 1"), std::string::npos);
}

TEST(SolutionReport, GoldenTextOnATwoCameraMap) {
    Solution map = map_from_links(2, {{{0, 1}, {0}}, {{1}, {-1}}}, 3);
    // Observations 0 and 2 (point 0 in both cameras of keyframe 0) exact; the others far off.
    for (const int i2d : {0, 2}) {
        Eigen::Vector2d px;
        ASSERT_TRUE(project(map.camera_pose(map.i2d_to_range(i2d)), map.p3ds[0], px));
        map.p2ds[i2d] = px.cast<float>();
    }
    // The version is printed through its own operator, so the expected text follows whatever this
    // map carries.
    std::ostringstream version;
    version << map.map_version;
    // Point 0 has observations 0 and 2, point 1 has 1 and 3, point 2 none: 4 in total, while the 5
    // under 2D3D include unlinked observation 4. Observations 0 and 2 are the inliers, one per
    // camera. In the histogram, points 2, 1 and 0 are seen by 0, 1 and 2 cameras of a keyframe,
    // one each. The poses lie 0.25 apart.
    const std::string expected = " Map version :\n" + version.str() +
                                 "\n Nb Range    : 4\n Nb Camera   : 2\n Nb Pose     : 2\n Nb P3D      : 3\n"
                                 " Nb P2D      : 5\n Nb ZNCC     : 5\n Nb 2D3D     : 5\n Nb 3D2D     : 3\n"
                                 " Ratio 3D2D  : 2\n Total 3D2D  : 4\n Camera  inlier: 1 1 \n Total inlier: 2\n"
                                 " Distance    : 0.25\n NB point in 0 camera is 1\n NB point in 1 camera is 1\n"
                                 " NB point in 2 camera is 1\n";
    LogLevels levels(fq::log::DEBUG, fq::log::NONE);
    {
        StderrCapture err;
        map.disp_info();
        const std::string text = err.text();
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
    {
        // A rig and poses but no range: the ERROR line, then the report without histogram.
        Solution no_ranges;
        no_ranges.cameras = wq::test::make_builder_rig(2, false);
        no_ranges.poses.push_back(wq::test::builder_pose(0, 0.25));
        StderrCapture err;
        no_ranges.disp_info();
        const std::string text = err.text();
        EXPECT_NE(text.find(" RANGE EMPTY AND POSE NOT EMPTY"), std::string::npos) << text;
        EXPECT_NE(text.find(" Nb Pose     : 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" Distance    : 0\n"), std::string::npos) << text;
        EXPECT_EQ(text.find(" NB point in"), std::string::npos) << text;
    }
    {
        StderrCapture err;
        // With no camera the message appears and the report does not reach its first line.
        Solution().disp_info();
        const std::string text = err.text();
        EXPECT_NE(text.find("Solution camera empty"), std::string::npos) << text;
        EXPECT_EQ(text.find(" Map version"), std::string::npos) << text;
    }
}

}  // namespace
