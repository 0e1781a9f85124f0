// The trackers under concurrent use: frames on one thread while others refine, replace poses and
// read the tracks (run under ThreadSanitizer in the threads pass).
#include "slam/features/features_tracking.h"

#include "slam/geometry/projection.h"
#include "tests/geometry/two_view_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>

namespace {

// Runs three threads against the same trackers. One projects a fixed cloud of points through a
// moving camera and feeds the visible ones to both trackers, another keeps refining the first
// tracker, and the main thread keeps reading both. The atomic flag set after the last frame ends
// the other two loops, and the results are checked only after both joins.
TEST(FeaturesTracking, FramesRefinementPoseUpdatesAndReadersRunConcurrently) {
    const UCM ucm = geotest::make_ucm(geotest::Types::PINHOLE, {640, 480, 500, 500, 320, 240});
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(-2, 2), y(-1.5, 1.5), z(4, 6);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<Eigen::Vector3d> points;
    w::Descriptors descriptors;
    // Point i and descriptor i share an index, which later also serves as the tag of that corner.
    for (int i = 0; i < 150; ++i) {
        points.emplace_back(x(rng), y(rng), z(rng));
        std::array<float, 16> v;
        for (float& e : v) e = n(rng);
        descriptors.emplace_back(v);
    }
    MultiCameras rig;
    rig.cameras.emplace_back(fq::Transform_<double>(), ucm);
    Config config;
    config.loc_matcher.min_score = 0.9f;
    config.loc_matcher.window_x = config.loc_matcher.window_y = 30;

    w::FeaturesTracking tracker(2.0);
    w::FTF ftf;
    std::atomic<bool> done{false};
    std::thread frames([&] {
        // Grows by one pose per frame, so update_poses receives the whole history each time, not
        // just the newest pose.
        w::Poses body;
        for (int f = 0; f < 40; ++f) {
            const double t = 1.0 + 0.05 * f;
            // Over the 40 frames x runs from 0 to 0.39 and the time from 1.0 to 2.95.
            body.emplace_back(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.01 * f, 0, 0)), t);
            const CameraPose pose(body.back(), &ucm);
            std::vector<std::pair<Eigen::Vector2f, int>> seen;
            for (std::size_t i = 0; i < points.size(); ++i) {
                Eigen::Vector2d px;
                if (project(pose, points[i], px)) seen.emplace_back(px.cast<float>(), int(i));
            }
            // Sorting the pairs keeps each index with its pixel while the corners are put in row
            // order.
            std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
            w::Points2f corners;
            w::Descriptors ds;
            w::Tags tags;
            // Entry k of the three lists must describe the same corner.
            for (const auto& [p, i] : seen) {
                corners.push_back(p);
                ds.push_back(descriptors[std::size_t(i)]);
                tags.push_back(i);
            }
            tracker.update_tracking(pose, t, corners, ds, tags, config, true);
            ftf.update_tracking(t, corners, ds, tags, config, true);
            tracker.update_poses(body, rig, 0);
        }
        done = true;
    });
    std::thread refine([&] {
        while (!done) {
            tracker.optimize_all();
            std::this_thread::yield();
        }
    });
    std::size_t displayed = 0;
    while (!done) {
        w::display_features_tracking(tracker, [&](const w::Points2f& c) { displayed += c.size(); });
        w::display_features_tracking(ftf, [&](const w::Points2f& c) { displayed += c.size(); });
        std::this_thread::yield();
    }
    frames.join();
    refine.join();
    int refined = 0;
    tracker.inspect([&](const auto& tracks) {
        for (const auto& t : tracks) refined += t.is_optimized();
    });
    // How often refinement ran depends on scheduling, hence a lower bound instead of an exact
    // count.
    EXPECT_GT(refined, 50);
    EXPECT_GT(tracker.pose_count(), 0u);
}

}  // namespace
