/*
 * Checks the map class Solution in four areas: finding the range of an observation, the two link
 * tables between observations and points, iteration over inliers, and the lifetime of copies.
 * Small maps are filled by hand through map_with_ranges or the SolutionIteration fixture, larger
 * ones come from build_map, and results are compared with an independent answer: fixed numbers, a
 * naive recount, LinkModel or OpenCV. Code that fills a map by hand has to append an empty
 * i3d_to_i2d list after each new point, because adding a point does not create one and linking to
 * it would throw.
 */
#include "slam/map/solution.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using misc_test::StreamCapture;

// First component 1 and the other fifteen 0. Each observation gets this same descriptor, so
// nothing in these tests can depend on telling descriptors apart.
w::DescriptorFACD some_descriptor() { return w::DescriptorFACD(std::array<float, 16>{1.0f}); }

// A map of bare ranges over unlinked observations.
Solution map_with_ranges(const std::vector<std::pair<int, int>>& runs) {
    // Runs must be passed in ascending order and without gaps, since observations are only
    // appended until the table reaches each end. For {0,5}, {5,5}, {5,9} that adds 5, then 0, then
    // 4 observations. The pose ids 0, 1, 2 are just counters: map.poses stays empty, so such a map
    // suits table lookups but not projection.
    Solution map;
    int k = 0;
    for (auto [first, end] : runs) {
        while (int(map.p2ds.size()) < end) map.add(Eigen::Vector2f(0, 0), some_descriptor());
        map.ranges.emplace_back(k++, 0, first, end);
    }
    return map;
}

// Observation 5 is the delicate case. Range 1 is [5, 5) and starts at 5 too but holds nothing, so
// a lookup that compares only the starts could stop there. The right answer is range 2, which also
// carries pose 2.
TEST(SolutionLookup, RangeOfAnObservationWithAnEmptyRun) {
    Solution map = map_with_ranges({{0, 5}, {5, 5}, {5, 9}});
    EXPECT_EQ(&map.i2d_to_range(0), &map.ranges[0]);
    EXPECT_EQ(&map.i2d_to_range(4), &map.ranges[0]);
    EXPECT_EQ(&map.i2d_to_range(5), &map.ranges[2]);
    EXPECT_EQ(&map.i2d_to_range(8), &map.ranges[2]);
    EXPECT_EQ(map.i2d_to_pose(8), 2);
    // 9 is one past the last observation and -1 lies before the first. The log capture is rebuilt
    // for each value, so the text searched below belongs to that lookup alone.
    for (const int bad : {9, -1}) {
        LogLevels levels(fq::log::ERROR, fq::log::NONE);
        StderrCapture err;
        try {
            map.i2d_to_range(bad);
            ADD_FAILURE() << bad << " found";
        } catch (const std::runtime_error& e) {
            // The message is compared character by character, so rewording the exception breaks
            // this test.
            EXPECT_STREQ(e.what(), "SOLUTION_I2DTOPOES_JAIPASTROUVER_LINDICE");
        }
        const std::string text = err.text();
        EXPECT_NE(text.find(" Unfound " + std::to_string(bad) + " in 0 -> 9"), std::string::npos) << text;
    }
    Solution empty;
    LogLevels levels(fq::log::ERROR, fq::log::NONE);
    StderrCapture err;
    EXPECT_THROW(empty.i2d_to_range(0), std::runtime_error);
    // With no ranges there is no first start or last end to print, so the log needs its own
    // wording here.
    EXPECT_NE(err.text().find(" Unfound 0 in (no range)"), std::string::npos);
}

TEST(SolutionLookup, EmptyMapAndKeyframeRanges) {
    Solution map;
    EXPECT_EQ(map.last_id_pose(), 0u);
    EXPECT_EQ(map.nb_observation(), 0u);
    EXPECT_TRUE(map.list_of_p3ds_poses().empty());
    EXPECT_TRUE(map.list_of_poses_p3ds().empty());
    int visits = 0;
    auto count = [&](const w::Observation&) { ++visits; };
    map.for_each_observation(count);
    map.for_each_inlier(1e9, count, 0);
    map.for_each_inlier_in_last_key_frames(3, 1e9, count, 0);
    EXPECT_EQ(visits, 0);

    map.cameras = wq::test::make_builder_rig(2, false);
    // With two cameras per keyframe, keyframe k owns ranges 2k and 2k + 1, so 3 gives 6, 7 and 1
    // gives 2, 3. The result follows the order of the container: the vector keeps 3 before 1,
    // while the set iterates 1 first.
    EXPECT_EQ(map.keyframes_to_ranges(std::vector<unsigned>{3, 1}), (std::vector<unsigned>{6, 7, 2, 3}));
    EXPECT_EQ(map.keyframes_to_ranges(std::set<int>{3, 1}), (std::vector<unsigned>{2, 3, 6, 7}));
    // Computed in 64 bits, then reduced to the unsigned result (no signed overflow).
    const std::uint64_t big = 3000000000ULL;
    // 3000000000 fits in 32 unsigned bits but its double does not: 6000000000 - 4294967296 =
    // 1705032704, and the second range is one more.
    EXPECT_EQ(map.keyframes_to_ranges(std::vector<unsigned>{unsigned(big)}),
              (std::vector<unsigned>{unsigned(big * 2), unsigned(big * 2 + 1)}));
}

// The lists the map derives from its links, against a naive recomputation.
TEST(SolutionLookup, PointAndPoseListsOfABuiltMap) {
    wq::test::MapBuilderOptions o;
    o.cameras = 4;
    o.fisheye = true;
    o.keyframes = 6;
    o.points = 200;
    // Gives every range some observations linked to no point, so the lists must skip entries of -1
    // instead of using them as an index.
    o.unlinked_per_range = 2;
    const Solution map = wq::test::build_map(o);
    // 6 keyframes times 4 cameras. The next line shows that last_id_pose is 6 for six poses, and
    // it is 0 for an empty map, so it is not the index of the last pose.
    ASSERT_EQ(map.ranges.size(), 24u);
    EXPECT_EQ(map.last_id_pose(), 6u);
    // Sets make the reference lists ascending and free of duplicates. A point seen by several
    // cameras of one keyframe must therefore name that pose once, and the map's lists have to come
    // out in the same order.
    std::vector<std::set<unsigned>> p3d_poses(map.p3ds.size()), pose_p3ds(map.poses.size());
    for (const auto& r : map.ranges)
        for (auto i = r.first; i < r.end; ++i)
            if (map.i2d_to_i3d[i] >= 0) {
                p3d_poses[map.i2d_to_i3d[i]].insert(unsigned(r.pose));
                pose_p3ds[r.pose].insert(unsigned(map.i2d_to_i3d[i]));
            }
    const auto a = map.list_of_p3ds_poses();
    const auto b = map.list_of_poses_p3ds();
    ASSERT_EQ(a.size(), p3d_poses.size());
    ASSERT_EQ(b.size(), pose_p3ds.size());
    std::size_t seen_twice = 0;
    for (std::size_t j = 0; j < a.size(); ++j) {
        EXPECT_EQ(a[j], std::vector<unsigned>(p3d_poses[j].begin(), p3d_poses[j].end()));
        seen_twice += a[j].size() >= 2;
    }
    for (std::size_t k = 0; k < b.size(); ++k) EXPECT_EQ(b[k], std::vector<unsigned>(pose_p3ds[k].begin(), pose_p3ds[k].end()));
    EXPECT_GT(seen_twice, 50u);  // the fixture really shares points between keyframes
}

// Reference of the link tables, written from the rules the map documents.
struct LinkModel {
    std::vector<int> i2d_to_i3d;
    std::vector<std::vector<int>> lists;
    std::vector<std::pair<int, int>> runs;  // [first, end) of each range

    // An empty run can never match, because no index is both >= first and < end when the two are
    // equal.
    int range_of(int i2d) const {
        for (std::size_t r = 0; r < runs.size(); ++r)
            if (i2d >= runs[r].first && i2d < runs[r].second) return int(r);
        return -1;
    }
    // Does not touch the list of the point i2d was linked to before. Relinking from point 2 to
    // point 3 leaves i2d in both lists, and linking twice to the same point lists it twice.
    void link(int i2d, int i3d) {
        i2d_to_i3d[i2d] = i3d;
        lists[i3d].push_back(i2d);
    }
    void unlink(int i2d, int i3d) {
        i2d_to_i3d[i2d] = -1;
        // Erases every occurrence of i2d in this list, not just the first.
        auto& l = lists[i3d];
        l.erase(std::remove(l.begin(), l.end(), i2d), l.end());
    }
    void merge(int keep, int drop) {
        // Without this return, each observation would find itself in the kept list, be unlinked,
        // and the list would then be cleared.
        if (keep == drop) return;
        for (int d : std::vector<int>(lists[drop])) {
            // Indexes runs without testing for -1, so every listed observation has to lie in some
            // run.
            const auto run = runs[range_of(d)];
            bool there = false;
            // Scans the kept list as it grows, so observations moved earlier in this merge count
            // too. If the dropped point has two observations in one range and the kept point has
            // none there, the first moves and the second is unlinked.
            for (int i : lists[keep]) there |= (i >= run.first && i < run.second);
            if (there) {
                i2d_to_i3d[d] = -1;
            } else {
                lists[keep].push_back(d);
                i2d_to_i3d[d] = keep;
            }
        }
        lists[drop].clear();
    }
};

// The ASSERT macros return only from this helper, so a caller that must stop at the first mismatch
// has to test HasFatalFailure() afterwards. Sizes are compared before contents, which keeps the
// element loop within bounds.
void expect_same(const Solution& map, const LinkModel& ref) {
    ASSERT_EQ(map.p2ds.size(), map.descriptors.size());
    ASSERT_EQ(map.p2ds.size(), map.i2d_to_i3d.size());
    ASSERT_EQ(map.p3ds.size(), map.i3d_to_i2d.size());
    ASSERT_EQ(map.p3d_flags.size(), map.p3ds.size());
    ASSERT_EQ(std::vector<int>(map.i2d_to_i3d.begin(), map.i2d_to_i3d.end()), ref.i2d_to_i3d);
    ASSERT_EQ(map.i3d_to_i2d.size(), ref.lists.size());
    for (std::size_t j = 0; j < ref.lists.size(); ++j)
        ASSERT_EQ(std::vector<int>(map.i3d_to_i2d[j].begin(), map.i3d_to_i2d[j].end()), ref.lists[j]) << "point " << j;
}

// Pairs that break the two-way rule: (i2d, i3d) with i2d listed under a point it is not linked to,
// or linked to a point that does not list it.
std::set<std::pair<int, int>> two_way_violations(const Solution& map) {
    // The first loop walks from points to observations and the second the other way. The second
    // demands exactly one occurrence, so an observation listed twice under its own point is
    // reported as well as one that is missing.
    std::set<std::pair<int, int>> out;
    for (std::size_t j = 0; j < map.i3d_to_i2d.size(); ++j)
        for (int i : map.i3d_to_i2d[j])
            if (map.i2d_to_i3d[i] != int(j)) out.insert({i, int(j)});
    for (std::size_t i = 0; i < map.i2d_to_i3d.size(); ++i) {
        const int j = map.i2d_to_i3d[i];
        if (j >= 0 && std::count(map.i3d_to_i2d[j].begin(), map.i3d_to_i2d[j].end(), int(i)) != 1)
            out.insert({int(i), j});
    }
    return out;
}

// Random add / link / unlink / merge sequences. Disciplined steps (linking a free observation,
// unlinking a real link, merging) keep the two-way rule; relinking a linked observation leaves it
// in its old point's list, exactly the documented exception; indices outside the tables throw
// and change nothing.
TEST(SolutionLinks, RandomSequencesAgainstAReferenceModel) {
    // A fixed seed per round makes a failure repeatable, and SCOPED_TRACE prints which seed it
    // was.
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Solution map;
        LinkModel ref;
        // Grows the map and the model in step. A length of 0 is allowed and gives an empty range,
        // so lookups during merges also meet that case.
        auto new_range = [&](int n) {
            const int first = int(map.p2ds.size());
            for (int i = 0; i < n; ++i) {
                map.add(Eigen::Vector2f(float(i), 0), some_descriptor());
                ref.i2d_to_i3d.push_back(-1);
            }
            map.ranges.emplace_back(map.ranges.size(), 0, first, first + n);
            ref.runs.push_back({first, first + n});
        };
        auto new_point = [&] {
            map.add(Eigen::Vector3d(1, 2, 3));
            map.i3d_to_i2d.emplace_back();
            ref.lists.emplace_back();
        };
        // Starting with 24 observations and 5 points keeps n2 - 1 and n3 - 1 non-negative, as the
        // index distributions below require. Neither table ever shrinks.
        for (int i = 0; i < 4; ++i) new_range(6);
        for (int i = 0; i < 5; ++i) new_point();
        // Pairs (observation, point) where a list may hold an entry outside the two-way rule.
        // Pairs are never removed, so the check at the end of each step first filters out those no
        // longer listed.
        std::set<std::pair<int, int>> expected_stale;
        StreamCapture out(std::cout);
        for (int step = 0; step < 300; ++step) {
            const int n2 = int(ref.i2d_to_i3d.size()), n3 = int(ref.lists.size());
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            const int i2d = std::uniform_int_distribution<int>(0, n2 - 1)(rng);
            const int i3d = std::uniform_int_distribution<int>(0, n3 - 1)(rng);
            if (op == 0) {
                new_range(std::uniform_int_distribution<int>(0, 5)(rng));
            } else if (op == 1) {
                new_point();
            } else if (op <= 4) {
                // Must run before ref.link, which overwrites the old link. If i2d goes from point
                // 2 to point 3, the pair (i2d, 2) is recorded. Going back to a point that is
                // already recorded adds no new pair; the looser match at the end of the step
                // covers that case.
                if (ref.i2d_to_i3d[i2d] != -1 && ref.i2d_to_i3d[i2d] != i3d &&
                    !expected_stale.count({i2d, i3d}))
                    expected_stale.insert({i2d, ref.i2d_to_i3d[i2d]});
                // Relinking to the same point lists it twice: also outside the rule.
                if (ref.i2d_to_i3d[i2d] == i3d) expected_stale.insert({i2d, i3d});
                map.add_2d_to_3d(i2d, i3d);
                ref.link(i2d, i3d);
            } else if (op <= 6) {
                const int j = ref.i2d_to_i3d[i2d];
                // Unlinks only real links with no recorded irregularity, so the random run stays
                // within the disciplined steps.
                if (j >= 0 && !expected_stale.count({i2d, j})) {
                    map.remove_2d_to_3d(i2d, j);
                    ref.unlink(i2d, j);
                }
            } else if (op <= 8) {
                const int drop = std::uniform_int_distribution<int>(0, n3 - 1)(rng);
                // A merge is skipped when either point has a recorded pair, or when an observation
                // from such a pair is now linked to either point. Merging a list that holds an
                // observation linked elsewhere would overwrite that other link and create breaches
                // the bookkeeping does not predict.
                bool stale_involved = false;
                for (auto& s : expected_stale) stale_involved |= (s.second == i3d || s.second == drop ||
                                                                  ref.i2d_to_i3d[s.first] == i3d ||
                                                                  ref.i2d_to_i3d[s.first] == drop);
                if (!stale_involved) {
                    map.merge_p3d(i3d, drop);
                    ref.merge(i3d, drop);
                }
            } else {
                const int bad = std::uniform_int_distribution<int>(0, 3)(rng);
                // Exactly one of the two indices is bad: the observation is one past the end or -1
                // for cases 0 and 1, the point for cases 2 and 3. The expect_same that follows
                // shows that the throwing calls left both tables as they were.
                const int a = bad == 0 ? n2 : bad == 1 ? -1 : i2d;
                const int b = bad == 2 ? n3 : bad == 3 ? -1 : i3d;
                EXPECT_THROW(map.add_2d_to_3d(a, b), std::out_of_range);
                EXPECT_THROW(map.remove_2d_to_3d(a, b), std::out_of_range);
                if (bad >= 2) {
                    EXPECT_THROW(map.merge_p3d(b, i3d), std::out_of_range);
                }
                EXPECT_THROW(map.has_p3d(std::size_t(n2)), std::out_of_range);
            }
            expect_same(map, ref);
            if (HasFatalFailure()) return;
            // Stale entries the model foresaw are the only breaches of the two-way rule.
            std::set<std::pair<int, int>> live_stale;
            for (auto& s : expected_stale)
                if (std::count(ref.lists[s.second].begin(), ref.lists[s.second].end(), s.first) != 0)
                    live_stale.insert(s);
            for (auto& v : two_way_violations(map)) {
                // A breach counts as foreseen if its observation appears in any live pair, even
                // under another point. This is needed when an observation returns to a point that
                // still lists it: the pair for the point it just left was not recorded.
                const bool foreseen = live_stale.count(v) || std::any_of(live_stale.begin(), live_stale.end(),
                                                                        [&](auto& s) { return s.first == v.first; });
                ASSERT_TRUE(foreseen) << "i2d " << v.first << " i3d " << v.second << " step " << step;
            }
        }
    }
}

TEST(SolutionLinks, MergeDropsTheObservationOfASharedKeyframeCamera) {
    Solution map = map_with_ranges({{0, 3}, {3, 6}});
    for (int i = 0; i < 2; ++i) {
        map.add(Eigen::Vector3d(i, 0, 0));
        map.i3d_to_i2d.emplace_back();
    }
    map.add_2d_to_3d(0, 0);  // range 0
    map.add_2d_to_3d(1, 1);  // range 0 too: dropped by the merge
    map.add_2d_to_3d(4, 1);  // range 1: moves to point 0
    const Solution before = map;
    map.merge_p3d(0, 0);  // a point merged with itself keeps its observations
    // Compared with a copy taken beforehand, because a self-merge treated as an ordinary one would
    // drop both entries.
    EXPECT_EQ(map.i3d_to_i2d, before.i3d_to_i2d);
    EXPECT_EQ(map.i2d_to_i3d, before.i2d_to_i3d);
    map.merge_p3d(0, 1);
    // Observation 1 shares range 0 with observation 0, already in the kept list, so it is
    // unlinked. Observation 4 is in range 1, where point 0 had nothing, so it moves.
    EXPECT_EQ(map.i3d_to_i2d[0], (std::vector<std::int32_t>{0, 4}));
    EXPECT_TRUE(map.i3d_to_i2d[1].empty());
    EXPECT_EQ(map.i2d_to_i3d[1], -1);
    EXPECT_EQ(map.i2d_to_i3d[4], 0);
    EXPECT_EQ(map.p3ds[1], Eigen::Vector3d(1, 0, 0));  // coordinates untouched

    // A freshly added point has no list yet: linking to it throws.
    const int j = map.add(Eigen::Vector3d(0, 0, 1));
    EXPECT_THROW(map.add_2d_to_3d(2, j), std::out_of_range);
    // The failed link must leave the observation free, so the missing list has to be detected
    // before i2d_to_i3d is written.
    EXPECT_EQ(map.i2d_to_i3d[2], -1);
    // Unlinking with the wrong point: three diagnostic lines, then the unlink.
    StreamCapture out(std::cout);
    map.remove_2d_to_3d(4, 1);
    EXPECT_EQ(out.text(), " i2d  = 4\n i3d1 = 0\n i3d2 = 1\n");
    EXPECT_EQ(map.i2d_to_i3d[4], -1);
    // Observation 4 was linked to point 0 but point 1 was named, so its link is cleared while the
    // list of point 0 still holds it. Passing the wrong point therefore breaks the two-way rule.
    EXPECT_EQ(map.i3d_to_i2d[0], (std::vector<std::int32_t>{0, 4}));
}

// Two keyframes of a 2-camera pinhole rig; every point is observed by all four cameras with
// known errors, and the expected inliers come from OpenCV's projection.
class SolutionIteration : public ::testing::Test {
protected:
    void SetUp() override {
        map.cameras = wq::test::make_builder_rig(2, false);
        const Eigen::Vector3d pts[] = {
            {0.0, 4.0, 0.0},    // exact
            {0.2, 4.5, 0.3},    // exact, seen by all
            {-0.3, 5.0, -0.2},  // pushed 3 px in keyframe 1 camera 0
            {0.1, -4.0, 0.0},   // behind every camera
            {9.0, 4.0, 0.0},    // outside every image
        };
        for (auto& p : pts) {
            map.add(p);
            map.i3d_to_i2d.emplace_back();
        }
        for (int k = 0; k < 2; ++k) {
            map.poses.push_back(wq::test::builder_pose(k, 0.3));
            for (std::size_t c = 0; c < 2; ++c) {
                // Held until the end of the loop body, so that all six observations of this camera
                // are added while the guard is alive.
                auto guard = w::add_range(k, c, map.ranges, map.p2ds);
                map.add(Eigen::Vector2f(5, 5), some_descriptor());  // unlinked
                const CameraPose cam = camera_to_world(map.poses[k], map.cameras.cameras[c]);
                for (int j = 0; j < 5; ++j) {
                    // Placeholder pixel, kept for the point behind the camera, which is still
                    // linked but has no projection.
                    Eigen::Vector2d px(100, 100);
                    const Eigen::Vector3d pc = cam.R.transpose() * (map.p3ds[j] - cam.t);
                    if (pc.z() > 0) cam.ucm->project(pc, px);
                    if (j == 2 && k == 1 && c == 0) px.x() += 3.0;
                    map.add(px.cast<float>(), some_descriptor(), j);
                }
            }
        }
        // Point 1 loses three of its four observations: it is then seen once.
        for (int i2d : {1 + 1 + 6, 1 + 1 + 12, 1 + 1 + 18}) map.remove_2d_to_3d(i2d, 1);
    }

    // Squared pixel error from cv::projectPoints, or -1 when the point is behind the camera.
    double cv_error(int k, int c, int j, const Eigen::Vector2f& observed) const {
        const CameraPose cam = camera_to_world(map.poses[k], map.cameras.cameras[c]);
        const Eigen::Matrix3d Rcw = cam.R.transpose();
        // The pose maps camera to world while OpenCV expects world to camera, so the rotation is
        // transposed and the translation becomes -Rcw * t.
        const Eigen::Vector3d tcw = -Rcw * cam.t;
        if ((Rcw * map.p3ds[j] + tcw).z() <= 0) return -1;
        cv::Mat R(3, 3, CV_64F), rvec, tvec(3, 1, CV_64F);
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) R.at<double>(r, q) = Rcw(r, q);
            tvec.at<double>(r) = tcw(r);
        }
        cv::Rodrigues(R, rvec);
        // These values and the 640 by 480 bounds below must match the cameras of the builder rig,
        // or the expected inliers will differ from the map's.
        const cv::Mat K = (cv::Mat_<double>(3, 3) << 300, 0, 320, 0, 300, 240, 0, 0, 1);
        std::vector<cv::Point3d> obj{{map.p3ds[j].x(), map.p3ds[j].y(), map.p3ds[j].z()}};
        std::vector<cv::Point2d> img;
        cv::projectPoints(obj, rvec, tvec, K, cv::noArray(), img);
        // A projection outside the image also returns -1, so point 4 is not expected at any
        // threshold. Squared errors cannot be negative, which leaves -1 free as a marker.
        if (img[0].x < 0 || img[0].y < 0 || img[0].x >= 640 || img[0].y >= 480) return -1;
        const double dx = img[0].x - observed.x(), dy = img[0].y - observed.y();
        return dx * dx + dy * dy;
    }

    using Visit = std::tuple<int, int, int>;  // pose, camera, i3d
    // Visits come out in the order of range_ids, then by observation. The tests compare whole
    // vectors, so they check the order of iteration as well as its content. The threshold is
    // strict: an error equal to it is not an inlier.
    std::vector<Visit> expected(double threshold, std::size_t min_obs, const std::vector<unsigned>& range_ids) const {
        std::vector<Visit> out;
        for (unsigned r : range_ids) {
            const auto& range = map.ranges[r];
            for (auto i = range.first; i < range.end; ++i) {
                const int j = map.i2d_to_i3d[i];
                if (j < 0 || map.i3d_to_i2d[j].size() < min_obs) continue;
                const double e = cv_error(int(range.pose), int(range.camera), j, map.p2ds[i]);
                if (e >= 0 && e < threshold) out.emplace_back(int(range.pose), int(range.camera), j);
            }
        }
        return out;
    }

    Solution map;
};

TEST_F(SolutionIteration, InliersPerThresholdAndObservationCount) {
    auto collect = [](std::vector<Visit>& out) {
        return [&out](const w::Observation& o) {
            EXPECT_EQ(o.model, &o.camera->ucm);
            out.emplace_back(o.pose_index, o.camera_index, o.i3d);
        };
    };
    const std::vector<unsigned> all{0, 1, 2, 3};
    for (double threshold : {1e-3, 8.9, 9.1, 1e6}) {
        // No point has more than four observations, so a minimum of 5 must give an empty result,
        // while 0 filters nothing.
        for (std::size_t min_obs : {0u, 2u, 5u}) {
            SCOPED_TRACE(testing::Message() << threshold << " " << min_obs);
            std::vector<Visit> got;
            map.for_each_inlier(threshold, collect(got), min_obs);
            EXPECT_EQ(got, expected(threshold, min_obs, all));
        }
    }
    // The pushed point: in at 9.1, out at 8.9 (3 px squared is 9, up to float rounding).
    std::vector<Visit> loose, tight;
    map.for_each_inlier(9.1, collect(loose), 0);
    map.for_each_inlier(8.9, collect(tight), 0);
    EXPECT_EQ(loose.size(), tight.size() + 1);
    EXPECT_EQ(std::count(loose.begin(), loose.end(), Visit{1, 0, 2}), 1);
    // Point 1 (seen once) is skipped with min_observations 2, whatever its error.
    std::vector<Visit> min2;
    map.for_each_inlier(1e6, collect(min2), 2);
    EXPECT_EQ(std::count_if(min2.begin(), min2.end(), [](auto& v) { return std::get<2>(v) == 1; }), 0);
    // Every linked observation, valid or not.
    std::vector<Visit> every;
    map.for_each_observation(collect(every));
    // Four ranges with five linked observations each, less the three removed from point 1, give
    // 17. The unlinked observation at the start of each range is not visited.
    EXPECT_EQ(every.size(), 4u * 5u - 3u);

    // Listed ranges in list order, keyframes through their ranges.
    std::vector<Visit> listed, by_kf;
    map.for_each_inlier_in_id_ranges({3, 0}, 1e6, collect(listed), 0);
    EXPECT_EQ(listed, expected(1e6, 0, {3, 0}));
    // Keyframe 1 of a two-camera rig owns ranges 2 and 3.
    map.for_each_inlier_in_id_keyframes({1}, 1e6, collect(by_kf), 0);
    EXPECT_EQ(by_kf, expected(1e6, 0, {2, 3}));
}

TEST_F(SolutionIteration, BadIndicesAndEmptyCallbacks) {
    int visits = 0;
    auto count = [&](const w::Observation&) { ++visits; };
    // A bad index anywhere in the list: nothing visited.
    EXPECT_THROW(map.for_each_inlier_in_id_ranges({0, 1, 4}, 1e6, count, 0), std::out_of_range);
    EXPECT_THROW(map.for_each_inlier_in_id_keyframes({0, 2}, 1e6, count, 0), std::out_of_range);
    EXPECT_EQ(visits, 0);
    EXPECT_THROW(map.for_each_inlier(1e6, Solution::ObservationFn(), 0), std::bad_function_call);
    EXPECT_THROW(map.for_each_observation(Solution::ObservationFn()), std::bad_function_call);
    // A range naming a pose the map lacks.
    EXPECT_THROW(map.camera_pose(w::Range(2, 0, 0, 0)), std::out_of_range);
    const CameraPose cp = map.camera_pose(map.ranges[3]);
    EXPECT_EQ(cp.ucm, &map.cameras.cameras[1].ucm);
    EXPECT_TRUE(cp.t.isApprox(Eigen::Vector3d(0.35, 0, 0)));
    // Done last because it leaves the map inconsistent: pose 7 does not exist and the range ends
    // one past the observations.
    map.ranges.emplace_back(7, 0, map.p2ds.size(), map.p2ds.size() + 1);
    EXPECT_THROW(map.for_each_observation(count), std::out_of_range);
}

TEST(SolutionIterationWindow, LastKeyframesSpanTwoNPlusOne) {
    wq::test::MapBuilderOptions o;
    o.keyframes = 11;
    o.points = 150;
    const Solution map = wq::test::build_map(o);
    auto poses_visited = [&](int n) {
        std::set<int> seen;
        map.for_each_inlier_in_last_key_frames(n, 1e9, [&](const w::Observation& ob) { seen.insert(ob.pose_index); }, 0);
        return seen;
    };
    // The window is 2n + 1 keyframes: three for n = 1 and one for n = 0. For n = 20 it would be
    // 41, more than exist, so it is cut to all 11.
    EXPECT_EQ(poses_visited(1), (std::set<int>{8, 9, 10}));
    EXPECT_EQ(poses_visited(0), (std::set<int>{10}));
    EXPECT_EQ(poses_visited(20).size(), 11u);
}

TEST(SolutionLifecycle, CopiesShareMutexAndIdentifierUntilReset) {
    const std::int32_t count_before = Solution::map_count;
    Solution map;
    map.tof_optimized_callback = [](const std::map<int, int>&) {};
    map.tof_camera = wq::test::make_builder_rig(1, false).cameras[0].ucm.model_d();
    map.tof_pending[1] = 2;
    Solution copy(map);
    EXPECT_EQ(Solution::map_count, count_before + 2);
    EXPECT_EQ(copy.map_mutex, map.map_mutex);
    EXPECT_EQ(copy.map_version.uuid, map.map_version.uuid);
    EXPECT_EQ(copy.tof_pending, map.tof_pending);

    auto try_lock_elsewhere = [](const Solution& m) {
        // The attempt runs on another thread because calling try_lock on a std::mutex the same
        // thread already owns is undefined behaviour. get() waits for the answer, so the captured
        // reference stays valid.
        return std::async(std::launch::async, [&m] {
                   const bool ok = m.map_mutex->try_lock();
                   if (ok) m.map_mutex->unlock();
                   return ok;
               }).get();
    };
    {
        std::lock_guard<std::mutex> lock(*map.map_mutex);
        EXPECT_FALSE(try_lock_elsewhere(copy));
    }
    Config config;  // no calibration: the rig stays empty
    const MapUuid old = copy.map_version.uuid;
    copy.reset(config);
    // A copy shares identity and lock with its source until reset gives it new ones. Reset also
    // empties the pending table but keeps the callback and the ToF camera.
    EXPECT_NE(copy.map_version.uuid, old);
    EXPECT_NE(copy.map_mutex, map.map_mutex);
    EXPECT_EQ(copy.cameras.size(), 0u);
    EXPECT_TRUE(copy.tof_pending.empty());
    EXPECT_TRUE(bool(copy.tof_optimized_callback));
    EXPECT_EQ(copy.tof_camera, map.tof_camera);
    EXPECT_GE(copy.poses.capacity(), 1024u);
    {
        std::lock_guard<std::mutex> lock(*map.map_mutex);
        // The source is locked here, yet the copy can be locked, so the two no longer block each
        // other.
        EXPECT_TRUE(try_lock_elsewhere(copy));
    }
    // Assignment takes the source's mutex; self-assignment changes nothing.
    Solution other;
    other = map;
    EXPECT_EQ(other.map_mutex, map.map_mutex);
    other = *&other;
    EXPECT_EQ(other.map_version.uuid, map.map_version.uuid);

    Solution* address = nullptr;
    {
        Solution temporary;
        address = &temporary;
        // Declared after temporary, so it is released before temporary is destroyed. A destructor
        // that takes this mutex to leave the registry would otherwise deadlock.
        std::lock_guard<std::mutex> lock(Solution::registry_mutex);
        EXPECT_EQ(Solution::map_pointers.count(address), 1u);
    }
    std::lock_guard<std::mutex> lock(Solution::registry_mutex);
    // The pointer is used only as a lookup key, never dereferenced, since its object is gone.
    EXPECT_EQ(Solution::map_pointers.count(address), 0u);
    // At least five were counted although only three maps are still alive, so map_count counts
    // constructions and does not fall on destruction. Four are declared in this test; the rest
    // come from calls made on them.
    EXPECT_GE(Solution::map_count, count_before + 5);
}

TEST(SolutionLifecycle, ConstructionFromAConfiguration) {
    Config config;
    auto calibration = std::make_shared<CalibrationXModel>(2);
    const float k[] = {640, 480, 300, 300, 320, 240};
    const float r[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float t0[] = {0.05f, 0, 0}, t1[] = {-0.05f, 0, 0};
    for (int c = 0; c < 2; ++c) {
        calibration->setK(c, fq::CameraModelTypeCodes::PINHOLE, k, -1);
        calibration->setR(c, r, 9);
    }
    calibration->setT(0, t0, 3);
    calibration->setT(1, t1, 3);
    config.fisheyes_calibration = calibration;
    const Solution map(config);
    ASSERT_EQ(map.cameras.size(), 2u);
    // The tolerance absorbs the float to double conversion: -0.05f differs from -0.05 by less than
    // 1e-9.
    EXPECT_NEAR(map.cameras.cameras[1].t.x(), -0.05, 1e-7);
    EXPECT_EQ(map.map_version.size, 600u);
    EXPECT_EQ(map.map_version.descriptor, 1u);
    // Storage is reserved in advance while the tables stay empty, so capacity is tested here and
    // the sizes are tested to be 0 below.
    EXPECT_GE(map.ranges.capacity(), 2048u);
    EXPECT_GE(map.p2ds.capacity(), 384u * 2048u);
    EXPECT_GE(map.i3d_to_i2d.capacity(), map.p3ds.capacity());
    EXPECT_EQ(map.p2ds.size() + map.poses.size() + map.p3ds.size(), 0u);

    // The braces matter: with parentheses, bare(Config()) would declare a function instead of a
    // map.
    const Solution bare{Config()};
    EXPECT_EQ(bare.cameras.size(), 0u);
}

}  // namespace
