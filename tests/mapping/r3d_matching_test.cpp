// The keyframe matchers on builder maps: frames projected from known poses, so every link and every
// triangulated point can be checked against the truth.
#include "slam/mapping/r3d_matching.h"

#include "slam/features/ufacd.h"
#include "slam/geometry/projection.h"
#include "tests/mapping/mapping_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace wq::test;
using mapping_test::builder_config;

// A builder map of `keyframes` keyframes whose newest keyframe also observes, unlinked, `fresh`
// points that are not in the map; truth holds every point (map points first).
struct Fixture {
    Solution map;
    std::vector<Eigen::Vector3d> truth;
    std::vector<int> ids;
    std::size_t map_points = 0;

    Fixture(int cameras, bool fisheye, int keyframes, int fresh) {
        MapBuilderOptions o;
        o.cameras = cameras;
        o.fisheye = fisheye;
        o.keyframes = keyframes - 1;
        o.points = 300;
        map = build_map(o);
        map_points = map.p3ds.size();
        for (std::size_t j = 0; j < map_points; ++j) {
            truth.push_back(map.p3ds[j]);
            ids.push_back(int(j));
        }
        const double x = (keyframes - 1) * o.step;
        for (int n = 0; n < fresh; ++n) {
            truth.emplace_back(x + 0.1 + 0.6 * std::sin(n * 1.7), 3.5 + std::fmod(n * 0.37, 2.0),
                               -1.0 + std::fmod(n * 0.29, 2.0));
            ids.push_back(int(map_points) + n);
        }
        // The newest keyframe: its observations of map points linked, of the fresh points not.
        const BuilderFrame kf = builder_frame(map.cameras, truth, ids, builder_pose(keyframes - 1, o.step));
        const auto k = map.poses.size();
        map.poses.push_back(kf.result.pose);
        for (const w::Range& r : kf.result.ranges) {
            auto guard = w::add_range(k, r.camera, map.ranges, map.p2ds);
            for (std::size_t i = r.first; i < r.end; ++i) {
                const int id = kf.feature_ids[i];
                if (std::size_t(id) < map_points)
                    map.add(kf.result.p2ds[i], kf.result.descriptors[i], id);
                else
                    map.add(kf.result.p2ds[i], kf.result.descriptors[i]);
            }
        }
    }
};

struct RigCase {
    int cameras;
    bool fisheye;
};

class MatchR3dStereo3 : public ::testing::TestWithParam<RigCase> {};

// Each keypoint ends as exactly one observation of the new keyframe; map points are linked to the
// right point, fresh points are triangulated where they are and linked to the keyframe's
// observation; the map stays consistent.
TEST_P(MatchR3dStereo3, LinksAndTriangulatesAgainstTheTruth) {
    const RigCase rig = GetParam();
    Fixture f(rig.cameras, rig.fisheye, 4, 40);
    const BuilderFrame frame = builder_frame(f.map.cameras, f.truth, f.ids, builder_pose(4, 0.25));
    Config config = builder_config(rig.cameras);
    const std::size_t p2d0 = f.map.p2ds.size(), p3d0 = f.map.p3ds.size(), kf = f.map.poses.size();

    const auto [keypoints, connected] = match_r3d_stereo3(f.map, frame.result, {3, 2, 1}, config, false);

    ASSERT_EQ(f.map.poses.size(), kf + 1);
    EXPECT_EQ(f.map.ranges.size(), (kf + 1) * std::size_t(rig.cameras));
    EXPECT_EQ(f.map.p2ds.size() - p2d0, frame.result.p2ds.size());
    ASSERT_EQ(keypoints.size(), frame.result.p2ds.size());
    std::set<int> targets;
    std::size_t linked = 0, map_features = 0, triangulated = 0;
    for (const auto& [k, i2d] : keypoints) {
        ASSERT_GE(i2d, int(p2d0));
        EXPECT_TRUE(targets.insert(i2d).second) << "two keypoints on one observation";
        EXPECT_EQ(f.map.p2ds[std::size_t(i2d)], frame.result.p2ds[std::size_t(k)]);
        const int id = frame.feature_ids[std::size_t(k)];
        const int i3d = f.map.i2d_to_i3d[std::size_t(i2d)];
        if (std::size_t(id) < f.map_points) ++map_features;
        if (i3d < 0) continue;
        ++linked;
        if (std::size_t(i3d) < p3d0) {
            EXPECT_EQ(i3d, id) << "keypoint " << k;
        } else {
            ++triangulated;
            EXPECT_LT((f.map.p3ds[std::size_t(i3d)] - f.truth[std::size_t(id)]).norm(), 1e-3);
            ASSERT_EQ(f.map.i3d_to_i2d[std::size_t(i3d)].size(), 2u);
            EXPECT_LT(f.map.i3d_to_i2d[std::size_t(i3d)][0], int(p2d0)) << "the keyframe's observation";
        }
    }
    EXPECT_TRUE(connected);
    EXPECT_GE(double(linked - triangulated), 0.95 * double(map_features));
    EXPECT_GE(triangulated, 20u);
    EXPECT_EQ(f.map.keyframe_link_counts.back(), std::int32_t(linked));
    EXPECT_EQ(f.map.fixed_poses.count(std::int32_t(kf)), 0u);
    EXPECT_TRUE(f.map.check_link());
    EXPECT_TRUE(f.map.check_size());
}

INSTANTIATE_TEST_SUITE_P(Rigs, MatchR3dStereo3,
                         ::testing::Values(RigCase{2, false}, RigCase{4, false}, RigCase{2, true}, RigCase{4, true}));

// A map of one point that camera 0 of the frame sees exactly at (320, 240).
struct OnePoint {
    Solution map;
    OnePoint() {
        map.cameras = make_builder_rig(2, false);
        map.add(Eigen::Vector3d(0.2, 4.0, 0.0));
        map.i3d_to_i2d.emplace_back();
        add_builder_keyframe(map, builder_pose(0, 0.25));
    }
    ResultLoc frame(const Eigen::Vector2f& keypoint) const {
        ResultLoc r;
        r.pose = builder_pose(1, 0.25);
        r.p2ds.push_back(keypoint);
        r.descriptors.push_back(builder_descriptor(0, 0));
        r.ranges = {w::Range(0, 0, 0, 1), w::Range(0, 1, 1, 1)};
        return r;
    }
};

// The residual bound is strict: a squared error equal to it drops the match (the keypoint then
// stays as an unlinked observation).
TEST(MatchR3dStereo3Bound, ErrorEqualToTheBoundIsDropped) {
    struct Case {
        float floor;
        int links;
    };
    for (const Case c : {Case{4.0f, 0}, Case{std::nextafter(4.0f, 5.0f), 1}, Case{3.9f, 0}}) {
        OnePoint p;
        Config config = builder_config();
        config.INCREMENTAL_THRESHOLD = 0.0;
        ResultLoc r = p.frame(Eigen::Vector2f(322.0f, 240.0f));
        r.p3d_error_floor = c.floor;
        const CameraPose cam = p.map.camera_pose(r.pose, 0);
        ASSERT_EQ(residual(cam, p.map.p3ds[0], r.p2ds[0]).squared_error, 4.0);
        const std::size_t before = p.map.p2ds.size();
        const auto [keypoints, connected] = match_r3d_stereo3(p.map, r, {0}, config, false);
        EXPECT_EQ(p.map.keyframe_link_counts.back(), c.links) << c.floor;
        EXPECT_EQ(connected, c.links > 0);
        ASSERT_EQ(p.map.p2ds.size(), before + 1) << "the keypoint is one observation either way";
        EXPECT_EQ(p.map.i2d_to_i3d.back(), c.links ? 0 : -1);
    }
}

// A blob texture centred on `at` in a 640 x 480 image, the builder cameras' size.
fqMat blob_image(const Eigen::Vector2f& at) {
    std::vector<std::uint8_t> pixels(640 * 480, 120);
    const double blobs[][4] = {{-4.7, -2.9, 2.2, 90}, {0.7, 0.2, 3.1, -70}, {5.2, -7.2, 1.8, 80}, {-4.5, 7.4, 2.6, 60},
                               {9.1, 9.3, 3.4, -50},  {-1.0, 14.0, 2.0, 70}, {14.5, -1.5, 2.4, -60}};
    // Flat beyond 30 pixels: only the neighbourhood of the point is ever sampled.
    for (int r = std::max(0, int(at.y()) - 30); r < std::min(480, int(at.y()) + 30); ++r)
        for (int c = std::max(0, int(at.x()) - 30); c < std::min(640, int(at.x()) + 30); ++c) {
            const double x = c - at.x(), y = r - at.y();
            double v = 120.0 + 12.0 * std::sin(0.31 * x + 0.17 * y);
            for (const auto& b : blobs)
                v += b[3] * std::exp(-((x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1])) / (2 * b[2] * b[2]));
            pixels[std::size_t(r) * 640 + std::size_t(c)] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    fqMat image;
    image.create_by_copy(480, 640, 0, pixels.data());
    return image;
}

w::Frames frame_set(const fqMat& left, double time) {
    w::Frames frames;
    frames.frames.resize(2);
    frames.frames[0].image = left;
    for (w::Frame& f : frames.frames) f.time = time;
    return frames;
}

// A linked observation lands where the point's patch in a kept keyframe image shows it, not on
// the keypoint half a pixel off; without a usable kept image it stays on the keypoint. The new
// keyframe's images are kept, replacing those of a refused keyframe of the same index.
TEST(MatchR3dStereo3Alignment, LinkedObservationFollowsTheKeptKeyframePatch) {
    const Eigen::Vector2f truth(320.0f, 240.0f), keypoint(320.4f, 239.7f);
    struct Case {
        const char* what;
        bool kept;
        double kept_time;  // keyframe 0 is at 0 s
        bool aligned;
    };
    const Case cases[] = {{"kept keyframe image", true, 0.0, true},
                          {"no kept image", false, 0.0, false},
                          {"kept image of another keyframe", true, 0.05, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnePoint p;
        if (c.kept) p.map.keyframe_images.emplace_back(0, frame_set(blob_image(p.map.p2ds[0]), c.kept_time));
        p.map.keyframe_images.emplace_back(1, frame_set(fqMat(), 9.0));  // left by a refused keyframe
        ResultLoc r = p.frame(keypoint);
        r.p3d_error_floor = 4.0f;
        r.frames = frame_set(blob_image(truth), 0.1);
        ASSERT_EQ(residual(p.map.camera_pose(r.pose, 0), p.map.p3ds[0], truth).squared_error, 0.0);

        match_r3d_stereo3(p.map, r, {0}, builder_config(), false);
        ASSERT_EQ(p.map.keyframe_link_counts.back(), 1);
        const Eigen::Vector2f observed = p.map.p2ds.back();
        if (c.aligned) {
            EXPECT_LT((observed - truth).norm(), 0.05f);
        } else {
            EXPECT_EQ(observed, keypoint);
        }
        ASSERT_FALSE(p.map.keyframe_images.empty());
        EXPECT_EQ(p.map.keyframe_images.back().first, 1u);
        EXPECT_EQ(p.map.keyframe_images.back().second.sec(), 0.1);
        EXPECT_EQ(p.map.keyframe_images.size(), c.kept ? 2u : 1u);
    }
}

// A keyframe with fewer than 10 links is fixed; 10 links are enough.
TEST(MatchR3dStereo3Bound, FewerThanTenLinksFixTheKeyframe) {
    for (const int n : {0, 9, 10}) {
        MapBuilderOptions o;
        o.keyframes = 2;
        o.points = 200;
        Solution map = build_map(o);
        std::vector<Eigen::Vector3d> points;
        std::vector<int> ids;
        const BuilderFrame all = builder_frame(map.cameras, {map.p3ds.begin(), map.p3ds.end()},
                                               [&] {
                                                   std::vector<int> v(map.p3ds.size());
                                                   for (std::size_t j = 0; j < v.size(); ++j) v[j] = int(j);
                                                   return v;
                                               }(),
                                               builder_pose(2, 0.25));
        // Keep the first n features of camera 0 only.
        ResultLoc r = all.result;
        r.p2ds.resize(std::size_t(n));
        r.descriptors.resize(std::size_t(n));
        r.ranges = {w::Range(0, 0, 0, std::uint64_t(n)), w::Range(0, 1, std::uint64_t(n), std::uint64_t(n))};
        const auto [keypoints, connected] = match_r3d_stereo3(map, r, {1, 0}, builder_config(), false);
        EXPECT_EQ(map.keyframe_link_counts.back(), n);
        EXPECT_EQ(connected, n > 0);
        EXPECT_EQ(map.fixed_poses.count(2), n < 10 ? 1u : 0u) << n;
    }
}

// Bad input is refused before anything is appended.
TEST(MatchR3dStereo3Bound, BadInputThrowsBeforeAppending) {
    struct Case {
        const char* name;
        std::function<void(ResultLoc&, std::vector<unsigned>&)> spoil;
    };
    const Case cases[] = {
        {"camera beyond the rig", [](ResultLoc& r, std::vector<unsigned>&) { r.ranges[1].camera = 2; }},
        {"range beyond the points", [](ResultLoc& r, std::vector<unsigned>&) { r.ranges[0].end = 5; }},
        {"keyframe that is no pose", [](ResultLoc&, std::vector<unsigned>& k) { k.push_back(7); }},
        {"inlier beyond the features",
         [](ResultLoc& r, std::vector<unsigned>&) {
             r.i3ds = {0};
             r.i2ds = {3};
             r.inlier_ranges = {w::Range(0, 0, 0, 1)};
         }},
    };
    for (const Case& c : cases) {
        OnePoint p;
        ResultLoc r = p.frame(Eigen::Vector2f(320.0f, 240.0f));
        std::vector<unsigned> keyframes{0};
        c.spoil(r, keyframes);
        const PoseGraph graph(p.map);
        const mapping_test::MapSnapshot before(p.map, graph);
        EXPECT_THROW(match_r3d_stereo3(p.map, r, keyframes, builder_config(), false), std::out_of_range) << c.name;
        EXPECT_THROW(match_r3d_stereo6(p.map, r, keyframes, builder_config(), false), std::out_of_range) << c.name;
        mapping_test::expect_same(before, mapping_test::MapSnapshot(p.map, graph));
    }
}

// The patch search for map points the descriptor matching missed: around the point's projection
// in the frame's image, within half-size 1, 2 above 3 rad/s or 3 above 6 rad/s (the last IMU
// sample's angular rate), for a feature that correlates with the point's descriptor above
// descriptor_score, half of it above 5 rad/s. A hit is an observation of the point at the found
// pixel, and no keypoint of the frame is linked to it. The image holds one bright pixel, the only
// FAST corner, a few pixels right of the projection (320, 240); the frame's one keypoint is far
// from it, so descriptor matching finds nothing.
TEST(MatchR3dStereo3PatchSearch, WindowAndBoundFollowTheAngularRate) {
    Config config = builder_config();
    config.search_features_map = true;
    const auto& base = w::UFACD::base(config.loc_detection.camera_rotation.angle(0));
    auto image_with_dot = [](int x, int y) {
        std::vector<std::uint8_t> pixels(std::size_t(kBuilderWidth) * kBuilderHeight, 0);
        pixels[std::size_t(y) * kBuilderWidth + std::size_t(x)] = 255;
        fqMat image;
        image.create_by_copy(kBuilderHeight, kBuilderWidth, 0, pixels.data());
        return image;
    };
    // The dot's own descriptor, and one whose correlation with it lies between the two bounds.
    const w::DescriptorFACD dot(image_with_dot(320, 240), 320, 240, base);
    ASSERT_GT(dot.norm, 0.0f);
    const Eigen::Map<const Eigen::Matrix<float, 16, 1>> d(dot.values.data());
    Eigen::Index least = 0;
    d.cwiseAbs().minCoeff(&least);
    Eigen::Matrix<float, 16, 1> other = Eigen::Matrix<float, 16, 1>::Unit(least);
    other -= other.dot(d.normalized()) * d.normalized();
    const float weak_score = 0.75f * float(config.descriptor_score);
    const Eigen::Matrix<float, 16, 1> mixed =
        weak_score * d.normalized() + std::sqrt(1.0f - weak_score * weak_score) * other.normalized();
    std::array<float, 16> mixed_values{};
    Eigen::Map<Eigen::Matrix<float, 16, 1>>(mixed_values.data()) = mixed;
    const w::DescriptorFACD weak(mixed_values);
    ASSERT_NEAR(weak.compare(dot), weak_score, 1e-4);
    ASSERT_GT(weak_score, config.descriptor_score / 2.0);

    struct Case {
        double rate;
        int offset;  // pixels right of the projection
        bool weak;
        bool hit;
    };
    const Case cases[] = {
        {2.0, 1, false, true},  {2.0, 2, false, false}, {4.0, 2, false, true},  {4.0, 3, false, false},
        {7.0, 3, false, true},  {7.0, 4, false, false}, {4.0, 2, true, false},  {5.5, 2, true, true},
        {7.0, 3, true, true},
    };
    for (const Case& c : cases) {
        OnePoint p;
        for (std::size_t i = 0; i < p.map.descriptors.size(); ++i) p.map.descriptors[i] = c.weak ? weak : dot;
        ResultLoc r = p.frame(Eigen::Vector2f(100.0f, 100.0f));
        r.p3d_error_floor = 100.0f;  // no hit of the window reaches the residual bound
        r.imu_last.gyro = Eigen::Vector3d(0.0, c.rate, 0.0);
        w::Frame f;
        f.image = image_with_dot(320 + c.offset, 240);
        r.frames.frames.push_back(f);
        const std::size_t before = p.map.p2ds.size();
        const auto [keypoints, connected] = match_r3d_stereo3(p.map, r, {0}, config, false);

        std::vector<std::size_t> observations;
        for (std::size_t i = before; i < p.map.p2ds.size(); ++i) {
            if (p.map.i2d_to_i3d[i] == 0) observations.push_back(i);
        }
        const std::string label = "rate " + std::to_string(c.rate) + " offset " + std::to_string(c.offset) +
                                  (c.weak ? " weak" : "");
        ASSERT_EQ(observations.size(), c.hit ? 1u : 0u) << label;
        EXPECT_EQ(p.map.p2ds.size(), before + 1 + (c.hit ? 1 : 0)) << label;
        if (!c.hit) continue;
        EXPECT_EQ(p.map.p2ds[observations[0]], Eigen::Vector2f(320.0f + float(c.offset), 240.0f)) << label;
        for (const auto& [k, i2d] : keypoints) EXPECT_NE(std::size_t(i2d), observations[0]) << label;
    }
}

// A patch hit links the point only when its residual is below the bound the descriptor matches
// pass, max(p3d_error_floor, INCREMENTAL_THRESHOLD = 8): at 7 rad/s the window reaches 3 pixels,
// where the dot is found 3 pixels (squared error 9) from the projection.
TEST(MatchR3dStereo3PatchSearch, HitsPassTheResidualBound) {
    Config config = builder_config();
    config.search_features_map = true;
    ASSERT_EQ(config.INCREMENTAL_THRESHOLD, 8.0);
    std::vector<std::uint8_t> pixels(std::size_t(kBuilderWidth) * kBuilderHeight, 0);
    struct Case {
        int offset;  // pixels right of the projection
        float floor;
        bool linked;
    };
    const Case cases[] = {{2, 0.0f, true}, {3, 0.0f, false}, {3, 9.0f, false}, {3, 9.5f, true}};
    for (const Case& c : cases) {
        std::fill(pixels.begin(), pixels.end(), std::uint8_t(0));
        pixels[std::size_t(240) * kBuilderWidth + std::size_t(320 + c.offset)] = 255;
        w::Frame f;
        f.image.create_by_copy(kBuilderHeight, kBuilderWidth, 0, pixels.data());
        OnePoint p;
        const auto& base = w::UFACD::base(config.loc_detection.camera_rotation.angle(0));
        for (auto& d : p.map.descriptors) d = w::DescriptorFACD(f.image, 320 + c.offset, 240, base);
        ResultLoc r = p.frame(Eigen::Vector2f(100.0f, 100.0f));
        r.p3d_error_floor = c.floor;
        r.imu_last.gyro = Eigen::Vector3d(0.0, 7.0, 0.0);
        r.frames.frames.push_back(f);
        const std::size_t before = p.map.p2ds.size(), views = p.map.i3d_to_i2d[0].size();
        match_r3d_stereo3(p.map, r, {0}, config, false);

        const std::string label = "offset " + std::to_string(c.offset) + " floor " + std::to_string(c.floor);
        ASSERT_EQ(p.map.p2ds.size(), before + (c.linked ? 2 : 1)) << label;
        EXPECT_EQ(p.map.i3d_to_i2d[0].size(), views + (c.linked ? 1 : 0)) << label;
        EXPECT_EQ(std::count(p.map.i2d_to_i3d.begin() + std::ptrdiff_t(before), p.map.i2d_to_i3d.end(), 0),
                  c.linked ? 1 : 0)
            << label;
        EXPECT_TRUE(p.map.check_link()) << label;
    }
}

// Track mode: the localisation's inliers become links at once (a stale id is skipped), tracks from
// the previous keyframe continue its points, new tracks near an added observation are not added,
// and every other new track ends as one unlinked observation.
TEST(MatchR3dStereo6, InliersAndTracks) {
    Fixture f(2, false, 3, 10);
    const w::PoseT pose = builder_pose(3, 0.25);
    const BuilderFrame frame = builder_frame(f.map.cameras, f.truth, f.ids, pose);
    ResultLoc r = frame.result;
    // Camera 0: inliers for the map points; a stale one at the end.
    std::size_t map_inliers = 0;
    for (std::size_t k = r.ranges[0].first; k < r.ranges[0].end; ++k)
        if (std::size_t(frame.feature_ids[k]) < f.map_points) {
            r.i3ds.push_back(std::uint32_t(frame.feature_ids[k]));
            r.i2ds.push_back(std::uint32_t(k));
            ++map_inliers;
        }
    r.i3ds.push_back(std::uint32_t(f.map.p3ds.size() + 5));
    r.i2ds.push_back(0);
    r.inlier_ranges = {w::Range(0, 0, 0, r.i3ds.size())};
    // New tracks of camera 1 started now at each feature, one duplicated 1 px away.
    const w::Range c1 = r.ranges[1];
    for (std::size_t k = c1.first; k < c1.end; ++k) {
        Tracks::Track t;
        t.pose = pose;
        t.first_pixel = t.last_pixel = r.p2ds[k];
        t.descriptor = r.descriptors[k];
        r.tracks.track_list.push_back(t);
    }
    Tracks::Track near = r.tracks.track_list.front();
    near.last_pixel += Eigen::Vector2f(1.0f, 0.0f);
    r.tracks.track_list.push_back(near);
    r.tracks.ranges = {w::Range(0, 0, 0, 0), w::Range(0, 1, 0, r.tracks.track_list.size())};

    const std::size_t p2d0 = f.map.p2ds.size(), p3d0 = f.map.p3ds.size();
    const auto [keypoints, connected] = match_r3d_stereo6(f.map, r, {2, 1}, builder_config(), false);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(connected);
    const w::Range& new0 = f.map.ranges[f.map.ranges.size() - 2];
    const w::Range& new1 = f.map.ranges.back();
    EXPECT_EQ(new0.end - new0.first, map_inliers) << "camera 0: the inliers only (no image, no patch search)";
    for (std::size_t i = new0.first; i < new0.end; ++i) EXPECT_GE(f.map.i2d_to_i3d[i], 0);
    // Camera 1: each new track at most once, none within 2 px of an earlier one (the near
    // duplicate among them), most of them kept.
    EXPECT_LE(new1.end - new1.first, c1.end - c1.first);
    EXPECT_GE(new1.end - new1.first, (c1.end - c1.first) * 9 / 10);
    for (std::size_t i = new1.first; i < new1.end; ++i) {
        EXPECT_NE(f.map.p2ds[i], near.last_pixel);
        for (std::size_t j = new1.first; j < i; ++j) EXPECT_GE((f.map.p2ds[i] - f.map.p2ds[j]).norm(), 2.0f);
    }
    std::size_t triangulated = 0;
    for (std::size_t i = new1.first; i < new1.end; ++i) {
        const int i3d = f.map.i2d_to_i3d[i];
        if (i3d >= int(p3d0)) ++triangulated;
    }
    EXPECT_GT(triangulated, 0u) << "new tracks matched against the keyframes' unlinked points";
    EXPECT_EQ(f.map.p2ds.size() - p2d0, (new0.end - new0.first) + (new1.end - new1.first));
    EXPECT_TRUE(f.map.check_link());
    EXPECT_TRUE(f.map.check_size());
}

}  // namespace
