// Feature tracks: a pinhole camera moving past 300 random points, each with a fixed random
// descriptor (tracks follow every visible point, triangulation starts past 0.04 or 0.2 rad,
// points against the truth and OpenCV's triangulation), the life, window and pruning rules, the
// refinement threshold, and the refusals.
#include "slam/features/features_tracking.h"

#include "slam/geometry/point_refinement.h"
#include "slam/geometry/projection.h"
#include "tests/geometry/two_view_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>

namespace {

using w::Descriptors;
using w::Points2f;
using w::Tags;

const std::vector<double> kPinhole{640, 480, 500, 500, 320, 240};

w::DescriptorFACD random_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::array<float, 16> v;
    for (float& x : v) x = n(rng);
    return w::DescriptorFACD(v);
}

Config tracking_config(int window = 30) {
    Config config;
    config.loc_matcher.min_score = 0.9f;
    config.loc_matcher.window_x = config.loc_matcher.window_y = window;
    return config;
}

// One frame's input lists, sorted by y.
struct FrameInput {
    Points2f corners;
    Descriptors descriptors;
    Tags tags;

    void add(const Eigen::Vector2f& p, const w::DescriptorFACD& d, int tag) {
        corners.push_back(p);
        descriptors.push_back(d);
        tags.push_back(tag);
    }
    FrameInput sorted() const {
        std::vector<std::size_t> order(corners.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return corners[a].y() < corners[b].y(); });
        FrameInput out;
        for (std::size_t i : order) out.add(corners[i], descriptors[i], tags[i]);
        return out;
    }
};

struct World {
    UCM ucm = geotest::make_ucm(geotest::Types::PINHOLE, kPinhole);
    std::vector<Eigen::Vector3d> points;
    Descriptors descriptors;

    explicit World(unsigned seed, int n = 300) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> x(-3, 3), y(-2, 2), z(4, 8);
        for (int i = 0; i < n; ++i) {
            points.emplace_back(x(rng), y(rng), z(rng));
            descriptors.push_back(random_descriptor(rng));
        }
    }
    CameraPose pose(const Eigen::Matrix3d& R, const Eigen::Vector3d& t) const {
        return CameraPose(fq::Transform_<double>(R, t), &ucm);
    }
    // The visible points' pixels (10 pixels inside the image), their descriptors and ids.
    FrameInput observe(const CameraPose& pose) const {
        FrameInput in;
        for (std::size_t i = 0; i < points.size(); ++i) {
            Eigen::Vector2d px;
            if (!project(pose, points[i], px)) continue;
            if (px.x() < 10 || px.y() < 10 || px.x() > 630 || px.y() > 470) continue;
            in.add(px.cast<float>(), descriptors[i], int(i));
        }
        return in.sorted();
    }
};

Eigen::Matrix3d yaw(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).toRotationMatrix(); }

// cv::triangulatePoints of two pixels seen by camera-to-world poses of the pinhole camera.
Eigen::Vector3d cv_triangulate(const CameraPose& a, const Eigen::Vector2f& pa, const CameraPose& b,
                               const Eigen::Vector2f& pb) {
    const auto projection = [](const CameraPose& p) {
        cv::Matx33d K(kPinhole[2], 0, kPinhole[4], 0, kPinhole[3], kPinhole[5], 0, 0, 1);
        const Eigen::Matrix3d Rt = p.R.transpose();
        const Eigen::Vector3d t = -Rt * p.t;
        cv::Matx34d Rtt;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) Rtt(r, c) = Rt(r, c);
            Rtt(r, 3) = t(r);
        }
        return cv::Mat(K * Rtt);
    };
    cv::Mat x1 = (cv::Mat_<double>(2, 1) << pa.x(), pa.y()), x2 = (cv::Mat_<double>(2, 1) << pb.x(), pb.y());
    cv::Mat X;
    cv::triangulatePoints(projection(a), projection(b), x1, x2, X);
    return Eigen::Vector3d(X.at<double>(0), X.at<double>(1), X.at<double>(2)) / X.at<double>(3);
}

TEST(FeaturesTracking, FollowsVisiblePointsAndTriangulatesPastTheMotionThresholds) {
    struct Case {
        double step;        // translation along x per frame
        double yaw_step;    // rotation about the vertical axis per frame, rad
        int first_triangulation;  // frame of the first triangulation
    };
    // 0.05 > 0.04 at frame 5; 0.035 moved but 0.225 rad turned at frame 5; 0.042 at frame 6.
    const Case cases[] = {{0.01, 0.0, 5}, {0.007, 0.045, 5}, {0.007, 0.0, 6}};
    const World world(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << " yaw " << c.yaw_step);
        w::FeaturesTracking tracker(2.0);
        const Config config = tracking_config();
        std::map<double, CameraPose> poses;
        for (int f = 0; f <= 10; ++f) {
            const double t = 1.0 + 0.05 * f;
            const CameraPose pose = world.pose(yaw(c.yaw_step * f), Eigen::Vector3d(c.step * f, 0, 0));
            poses[t] = pose;
            const FrameInput in = world.observe(pose);
            tracker.update_tracking(pose, t, in.corners, in.descriptors, in.tags, config, true);

            tracker.inspect([&](const std::vector<w::FeaturesTracking::Track>& tracks) {
                // Every visible point is the newest observation of exactly one track, which has
                // carried its id from the start.
                std::map<int, int> seen_now;
                for (const auto& track : tracks) {
                    ASSERT_EQ(track.tags.size(), track.corners.size());
                    ASSERT_EQ(track.times.size(), track.corners.size());
                    for (const int tag : track.tags) EXPECT_EQ(tag, track.tags.front());
                    if (track.timestamp() == t) ++seen_now[track.tags.front()];
                }
                EXPECT_EQ(seen_now.size(), in.tags.size());
                for (const int id : in.tags) EXPECT_EQ(seen_now[id], 1) << id;
                if (f > 0) {
                    // Points seen in the previous frame too continue a track.
                    int continued = 0;
                    for (const auto& track : tracks) continued += track.timestamp() == t && track.times.size() > 1;
                    EXPECT_GT(continued, int(in.tags.size()) * 8 / 10);
                }

                int triangulated = 0;
                for (const auto& track : tracks) {
                    if (!track.triangulated) continue;
                    ++triangulated;
                    const Eigen::Vector3d truth = world.points[std::size_t(track.tags.front())];
                    EXPECT_LT((track.point - truth).norm(), 0.01);
                    if (track.corners.size() == 2 && track.times.back() == t) {
                        // Just triangulated: against OpenCV on the same two observations.
                        const Eigen::Vector3d ref = cv_triangulate(poses.at(track.times[0]), track.corners[0],
                                                                   poses.at(track.times[1]), track.corners[1]);
                        EXPECT_LT((track.point - ref).norm(), 0.01);
                    }
                }
                if (f < c.first_triangulation) {
                    EXPECT_EQ(triangulated, 0) << "frame " << f;
                } else if (f == c.first_triangulation) {
                    EXPECT_GT(triangulated, 20) << "frame " << f;
                }
                if (f >= c.first_triangulation + 2) {
                    // Refined tracks hold their first, second and newest observation.
                    int refined = 0;
                    for (const auto& track : tracks)
                        if (track.is_optimized()) {
                            ++refined;
                            EXPECT_EQ(track.corners.size(), 3u);
                        }
                    EXPECT_GT(refined, 20) << "frame " << f;
                }
            });
        }
    }
}

// Frames of one camera at rest (pose identical, so the image motion is 0 and tracks without a
// point are searched within 2 pixels).
struct RestingCamera {
    World world{3, 0};
    CameraPose pose = world.pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    Config config = tracking_config(1000);
    double t = 1.0;

    template <typename Tracker>
    void frame(Tracker& tracker, const FrameInput& in, bool add_new = true) {
        t += 0.1;
        if constexpr (std::is_same_v<Tracker, w::FTF>)
            tracker.update_tracking(t, in.corners, in.descriptors, in.tags, config, add_new);
        else
            tracker.update_tracking(pose, t, in.corners, in.descriptors, in.tags, config, add_new);
    }
};

template <typename Tracker>
std::vector<int> lives(const Tracker& tracker) {
    std::vector<int> out;
    tracker.inspect([&](const auto& tracks) {
        for (const auto& track : tracks) out.push_back(track.life);
    });
    return out;
}

TEST(FeaturesTracking, WindowsLivesAndPruning) {
    std::mt19937 rng(4);
    const w::DescriptorFACD d = random_descriptor(rng);
    RestingCamera cam;

    // Without image motion the search window is 2 pixels: a 2-pixel move is followed, 3 is not.
    for (const auto& [shift, followed] : std::vector<std::pair<float, bool>>{{2.0f, true}, {3.0f, false}}) {
        w::FeaturesTracking tracker(2.0);
        FrameInput a, b;
        a.add({100, 100}, d, 1);
        b.add({100 + shift, 100}, d, 1);
        cam.frame(tracker, a);
        cam.frame(tracker, b);
        const std::vector<int> expected = followed ? std::vector<int>{2} : std::vector<int>{0, 1};
        EXPECT_EQ(lives(tracker), expected) << shift;
    }

    // Matched every frame, life climbs to 150 and stays (149 after each frame's decrement);
    // unmatched, a new track is dead after one frame and an FTF track after ten.
    w::FeaturesTracking tracker(2.0);
    w::FTF ftf;
    FrameInput one;
    one.add({50, 50}, d, 7);
    for (int f = 0; f < 200; ++f) {
        cam.frame(tracker, one);
        cam.frame(ftf, one);
        ASSERT_LE(lives(tracker).front(), 149);
    }
    EXPECT_EQ(lives(tracker), std::vector<int>{149});
    EXPECT_EQ(lives(ftf), std::vector<int>{149});

    w::FeaturesTracking fresh(2.0);
    w::FTF fresh_ftf;
    cam.frame(fresh, one);
    cam.frame(fresh_ftf, one);
    const FrameInput none;
    cam.frame(fresh, none);
    EXPECT_EQ(lives(fresh), std::vector<int>{0});
    for (int f = 0; f < 9; ++f) cam.frame(fresh_ftf, none);
    EXPECT_EQ(lives(fresh_ftf), std::vector<int>{1});
    cam.frame(fresh_ftf, none);
    EXPECT_EQ(lives(fresh_ftf), std::vector<int>{0});
    // A dead FTF track is still a candidate and revives; a dead FeaturesTracking track is not.
    cam.frame(fresh_ftf, one);
    EXPECT_EQ(lives(fresh_ftf), std::vector<int>{1});
    cam.frame(fresh, one);
    EXPECT_EQ(lives(fresh), (std::vector<int>{-1, 1}));

    // 501 tracks of which 100 die this frame: those 100 are removed before the new track is
    // added, the rest keep their order.
    w::FeaturesTracking many(2.0);
    FrameInput first, second;
    std::vector<w::DescriptorFACD> ds;
    for (int i = 0; i < 501; ++i) {
        ds.push_back(random_descriptor(rng));
        first.add({float(10 + (i % 25) * 20), float(10 + (i / 25) * 20)}, ds.back(), i);
    }
    for (int i = 0; i < 501; ++i)
        if (i % 5 != 0 || i >= 500) second.add(first.corners[std::size_t(i)], ds[std::size_t(i)], i);
    second.add({600, 470}, random_descriptor(rng), 1000);
    cam.frame(many, first);
    cam.frame(many, second.sorted());
    std::vector<int> tags;
    many.inspect([&](const auto& tracks) {
        for (const auto& track : tracks) tags.push_back(track.tags.front());
    });
    std::vector<int> expected;
    for (int i = 0; i < 501; ++i)
        if (i % 5 != 0 || i >= 500) expected.push_back(i);
    expected.push_back(1000);
    EXPECT_EQ(tags, expected);

    // 251 stored poses of which 200 are referenced by tracks: 51 are erased.
    w::FeaturesTracking timeline(2.0);
    for (int f = 0; f < 251; ++f) {
        FrameInput in;
        if (f < 200) in.add({float(10 + (f % 20) * 30), float(10 + (f / 20) * 40)}, random_descriptor(rng), f);
        cam.frame(timeline, in);
        if (f == 249) {
            EXPECT_EQ(timeline.pose_count(), 250u);
        }
    }
    EXPECT_EQ(timeline.pose_count(), 200u);
}

TEST(FeaturesTracking, RefinementAtTheErrorBoundFailsAndDropsTheNewObservation) {
    const World world(8, 1);
    const Eigen::Vector3d truth = world.points[0];
    w::TrackPoses poses;
    Points2f pixels;
    for (int k = 0; k < 3; ++k) {
        const CameraPose pose = world.pose(yaw(0.01 * k), Eigen::Vector3d(0.1 * k, 0.02 * k, 0));
        poses.emplace(double(k), PlainCameraPose(pose));
        Eigen::Vector2d px;
        ASSERT_TRUE(project(pose, truth, px));
        pixels.push_back((px + Eigen::Vector2d(0.7 * k, -0.4 * k)).cast<float>());  // a little noise
    }
    const w::DescriptorFACD d;
    // The error the refinement reaches from this start, computed the same way.
    const Eigen::Vector3d start = truth + Eigen::Vector3d(0.05, -0.03, 0.1);
    P3dObservations observations;
    for (int k = 0; k < 3; ++k) observations.emplace_back(poses.at(double(k)).to_camera_pose(), pixels[std::size_t(k)]);
    Eigen::Vector3d p = start;
    const double rms = optimise_p3ds(p, observations);
    ASSERT_GT(rms, 0.0);

    for (const auto& [bound, accepted] : std::vector<std::pair<double, bool>>{{rms, false}, {std::nextafter(rms, 1e9), true}}) {
        SCOPED_TRACE(bound);
        w::FeaturesTracking::Track track(pixels[0], d, 0, 0.0);
        track.corners.push_back(pixels[1]);
        track.descriptors.push_back(d);
        track.tags.push_back(1);
        track.times.push_back(1.0);
        track.triangulated = true;
        track.point = start;
        track.update_track(pixels[2], d, 2, 2.0, poses, bound);
        EXPECT_EQ(track.optimized, accepted);
        if (accepted) {
            EXPECT_EQ(track.corners.size(), 3u);
            EXPECT_EQ(track.tags, (Tags{0, 1, 2}));
            EXPECT_EQ(track.point, p);
        } else {
            EXPECT_EQ(track.corners.size(), 2u);
            EXPECT_EQ(track.times, (std::vector<double>{0.0, 1.0}));
            EXPECT_EQ(track.point, start);
        }
        EXPECT_EQ(track.life, 3);
    }
    // Refinement needs exactly three observations.
    w::FeaturesTracking::Track two(pixels[0], d, 0, 0.0);
    two.point = start;
    EXPECT_FALSE(two.optimize(poses, 1e9));
    EXPECT_EQ(two.point, start);
}

// The tracker's bound is a reprojection error in pixels for the triangulation as for the
// refinements: a second view off the epipolar line by d pixels leaves about d/2 pixels in each view.
TEST(FeaturesTracking, TriangulationBoundIsInPixels) {
    const World world(8, 1);
    const Eigen::Vector3d truth = world.points[0];
    w::TrackPoses poses;
    Points2f pixels;
    for (int k = 0; k < 2; ++k) {
        const CameraPose pose = world.pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1 * k, 0, 0));
        poses.emplace(double(k), PlainCameraPose(pose));
        Eigen::Vector2d px;
        ASSERT_TRUE(project(pose, truth, px));
        pixels.push_back(px.cast<float>());
    }
    const w::DescriptorFACD d;
    // Bound 2 px: 1.5 px (2.25 px²) in each view is inside it, 2.75 px is not.
    for (const auto& [off_line_px, accepted] : std::vector<std::pair<float, bool>>{{0.5f, true}, {3.0f, true}, {5.5f, false}}) {
        SCOPED_TRACE(off_line_px);
        w::FeaturesTracking::Track track(pixels[0], d, 0, 0.0);
        track.update_track(pixels[1] + Eigen::Vector2f(0, off_line_px), d, 1, 1.0, poses, 2.0);
        EXPECT_EQ(track.triangulated, accepted);
        if (accepted) {
            EXPECT_LT((track.point - truth).norm(), 0.05 * (1 + off_line_px));
        }
    }
}

TEST(FeaturesTracking, UpdatedPosesSteerTheSearchWindow) {
    // A corner moving by 12 pixels between two frames of an unchanged pose is lost (window 2);
    // once the first frame's stored pose is replaced by a turned one, the predicted image motion
    // opens the window and it is followed.
    std::mt19937 rng(6);
    const w::DescriptorFACD d = random_descriptor(rng);
    for (const bool update : {false, true}) {
        RestingCamera cam;
        MultiCameras rig;
        rig.cameras.emplace_back(fq::Transform_<double>(), cam.world.ucm);
        w::FeaturesTracking tracker(2.0);
        FrameInput a, b;
        a.add({300, 200}, d, 1);
        b.add({312, 200}, d, 1);
        cam.frame(tracker, a);
        if (update) {
            w::Poses body(2);
            body[0].time = -5.0;  // not stored: ignored
            body[1] = w::PoseT(fq::Transform_<double>(yaw(0.03), Eigen::Vector3d::Zero()), cam.t);
            tracker.update_poses(body, rig, 0);
            EXPECT_THROW(tracker.update_poses(body, rig, 1), std::out_of_range);
        }
        cam.frame(tracker, b);
        EXPECT_EQ(lives(tracker).size(), update ? 1u : 2u);
        EXPECT_EQ(tracker.pose_count(), 2u);
    }
}

TEST(FeaturesTracking, RefusesBadListsAndHandsOutCorners) {
    std::mt19937 rng(9);
    RestingCamera cam;
    w::FeaturesTracking tracker(2.0);
    w::FTF ftf;
    FrameInput good;
    good.add({10, 10}, random_descriptor(rng), 0);
    good.add({40, 20}, random_descriptor(rng), 1);
    cam.frame(tracker, good);
    cam.frame(ftf, good);

    FrameInput unsorted = good;
    std::swap(unsorted.corners[0], unsorted.corners[1]);
    FrameInput short_tags = good;
    short_tags.tags.pop_back();
    FrameInput short_descriptors = good;
    short_descriptors.descriptors.pop_back();
    for (const FrameInput* bad : {&unsorted, &short_tags, &short_descriptors}) {
        EXPECT_THROW(tracker.update_tracking(cam.pose, 9.0, bad->corners, bad->descriptors, bad->tags, cam.config, true),
                     std::invalid_argument);
        EXPECT_THROW(ftf.update_tracking(9.0, bad->corners, bad->descriptors, bad->tags, cam.config, true),
                     std::invalid_argument);
    }
    EXPECT_THROW(tracker.update_tracking(CameraPose(), 9.0, good.corners, good.descriptors, good.tags, cam.config, true),
                 std::invalid_argument);
    EXPECT_EQ(lives(tracker), (std::vector<int>{1, 1}));
    EXPECT_EQ(lives(ftf), (std::vector<int>{10, 10}));
    EXPECT_EQ(tracker.pose_count(), 1u);

    // Each track's corners, in order, from either kind.
    FrameInput moved = good;
    moved.corners[1] = {41, 21};
    cam.frame(tracker, moved);
    cam.frame(ftf, moved);
    for (const auto* list : {static_cast<const void*>(&tracker), static_cast<const void*>(&ftf)}) {
        std::vector<Points2f> seen;
        const auto collect = [&](const Points2f& c) { seen.push_back(c); };
        if (list == &tracker)
            w::display_features_tracking(tracker, collect);
        else
            w::display_features_tracking(ftf, collect);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], (Points2f{{10, 10}, {10, 10}}));
        EXPECT_EQ(seen[1], (Points2f{{40, 20}, {41, 21}}));
    }
}

}  // namespace
