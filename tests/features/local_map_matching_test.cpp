#include "slam/localisation/local_map_matching.h"

#include "rig_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using Types = fq::CameraModelTypeCodes;

w::DescriptorFACD unique_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> g;
    std::array<float, 16> v;
    for (float& x : v) x = g(rng);
    return w::DescriptorFACD(v);
}

// A two-camera local map (cameras 0.1 apart, both looking along +z of a body at the origin,
// pose rotated by a small angle) and a frame whose features are the projections of the map
// points, shuffled with distractors and sorted by y per camera.
struct Fixture {
    LocalBase local;
    ResultLoc result;
    // Per camera, the map index of the point each planted feature shows (-1 for a distractor).
    std::vector<int> shown;
};

// near_depths: extra points on each camera's optical axis at these depths; the frame pose is
// then the identity so that the depths survive the round trip through world coordinates exactly.
Fixture make_fixture(std::uint32_t seed, const std::vector<float>& near_depths = {}) {
    Fixture f;
    std::mt19937 rng(seed);
    const UCM ucm = features_test::make_ucm(Types::PINHOLE, features_test::kPinhole752);
    fq::MultiCameras_<float> rig;
    for (int c = 0; c < 2; ++c)
        rig.cameras.emplace_back(fq::Transform_<float>(Eigen::Matrix3f::Identity(), Eigen::Vector3f(0.1f * c - 0.05f, 0, 0)),
                                 ucm.model_f());
    f.local.local_map.cameras = rig;
    if (near_depths.empty()) {
        f.result.pose.R = Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitY()).toRotationMatrix();
        f.result.pose.t = Eigen::Vector3d(0.02, -0.01, 0.03);
    }
    const fq::Transform_<float> body = f.result.transform();
    std::uniform_real_distribution<float> u(-1, 1);
    auto& map = f.local.local_map;
    for (int c = 0; c < 2; ++c) {
        const fq::Transform_<float> W = fq::from_coordinate_system_of(body, rig.cameras[std::size_t(c)]);
        const std::size_t first = map.p3ds.size();
        std::vector<std::pair<Eigen::Vector2f, std::pair<w::DescriptorFACD, int>>> features;
        auto plant = [&](const Eigen::Vector3f& pc, bool visible) {
            const Eigen::Vector3f P = W.R * pc + W.t;
            const int index = 1000 + int(map.p3ds.size());
            const w::DescriptorFACD d = unique_descriptor(rng);
            map.p3ds.push_back(P);
            map.i3ds.push_back(std::uint64_t(index));
            map.descriptors.push_back(d);
            Eigen::Vector2f pixel(376.0f, 240.0f);
            ucm.model_f()->project(pc.data(), pixel.data());
            map.p2ds.push_back(pixel);
            map.flags.push_back(true);
            if (visible) features.push_back({pixel, {d, index}});
        };
        for (int k = 0; k < 60;) {
            const Eigen::Vector3f pc(u(rng), u(rng), 3 + 2 * u(rng));
            Eigen::Vector2f pixel;
            if (!ucm.model_f()->project(pc.data(), pixel.data())) continue;
            plant(pc, true);
            ++k;
        }
        // On the optical axis: all project to the image centre.
        for (const float z : near_depths) plant(Eigen::Vector3f(0, 0, z), true);
        for (int k = 0; k < 30; ++k)
            features.push_back({Eigen::Vector2f(376 + 300 * u(rng), 240 + 200 * u(rng)), {unique_descriptor(rng), -1}});
        map.ranges.emplace_back(0, std::uint64_t(c), first, map.p3ds.size());
        std::stable_sort(features.begin(), features.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
        const std::size_t start = f.result.p2ds.size();
        for (const auto& [p, dk] : features) {
            f.result.p2ds.push_back(p);
            f.result.descriptors.push_back(dk.first);
            f.shown.push_back(dk.second);
        }
        f.result.ranges.emplace_back(0, std::uint64_t(c), start, f.result.p2ds.size());
    }
    return f;
}

Config loc_config() {
    Config c;
    c.loc_matcher.min_score = 0.9f;
    c.loc_matcher.window_x = 5;
    c.loc_matcher.window_y = 5;
    return c;
}

TEST(LocalMapMatching, MatchLocRecoversPlantedMatchesInFrontOfTheCamera) {
    // 0.01f is the float just below the double 0.01.
    const Fixture f = make_fixture(1, {0.005f, 0.02f, 0.01f});
    const MiniBase b = match_loc(f.local, f.result, loc_config());
    EXPECT_FALSE(b.ransac_requested);
    ASSERT_EQ(b.ranges.size(), 2u);
    ASSERT_EQ(b.i3ds.size(), b.p2ds.size());
    ASSERT_EQ(b.i2ds.size(), b.p2ds.size());
    ASSERT_EQ(b.cameras.cameras.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(b.ranges[c].camera, c);
        EXPECT_EQ(b.ranges[c].end - b.ranges[c].first, 61u);  // the 60 scene points and depth 0.02
    }
    std::vector<int> seen;
    for (std::size_t k = 0; k < b.p2ds.size(); ++k) {
        EXPECT_EQ(f.shown[std::size_t(b.i2ds[k])], b.i3ds[k]);
        EXPECT_EQ(b.p2ds[k], f.result.p2ds[std::size_t(b.i2ds[k])]);
        EXPECT_EQ(b.p3ds[k], f.local.local_map.p3ds[std::size_t(b.i3ds[k] - 1000)]);
        seen.push_back(b.i3ds[k]);
    }
    // Depth 0.02 is the second near point of each camera.
    for (const std::size_t c : {0u, 1u}) {
        const int first = 1000 + int(f.local.local_map.ranges[c].first) + 60;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), first), 0);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), first + 1), 1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), first + 2), 0);
    }
}

TEST(LocalMapMatching, WithoutPredictionSortsByScoreAndLeavesIdsEmpty) {
    const Fixture f = make_fixture(2);
    Config config = loc_config();
    config.loc_matcher.min_score = -1.0f;  // distractors may pair too: the scores vary
    const MiniBase b = match_loc_without_prediction(f.local, f.result, config);
    EXPECT_TRUE(b.ransac_requested);
    EXPECT_TRUE(b.i3ds.empty());
    ASSERT_EQ(b.ranges.size(), 2u);
    for (const auto& r : b.ranges) {
        EXPECT_GE(r.end - r.first, 60u);
        for (std::size_t k = r.first; k + 1 < r.end; ++k) {
            const std::size_t i = k + 1;
            // Score of each pair: the map descriptor with the point at p3ds against the feature.
            auto score = [&](std::size_t m) {
                const auto& map = f.local.local_map;
                const auto it = std::find(map.p3ds.begin(), map.p3ds.end(), b.p3ds[m]);
                return map.descriptors[std::size_t(it - map.p3ds.begin())].compare(
                    f.result.descriptors[std::size_t(b.i2ds[m])]);
            };
            EXPECT_GE(score(k), score(i));
        }
    }
    // Range counts differ: empty set with the rig.
    Fixture g = make_fixture(3);
    g.result.ranges.pop_back();
    const MiniBase e = match_loc_without_prediction(g.local, g.result, config);
    EXPECT_TRUE(e.p2ds.empty() && e.ranges.empty());
    EXPECT_EQ(e.cameras.cameras.size(), 2u);
}

TEST(LocalMapMatching, IndexesBeyondTheStoresThrow) {
    Fixture f = make_fixture(4);
    f.local.local_map.ranges[1].camera = 2;
    EXPECT_THROW(match_loc(f.local, f.result, loc_config()), std::out_of_range);
    Fixture g = make_fixture(4);
    g.result.ranges.pop_back();
    EXPECT_THROW(match_loc(g.local, g.result, loc_config()), std::out_of_range);
    Fixture h = make_fixture(4);
    h.local.local_map.i3ds.pop_back();
    EXPECT_THROW(match_loc(h.local, h.result, loc_config()), std::out_of_range);
    EXPECT_THROW(match_loc_without_prediction(h.local, h.result, loc_config()), std::out_of_range);
}

}  // namespace
