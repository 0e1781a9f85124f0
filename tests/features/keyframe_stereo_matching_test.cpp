// Keyframe stereo matching on hand-made keyframes of the map builder's stereo rig: the attachment
// table, the insertion threshold at the error quantile, the two-way links afterwards, both stereo
// matchers, and the record checks that leave the map untouched.
#include "slam/stereo/keyframe_stereo_matching.h"

#include "features_test_support.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"
#include "tests/support/map_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>

namespace {

w::DescriptorFACD basis(int k) {
    std::array<float, 16> v{};
    v[std::size_t(k)] = 1.0f;
    return w::DescriptorFACD(v);
}

// One observation of a keyframe camera: pixel, descriptor and linked point (-1: none).
struct Obs {
    Eigen::Vector2f pixel;
    int descriptor;
    int i3d;
};

// The overlap of the builder's two left cameras (0.1 m apart along body x, looking along body +y),
// built once: the pre-matcher takes a while.
const w::Overlap& builder_overlap() {
    static const w::Overlap overlap = [] {
        const MultiCameras rig = wq::test::make_builder_rig(2, false);
        return w::Overlap(0, 1, rig.cameras[0], rig.cameras[1]);
    }();
    return overlap;
}

// A map of one keyframe at the builder's first pose holding `points` 3-D points (each with an empty
// list) and the observations of each camera, stored sorted by y as detectors deliver them.
Solution keyframe_map(const std::vector<Eigen::Vector3d>& points, std::array<std::vector<Obs>, 2> obs) {
    Solution map;
    map.cameras = wq::test::make_builder_rig(2, false);
    for (const Eigen::Vector3d& p : points) {
        map.add(p);
        map.i3d_to_i2d.emplace_back();
    }
    map.poses.push_back(wq::test::builder_pose(0, 0.25));
    for (std::size_t c = 0; c < 2; ++c) {
        std::stable_sort(obs[c].begin(), obs[c].end(),
                         [](const Obs& a, const Obs& b) { return a.pixel.y() < b.pixel.y(); });
        auto guard = w::add_range(0, c, map.ranges, map.p2ds);
        for (const Obs& o : obs[c]) {
            if (o.i3d < 0)
                map.add(o.pixel, basis(o.descriptor));
            else
                map.add(o.pixel, basis(o.descriptor), o.i3d);
        }
    }
    return map;
}

Eigen::Vector2f pixel_of(const Eigen::Vector3d& X, std::size_t camera) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const CameraPose pose = camera_to_world(wq::test::builder_pose(0, 0.25), rig.cameras[camera]);
    Eigen::Vector2d px;
    EXPECT_TRUE(project(pose, X, px));
    return px.cast<float>();
}

Config stereo_config(bool pre_matcher) {
    Config config;
    config.enable_stereo_pre_matcher = pre_matcher;
    config.stereo_matcher.min_score = 0.8f;
    config.epipolar_distance = 5.0 / 300.0;  // 5 pixels at the builder's focal length
    config.INCREMENTAL_THRESHOLD = 0.0;
    config.reprojection_quantile = 0.75;
    return config;
}

// i2d_to_i3d and i3d_to_i2d describe the same links, each observation in at most one list.
void expect_two_way_links(const Solution& map) {
    ASSERT_EQ(map.i3d_to_i2d.size(), map.p3ds.size());
    std::vector<int> listed(map.i2d_to_i3d.size(), 0);
    for (std::size_t j = 0; j < map.i3d_to_i2d.size(); ++j) {
        for (const std::int32_t i : map.i3d_to_i2d[j]) {
            ASSERT_LT(std::size_t(i), map.i2d_to_i3d.size());
            EXPECT_EQ(map.i2d_to_i3d[std::size_t(i)], std::int32_t(j)) << "observation " << i;
            ++listed[std::size_t(i)];
        }
    }
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i], map.i2d_to_i3d[i] == -1 ? 0 : 1) << "observation " << i;
}

// The map index of the observation of `camera` with the descriptor.
int find_obs(const Solution& map, std::size_t camera, int descriptor) {
    for (std::size_t i = map.ranges[camera].first; i < map.ranges[camera].end; ++i)
        if (map.descriptors[i].compare(basis(descriptor)) > 0.99f) return int(i);
    ADD_FAILURE() << "no observation " << descriptor << " in camera " << camera;
    return 0;
}

TEST(KeyframeStereoMatching, AttachmentTable) {
    // Scene points 4 m in front, one per row of the table; points 0-5 of the map sit at them.
    std::vector<Eigen::Vector3d> X;
    for (int k = 0; k < 7; ++k) X.emplace_back(-0.6 + 0.2 * k, 4.0, -0.5 + 0.15 * k);
    struct Row {
        const char* what;
        int a, b;  // linked points of the two observations
        std::optional<int> a_after, b_after;  // links afterwards (nullopt: a new point)
    };
    const std::vector<Row> table = {
        {"neither attached: a new point", -1, -1, std::nullopt, std::nullopt},
        {"first attached: the second joins", 1, -1, 1, 1},
        {"second attached: the first joins", -1, 2, 2, 2},
        {"first attached, but camera 1 already sees the point", 3, -1, 3, -1},
        {"attached to different points", 4, 0, 4, 0},
        {"attached to the same point", 5, 5, 5, 5},
    };
    for (const bool pre_matcher : {true, false}) {
        SCOPED_TRACE(pre_matcher ? "pre-matcher" : "rectified rows");
        std::array<std::vector<Obs>, 2> obs;
        for (std::size_t r = 0; r < table.size(); ++r) {
            obs[0].push_back({pixel_of(X[r], 0), int(r), table[r].a});
            obs[1].push_back({pixel_of(X[r], 1), int(r), table[r].b});
        }
        // Camera 1's own observation of point 3, far from row 3's and unlike any camera-0 one.
        obs[1].push_back({pixel_of(X[6], 1), 15, 3});
        Solution map = keyframe_map({X[0], X[1], X[2], X[3], X[4], X[5]}, obs);
        // One error alone is its own quantile: only the fixed threshold lets it in.
        Config config = stereo_config(pre_matcher);
        config.INCREMENTAL_THRESHOLD = 8.0;
        match_r3d_stereo(map, config, {builder_overlap()}, w::Frames{});
        ASSERT_EQ(map.p3ds.size(), 7u) << "one new point";
        EXPECT_LT((map.p3ds[6] - X[0]).norm(), 1e-3);
        for (std::size_t r = 0; r < table.size(); ++r) {
            SCOPED_TRACE(table[r].what);
            const int ia = find_obs(map, 0, int(r)), ib = find_obs(map, 1, int(r));
            EXPECT_EQ(map.i2d_to_i3d[std::size_t(ia)], table[r].a_after.value_or(6));
            EXPECT_EQ(map.i2d_to_i3d[std::size_t(ib)], table[r].b_after.value_or(6));
        }
        EXPECT_EQ(map.i3d_to_i2d[6], (std::vector<std::int32_t>{find_obs(map, 0, 0), find_obs(map, 1, 0)}));
        expect_two_way_links(map);
    }
}

// Eight unattached pairs 4 m away, camera 1's pixel moved down by 0, 0.4, ..., 2.8 pixels: the
// error grows with the shift.
std::array<std::vector<Obs>, 2> shifted_pairs(std::vector<Eigen::Vector3d>& X) {
    std::array<std::vector<Obs>, 2> obs;
    for (int k = 0; k < 8; ++k) {
        X.emplace_back(-0.7 + 0.2 * k, 4.0, -0.6 + 0.15 * k);
        obs[0].push_back({pixel_of(X.back(), 0), k, -1});
        obs[1].push_back({pixel_of(X.back(), 1) + Eigen::Vector2f(0.0f, 0.4f * float(k)), k, -1});
    }
    return obs;
}

TEST(KeyframeStereoMatching, InsertsBelowTheQuantileOfTheErrors) {
    struct Case {
        const char* what;
        double incremental_threshold;
        int inserted;  // the pairs with the smallest shifts
    };
    // Rank floor(8 · 0.75) = 6: the seventh smallest error is the bound and is itself refused.
    const Case cases[] = {{"quantile bound", 0.0, 6}, {"INCREMENTAL_THRESHOLD above every error", 100.0, 8}};
    for (const bool pre_matcher : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pre_matcher ? "pre-matcher, " : "rectified rows, ") + c.what);
            std::vector<Eigen::Vector3d> X;
            Solution map = keyframe_map({}, shifted_pairs(X));
            Config config = stereo_config(pre_matcher);
            config.INCREMENTAL_THRESHOLD = c.incremental_threshold;
            match_r3d_stereo(map, config, {builder_overlap()}, w::Frames{});
            EXPECT_EQ(map.p3ds.size(), std::size_t(c.inserted));
            for (int k = 0; k < 8; ++k) {
                const int ia = find_obs(map, 0, k), ib = find_obs(map, 1, k);
                EXPECT_EQ(map.has_p3d(std::size_t(ia)), k < c.inserted) << "shift " << 0.4 * k;
                EXPECT_EQ(map.i2d_to_i3d[std::size_t(ia)], map.i2d_to_i3d[std::size_t(ib)]);
            }
            EXPECT_LT((map.p3ds[std::size_t(map.i2d_to_i3d[std::size_t(find_obs(map, 0, 0))])] - X[0]).norm(), 1e-3);
            expect_two_way_links(map);
        }
    }
}

TEST(KeyframeStereoMatching, FailedTriangulationIsNeverInserted) {
    // Camera 1's pixel left of camera 0's: the rays part, so the pair can only fail. The
    // rectified-row matcher accepts any column; no threshold lets the failure in.
    const Eigen::Vector3d X(0.2, 4.0, 0.1);
    std::array<std::vector<Obs>, 2> obs;
    obs[0].push_back({pixel_of(X, 0), 0, -1});
    obs[1].push_back({pixel_of(X, 0) + Eigen::Vector2f(20.0f, 0.0f), 0, -1});
    Solution map = keyframe_map({}, obs);
    for (const double threshold : {1e31, 1e300}) {
        Config config = stereo_config(false);
        config.INCREMENTAL_THRESHOLD = threshold;
        match_r3d_stereo(map, config, {builder_overlap()}, w::Frames{});
        EXPECT_TRUE(map.p3ds.empty()) << threshold;
        EXPECT_FALSE(map.has_p3d(0)) << threshold;
    }
}

TEST(KeyframeStereoMatching, FailedPairsStayOutOfTheQuantile) {
    // The eight shifted pairs and four that can only fail (camera 1's pixel 20 px along the row):
    // the bound is the quantile of the eight errors, as without the failures. Counted with them it
    // would be the failure mark and let every finite pair in.
    std::vector<Eigen::Vector3d> X;
    std::array<std::vector<Obs>, 2> obs = shifted_pairs(X);
    for (int j = 0; j < 4; ++j) {
        const Eigen::Vector3d F(0.3 - 0.2 * j, 4.0, -0.5 + 0.3 * j);
        obs[0].push_back({pixel_of(F, 0), 8 + j, -1});
        obs[1].push_back({pixel_of(F, 0) + Eigen::Vector2f(20.0f, 0.0f), 8 + j, -1});
    }
    Solution map = keyframe_map({}, obs);
    match_r3d_stereo(map, stereo_config(false), {builder_overlap()}, w::Frames{});
    EXPECT_EQ(map.p3ds.size(), 6u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(map.has_p3d(std::size_t(find_obs(map, 0, k))), k < 6) << "shift " << 0.4 * k;
    for (int j = 0; j < 4; ++j) EXPECT_FALSE(map.has_p3d(std::size_t(find_obs(map, 0, 8 + j)))) << "failed pair " << j;
    expect_two_way_links(map);
}

TEST(KeyframeStereoMatching, NewestRecordsOnly) {
    // Two keyframes: only the second one's observations are matched.
    std::vector<Eigen::Vector3d> X;
    const auto obs = shifted_pairs(X);
    Solution map = keyframe_map({}, obs);
    map.poses.push_back(wq::test::builder_pose(0, 0.25));
    const std::size_t first_of_second = map.p2ds.size();
    for (std::size_t c = 0; c < 2; ++c) {
        auto guard = w::add_range(1, c, map.ranges, map.p2ds);
        map.add(obs[c][0].pixel, basis(0));
    }
    Config config = stereo_config(true);
    config.INCREMENTAL_THRESHOLD = 100.0;
    match_r3d_stereo(map, config, {builder_overlap()}, w::Frames{});
    ASSERT_EQ(map.p3ds.size(), 1u);
    EXPECT_EQ(map.i3d_to_i2d[0], (std::vector<std::int32_t>{std::int32_t(first_of_second),
                                                             std::int32_t(first_of_second + 1)}));
}

TEST(KeyframeStereoMatching, BadRecordsLeaveTheMapUntouched) {
    std::vector<Eigen::Vector3d> X;
    auto obs = shifted_pairs(X);
    obs[0][0].i3d = 0;  // links to the one point of the map
    const Solution good = keyframe_map({X[0]}, obs);
    struct Case {
        const char* what;
        std::function<void(Solution&, w::Overlap&)> spoil;
    };
    const std::vector<Case> cases = {
        {"range beyond the 2-D points", [](Solution& m, w::Overlap&) { m.ranges[1].end = m.p2ds.size() + 1; }},
        {"range beyond the links", [](Solution& m, w::Overlap&) { m.i2d_to_i3d.pop_back(); }},
        {"reversed range", [](Solution& m, w::Overlap&) { m.ranges[0].first = m.ranges[0].end + 1; }},
        {"pose beyond the poses", [](Solution& m, w::Overlap&) { m.ranges[0].pose = 1; }},
        {"link beyond the points", [](Solution& m, w::Overlap&) { m.i2d_to_i3d[m.ranges[1].first] = 1; }},
        {"link beyond the point lists", [](Solution& m, w::Overlap&) { m.i3d_to_i2d.clear(); }},
        {"more point lists than points", [](Solution& m, w::Overlap&) { m.i3d_to_i2d.emplace_back(); }},
        {"camera beyond the rig",
         [](Solution& m, w::Overlap& o) {
             m.ranges[1].camera = 2;
             o.second_camera = 2;
         }},
        {"no pre-matcher", [](Solution&, w::Overlap& o) { o.pre_matcher.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Solution map = good;
        w::Overlap overlap = builder_overlap();
        c.spoil(map, overlap);
        const auto p3ds = map.p3ds.size();
        const auto links = map.i2d_to_i3d;
        const auto lists = map.i3d_to_i2d;
        // The good overlap comes first: its changes would show if the check came late.
        EXPECT_THROW(match_r3d_stereo(map, stereo_config(true), {builder_overlap(), overlap}, w::Frames{}),
                     std::out_of_range);
        EXPECT_EQ(map.p3ds.size(), p3ds);
        EXPECT_EQ(map.i2d_to_i3d, links);
        EXPECT_EQ(map.i3d_to_i2d, lists);
    }
}

TEST(KeyframeStereoMatching, PairWithoutRecordIsSkipped) {
    std::vector<Eigen::Vector3d> X;
    Solution map = keyframe_map({}, shifted_pairs(X));
    w::Overlap missing = builder_overlap();
    missing.second_camera = 3;
    missing.pre_matcher.reset();  // never reached
    Config config = stereo_config(true);
    config.INCREMENTAL_THRESHOLD = 100.0;
    const auto out = features_test::capture(fq::log::ERROR, [&] {
        match_r3d_stereo(map, config, {missing, builder_overlap()}, w::Frames{});
    });
    EXPECT_EQ(features_test::count_of(out.log, "range 3 not found"), 1) << out.log;
    EXPECT_EQ(map.p3ds.size(), 8u);
    expect_two_way_links(map);
}

}  // namespace
