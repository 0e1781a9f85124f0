// Multiview depth keyframes through the reconstruction object, the tangent planes replaced by a
// counting fake: the keyframe decision, the covisibility kept apart from the map's graph, the
// hand-off to the instant and meshing stages, the point clouds, the gradients and refused inputs.
#include "multiview_fixture.h"

#include "slam/surface/image_conversions.h"
#include "slam/surface/multiview_keyframes.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using namespace multiview_test;
using namespace std::chrono_literals;

// The surface is given pointers to map and graph and a function from depth. Members are destroyed
// in reverse order, so being declared last makes it go first, while the things it uses still
// exist; keep that order.
struct Object {
    Solution map;
    PoseGraph graph;
    CountingDepth depth;
    std::unique_ptr<sr::SurfaceReconstruction> surface;

    explicit Object(const Outputs& o = {}, const RigSpec& rig = {}) {
        surface = std::make_unique<sr::SurfaceReconstruction>(sr::SurfaceReconstructionConfig(multiviewConfig(o, rig)),
                                                              &map, &graph);
        // The fake goes in before a test can queue anything, so no item reaches the real tangent
        // planes.
        Access::setDepth(*surface, depth.function());
    }
    bool idle() { return surface->waitUntilIdle(20s); }
    // Queues one item and waits for the worker, so the caller may read the object's state straight
    // afterwards. A failed ASSERT here leaves only run(); the calling test goes on, with the
    // failure recorded.
    void run(const sr::InputDataMultiview& item) {
        Access::queue(*surface, item);
        ASSERT_TRUE(idle());
    }
};

TEST(MultiviewKeyframes, RigBecomesUnwarpedPinholeCameras) {
    Object o;
    const auto& s = o.surface->settings();
    ASSERT_EQ(s.multiview.unwarpers.size(), 2u);
    const auto& cameras = Access::cameras(*o.surface);
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_NEAR(cameras[1].pose.t.x(), 0.1f, 1e-6f);
    // Compares the pointers: the camera and its unwarper share one model object.
    EXPECT_EQ(cameras[0].model, s.multiview.unwarpers[0].model());
    // The meshing projects into the unwarped image of camera 0: the depth model is its pinhole.
    ASSERT_TRUE(s.depthModel);
    EXPECT_EQ(s.depthModel->type(), fq::CameraModelTypeCodes::PINHOLE);
    const auto pinhole = s.multiview.unwarpers[0].model()->data();
    const auto depth = s.depthModel->data();
    // The pinhole's values are widened to double before the comparison, so the match has to be
    // exact, without a tolerance.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(depth[i], double(pinhole[i])) << i;
    EXPECT_EQ(o.map.tof_camera, s.depthModel);
}

// The decision rules on poses only: existing keyframes as seeded, one frame per row, with the
// queue idle or holding one more item while the row's frame is decided.
TEST(MultiviewKeyframes, DecisionTable) {
    // Seeds get the ids 0, 1, ... in the order they are listed, which the ids expected in the rows
    // depend on.
    struct Seed {
        Eigen::Vector3d t;
        double degrees;
    };
    enum class Outcome { Add, Replace, Drop };
    // The rows follow the rules written out in the next test, with limits of 0.3 m and 40 degrees.
    // In the Replace row both seeds lie within 0.09 m and 12 degrees; they score 1 / (4 + 4) =
    // 0.125 and 1 / (2 + 1) = 0.33, so id 1 is replaced. In the 0.35 m row the first seed is
    // beyond both limits and counts for neither minimum, which leaves 0.1 m and 10 degrees from
    // the second.
    struct Row {
        const char* name;
        std::vector<Seed> seeds;
        Eigen::Vector3d t;
        double degrees;
        bool busy;
        Outcome outcome;
        std::int32_t id;  // the id the frame gets
        const char* line;  // decision line text, or empty
    } rows[] = {
        {"empty map", {}, {0, 0, 0}, 0, false, Outcome::Add, 0, "keyframe distance: 1.79769e+308m angle: 180°"},
        {"0.2 m and 30 degrees, idle", {{{0, 0, 0}, 0}}, {0.2, 0, 0}, 30, false, Outcome::Add, 1,
         "keyframe distance: 0.2m angle: 30°"},
        {"0.2 m and 30 degrees, busy", {{{0, 0, 0}, 0}}, {0.2, 0, 0}, 30, true, Outcome::Drop, -1, ""},
        {"two within 0.05 m and 5 degrees", {{{0.04, 0, 0}, 4}, {{0.01, 0, 0}, 2}}, {0, 0, 0}, 0, false,
         Outcome::Replace, 1, "New keyframe decided (REPLACE)"},
        {"two close, busy", {{{0.04, 0, 0}, 4}, {{0.01, 0, 0}, 2}}, {0, 0, 0}, 0, true, Outcome::Drop, -1, ""},
        {"one within the 0.3x limits, 5 cm", {{{0.05, 0, 0}, 0}, {{0.2, 0, 0}, 0}}, {0, 0, 0}, 0, false, Outcome::Add,
         2, "keyframe distance: 0.05m angle: 0°"},
        {"one within the 0.3x limits, 1 cm", {{{0.01, 0, 0}, 0}, {{0.2, 0, 0}, 0}}, {0, 0, 0}, 0, false, Outcome::Drop,
         -1, ""},
        {"0.35 m/50 and 0.1 m/10, idle", {{{0.35, 0, 0}, 50}, {{0.1, 0, 0}, 10}}, {0, 0, 0}, 0, false, Outcome::Add, 2,
         "keyframe distance: 0.1m angle: 10°"},
        {"0.35 m/50 and 0.1 m/10, busy", {{{0.35, 0, 0}, 50}, {{0.1, 0, 0}, 10}}, {0, 0, 0}, 0, true, Outcome::Drop, -1,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so call counts and ids do not carry over.
        Object o;
        sr::KeyframeMap seeded;
        for (const Seed& s : row.seeds) {
            const auto id = std::int32_t(seeded.size());
            seeded[id] = poseOnly(id, pose(s.t, turn(s.degrees)));
        }
        const auto seededCount = std::int32_t(seeded.size());
        // The next id continues after the seeds, so an added frame gets the id seededCount.
        Access::seed(*o.surface, seeded, seededCount);

        // Busy: a far frame whose tangent planes wait until the row's frame and one more far
        // frame are queued, so that the row's frame finds one item behind it.
        std::mutex gate;
        std::condition_variable opened;
        // Idle rows start with the gate open and never replace the counting fake.
        bool open = !row.busy;
        if (row.busy) {
            auto counting = o.depth.function();
            Access::setDepth(*o.surface, [&, counting](const std::vector<sr::CameraInImu>& c, const sr::MultiviewPoints& p,
                                                       const ResultLoc& r, const PoseGraph& g, sr::MultiviewKeyframes k,
                                                       std::int32_t id, const sr::MultiviewPreProcessingConfig& s) {
                std::unique_lock<std::mutex> lock(gate);
                // The predicate is checked before sleeping, so it does not matter whether the
                // worker arrives before or after the gate is opened.
                opened.wait(lock, [&] { return open; });
                lock.unlock();
                return counting(c, p, r, g, std::move(k), id, s);
            });
            // 100 m is far beyond the distance limit, so this frame is added whatever waits behind
            // it, and its depth call then holds the worker at the gate.
            Access::queue(*o.surface, input(pose({100, 0, 0})));
        }
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        Access::queue(*o.surface, input(pose(row.t, turn(row.degrees))));
        if (row.busy) {
            // Must be queued before the gate opens; otherwise the worker could reach the row's
            // frame with nothing behind it and treat it as idle.
            Access::queue(*o.surface, input(pose({200, 0, 0})));
            {
                std::lock_guard<std::mutex> lock(gate);
                open = true;
            }
            opened.notify_all();
        }
        ASSERT_TRUE(o.idle());
        const std::string text = capture.text();

        // Both far frames become keyframes of their own and have to be taken out of the counts.
        // Add and Replace occur only in idle rows, so those cases expect exactly one depth call.
        const std::size_t farFrames = row.busy ? 2 : 0;
        const auto& keyframes = Access::keyframes(*o.surface);
        switch (row.outcome) {
            case Outcome::Add:
                EXPECT_EQ(o.depth.calls(), 1u);
                EXPECT_EQ(Access::nextId(*o.surface), seededCount + 1);
                EXPECT_EQ(keyframes.size(), row.seeds.size() + 1);
                EXPECT_NE(text.find("Surface::updateSlamMultiview: Keyframe " + std::to_string(row.id) + " instantiated ("),
                          std::string::npos)
                    << text;
                break;
            case Outcome::Replace:
                EXPECT_EQ(o.depth.calls(), 1u);
                // A replacement takes over the old id: neither the next id nor the number of
                // keyframes moves.
                EXPECT_EQ(Access::nextId(*o.surface), seededCount);
                EXPECT_EQ(keyframes.size(), row.seeds.size());
                // The entry has to be a new object. The seeded map still holds the old one, so its
                // address cannot have been reused.
                EXPECT_NE(keyframes.at(row.id), seeded.at(row.id));
                EXPECT_NE(text.find("Surface::updateSlamMultiview: Keyframe " + std::to_string(row.id) + " replaced (" +
                                    std::to_string(row.seeds.size()) + " total keyframes)"),
                          std::string::npos)
                    << text;
                break;
            case Outcome::Drop:
                EXPECT_EQ(o.depth.calls(), farFrames);
                EXPECT_EQ(keyframes.size(), row.seeds.size() + farFrames);
                for (const auto& [id, k] : keyframes) {
                    // 50 m separates the seeds from the far frames at 100 m and 200 m. Seeds carry
                    // no images, so a keyframe with images near the origin would be the row's
                    // frame, kept by mistake.
                    if (k->bodyPose.t.norm() < 50) {
                        EXPECT_TRUE(k->images.empty()) << "only seeds near the origin";
                    }
                }
                break;
        }
        if (row.outcome != Outcome::Drop) {
            EXPECT_EQ(keyframes.at(row.id)->id, row.id);
            EXPECT_EQ(keyframes.at(row.id)->bodyPose.t, row.t);
        }
        // An empty text means that no line is checked, not that the log has to be silent.
        if (*row.line) {
            EXPECT_NE(text.find(row.line), std::string::npos) << text;
        }
    }
}

// Against the rules written out: a frame at each of 200 random offsets from five random keyframes.
TEST(MultiviewKeyframes, DecisionAgreesWithTheRulesWrittenOut) {
    std::mt19937 rng(7);
    // The ranges reach past both limits, 0.4 m against 0.3 m and 60 degrees against 40, so
    // keyframes can fall on either side. The frame itself stays closer to the origin, within 0.1 m
    // per axis and 15 degrees.
    std::uniform_real_distribution<double> offset(-0.4, 0.4), angle(-60, 60);
    for (int trial = 0; trial < 200; ++trial) {
        sr::KeyframeMap keyframes;
        for (std::int32_t k = 0; k < 5; ++k)
            keyframes[k] = poseOnly(k, pose({offset(rng), offset(rng), offset(rng)}, turn(angle(rng))));
        const Eigen::Matrix3d R = turn(angle(rng) / 4);
        const Eigen::Vector3d p(offset(rng) / 4, offset(rng) / 4, 0);
        // The same poses are decided twice, so only the state of the queue differs between the two
        // results.
        for (const bool idle : {true, false}) {
            const sr::MultiviewDecision d =
                sr::decideMultiviewKeyframe(keyframes, R, p, 0.3, 40.0, [idle] { return idle; });
            // These starting values stand when no keyframe qualifies: e counts only keyframes
            // facing within 40 degrees, a only those nearer than 0.3 m. The two minima can
            // therefore come from different keyframes.
            double e = 1e300, a = M_PI, bestScore = 0;
            int n = 0, b = -1;
            for (const auto& [id, k] : keyframes) {
                const double t = (p - k->bodyPose.t).norm();
                // The angle lies between the two viewing axes, the third columns, so a roll about
                // the axis does not count. The clamp matters because rounding can push the dot
                // product just past 1, where acos gives NaN.
                const double u = std::acos(std::clamp(R.col(2).dot(k->bodyPose.R.col(2)), -1.0, 1.0));
                if (u < 40 * M_PI / 180 && t < e) e = t;
                if (t < 0.3) a = std::min(a, u);
                // Both limits times 0.3: 40 degrees becomes 12 and 0.3 m becomes 0.09 m.
                if (u < 12 * M_PI / 180 && t < 0.09) {
                    ++n;
                    // One degree weighs as much as one centimetre. At 2 degrees and 0.01 m the
                    // score is 1 / (2 + 1), and the highest score marks the closest keyframe.
                    const double score = 1 / (u * 180 / M_PI + 100 * t);
                    if (score > bestScore) bestScore = score, b = id;
                }
            }
            sr::MultiviewDecision::Kind expected;
            // The order of the branches is the rule. A frame beyond a limit is added even when the
            // queue is busy; any other frame is dropped when busy. Idle, two close keyframes lead
            // to Replace before the small-motion test is reached: at e = 0.05 m, n = 2 replaces
            // and n = 1 adds.
            if (e >= 0.3 || a >= 40 * M_PI / 180) expected = sr::MultiviewDecision::Kind::Add;
            else if (!idle) expected = sr::MultiviewDecision::Kind::Drop;
            else if (b >= 0 && n >= 2) expected = sr::MultiviewDecision::Kind::Replace;
            else if (e >= 0.03 || a >= 4 * M_PI / 180) expected = sr::MultiviewDecision::Kind::Add;
            else expected = sr::MultiviewDecision::Kind::Drop;
            ASSERT_EQ(int(d.kind), int(expected)) << trial;
            if (expected == sr::MultiviewDecision::Kind::Replace) {
                ASSERT_EQ(d.replaced, b) << trial;
            }
            // With no keyframe facing the same way, e is only this test's placeholder and has no
            // counterpart to compare.
            if (e < 1e300) {
                ASSERT_NEAR(d.nearestDistance, e, 1e-12) << trial;
            }
            // Looser than the distance because acos is steep near 1: an error of 1e-16 in the
            // cosine becomes about 1e-8 in the angle.
            ASSERT_NEAR(d.smallestAngle, a, 1e-6) << trial;
        }
    }
}

// 50 keyframes 0.5 m apart, keyframe k observing the ids 10k .. 10k + 29: the map's graph stays
// as it was to the bit, and the private graph links every pair by exactly the ids they share.
TEST(MultiviewKeyframes, CovisibilityStaysInTheObjectsOwnGraph) {
    Object o;
    // The map's graph gets a few links by hand, so that any write to it would show against the
    // copy.
    o.graph.graph.resize(3);
    o.graph.graph[0][0] = {1, 2, 3};
    o.graph.graph[0][2] = {2};
    o.graph.graph[2][0] = {2};
    o.graph.p3ds_poses = {{0}, {0, 2}};
    o.graph.poses_p3ds = {{1, 2, 3}, {}, {2}};
    const PoseGraph before = o.graph;
    // Neighbours share 20 ids, keyframes two apart share 10, and from three apart on they share
    // none.
    auto idsOf = [](int k) {
        std::vector<std::uint32_t> ids;
        for (std::uint32_t q = 0; q < 30; ++q) ids.push_back(std::uint32_t(10 * k) + q);
        return ids;
    };
    for (int k = 0; k < 50; ++k) Access::queue(*o.surface, input(pose({0.5 * k, 0, 0}), idsOf(k)));
    // A frame that finds items behind it only drops for small motions; each of these is far.
    ASSERT_TRUE(o.idle());
    // Steps of 0.5 m exceed the distance limit, so all 50 frames are kept although they queue up
    // behind each other.
    ASSERT_EQ(o.depth.calls(), 50u);
    EXPECT_EQ(o.graph.graph, before.graph);
    EXPECT_EQ(o.graph.p3ds_poses, before.p3ds_poses);
    EXPECT_EQ(o.graph.poses_p3ds, before.poses_p3ds);

    const PoseGraph& g = Access::graph(*o.surface);
    ASSERT_EQ(g.graph.size(), 50u);
    for (int a = 0; a < 50; ++a) {
        const auto ia = idsOf(a);
        // The diagonal entry holds all of the keyframe's own ids.
        EXPECT_EQ(g.graph[std::size_t(a)].at(a), PoseGraph::PointSet(ia.begin(), ia.end())) << a;
        EXPECT_EQ(Access::keyframes(*o.surface).at(a)->pointIds, ia) << "in range order";
        for (int b = 0; b < 50; ++b) {
            if (a == b) continue;
            PoseGraph::PointSet shared;
            // For 3 and 5 this runs from 50 to 59, the ten shared ids. For 3 and 6 it would start
            // at 60 and end before 60, so the set stays empty.
            for (int q = 10 * std::max(a, b); q < 10 * std::min(a, b) + 30; ++q) shared.insert(q);
            const auto it = g.graph[std::size_t(a)].find(b);
            if (shared.empty()) {
                // Pairs that share nothing must have no entry at all, not an empty set.
                EXPECT_EQ(it, g.graph[std::size_t(a)].end()) << a << " " << b;
            } else {
                ASSERT_NE(it, g.graph[std::size_t(a)].end()) << a << " " << b;
                EXPECT_EQ(it->second, shared) << a << " " << b;
            }
        }
    }
    // The tangent planes saw every keyframe made so far.
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(o.depth.keyframeCounts[i], i + 1);
}

// Either instant output feeds the instant stage, and either reconstruction or planes feeds the
// meshing stage. Point clouds come with the meshing side only.
TEST(MultiviewKeyframes, HandOffFollowsTheOutputs) {
    struct Row {
        const char* name;
        Outputs outputs;
        bool instant, meshing;
    } rows[] = {
        {"instant only", {false, false, true, false}, true, false},
        {"instant planes only", {false, false, false, true}, true, false},
        {"reconstruction", {true, false, false, false}, false, true},
        {"planes and instant", {false, true, true, false}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Object o(row.outputs);
        std::mutex mutex;
        std::vector<sr::InstantData> instant;
        std::vector<sr::MeshingData> meshing;
        // The interceptors copy each item under the mutex, because they may be called from the
        // object's worker threads while the test's thread owns the vectors.
        Access::interceptInstant(*o.surface, [&](sr::InstantData& d) {
            std::lock_guard<std::mutex> lock(mutex);
            instant.push_back(d);
        });
        Access::interceptMeshing(*o.surface, [&](sr::MeshingData& d) {
            std::lock_guard<std::mutex> lock(mutex);
            meshing.push_back(d);
        });
        int deliveries = 0;
        std::size_t seenByGetter = 0;
        std::shared_ptr<const fq::PointClouds> delivered;
        o.surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds> changes) {
            ++deliveries;
            // Reading the getter inside the callback checks the order: the full set has to be
            // published before the receiver is told, and a lock that the getter needs must not be
            // held during the call.
            seenByGetter = o.surface->getPointCloud()->clouds.size();
            delivered = std::move(changes);
        });
        const auto firstSet = o.surface->getPointCloud();
        // The frames are 1 m apart, beyond the distance limit, so each becomes a keyframe, with
        // the ids 0, 1 and 2.
        o.run(input(pose({0, 0, 0})));
        o.run(input(pose({1, 0, 0})));
        o.run(input(pose({2, 0, 0})));
        std::lock_guard<std::mutex> lock(mutex);
        const auto& keyframes = Access::keyframes(*o.surface);
        ASSERT_EQ(keyframes.size(), 3u);
        EXPECT_EQ(instant.size(), row.instant ? 3u : 0u);
        if (row.instant) {
            EXPECT_EQ(instant.back().keyframe, keyframes.at(2));
            EXPECT_EQ(instant.back().depthPose.t, keyframes.at(2)->depthPose.t);
        }
        if (!row.meshing) {
            EXPECT_TRUE(meshing.empty());
            EXPECT_EQ(deliveries, 0);
            EXPECT_TRUE(o.surface->getPointCloud()->clouds.empty());
            continue;
        }
        ASSERT_EQ(meshing.size(), 3u);
        const sr::MeshingData& last = meshing.back();
        EXPECT_EQ(last.newKeyframe, keyframes.at(2));
        EXPECT_EQ(last.currentFrame, keyframes.at(2));
        // Only the new keyframe is listed as updated; the two older ones did not move.
        EXPECT_EQ(last.updatedIds, (std::map<std::int32_t, std::int32_t>{{2, 0}}));
        EXPECT_EQ(last.snapshot.id, 2);
        EXPECT_EQ(last.keyframes.size(), 3u);
        ASSERT_EQ(last.safeKeyframes.size(), 3u);
        for (const auto& [id, snapshot] : last.safeKeyframes) EXPECT_EQ(snapshot.depthPose.t, keyframes.at(id)->depthPose.t);
        // Each item carries the keyframes as they were when it was handed over: one snapshot in
        // the first item, three in the last.
        EXPECT_EQ(meshing.front().safeKeyframes.size(), 1u);

        // Clouds: one per keyframe, the receiver's getter already holding the new one; the change
        // set holds only the new keyframe (no pose moved).
        EXPECT_EQ(deliveries, 3);
        // The getter returns the whole set of three, while the change set beside it holds one.
        EXPECT_EQ(seenByGetter, 3u);
        ASSERT_TRUE(delivered);
        ASSERT_EQ(delivered->clouds.size(), 1u);
        const fq::PointCloud& cloud = delivered->clouds.at(2);
        const sr::TangentPlanes& tp = keyframes.at(2)->planes;
        ASSERT_EQ(cloud.count, tp.planes.size());
        // Six numbers per point, position then normal: plane 5 starts at index 30, so its z is at
        // 32 and its normal's z at 35.
        EXPECT_EQ(cloud.points[6 * 5 + 2], tp.planes[5].point.z());
        EXPECT_EQ(cloud.points[6 * 5 + 5], tp.planes[5].normal.z());
        EXPECT_EQ(cloud.pose.translation[0], 2.0);
        EXPECT_TRUE(firstSet->clouds.empty()) << "a handed-out set never changes";
    }
}

// A keyframe's pose changed in its last bit (as the map's optimisation would) is published again.
TEST(MultiviewKeyframes, CloudsRepublishMovedPoses) {
    Object o;
    std::vector<std::shared_ptr<const fq::PointClouds>> deliveries;
    o.surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds> c) { deliveries.push_back(std::move(c)); });
    o.run(input(pose({0, 0, 0})));
    o.run(input(pose({1, 0, 0})));
    {
        // Writes straight into the stored keyframe. This is possible here only because run() has
        // returned and the worker is idle.
        double& r = const_cast<sr::Keyframe&>(*Access::keyframes(*o.surface).at(0)).depthPose.R(0, 0);
        // The smallest step a double can take, so the comparison that detects moved poses has to
        // be exact; one with a tolerance would miss it.
        r = std::nextafter(r, 2.0);
    }
    o.run(input(pose({2, 0, 0})));
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[1]->clouds.size(), 1u);
    // Keyframe 2 is new and keyframe 0 moved; keyframe 1 did neither and is left out.
    ASSERT_EQ(deliveries[2]->clouds.size(), 2u);
    EXPECT_EQ(deliveries[2]->clouds.count(0), 1u);
    EXPECT_EQ(deliveries[2]->clouds.at(0).pose.rotation[0], Access::keyframes(*o.surface).at(0)->depthPose.R(0, 0));
    EXPECT_EQ(o.surface->getPointCloud()->clouds.size(), 3u);
}

// The two fisheye sizes take the gradient that runs across row ends; any other size the per-row one.
TEST(MultiviewKeyframes, GradientFormFollowsTheImageSize) {
    struct Row {
        int width, height;
        bool acrossRows;
    } rows[] = {{640, 400, true}, {1280, 800, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.width);
        RigSpec rig;
        rig.width = row.width;
        rig.height = row.height;
        // The focal length grows with the width, 260 at 640 and 520 at 1280, so both sizes see the
        // same field of view.
        rig.focal = 260.0 * row.width / 640.0;
        Object o({}, rig);
        o.run(input(pose({0, 0, 0}), {}, rig));
        const auto& k = *Access::keyframes(*o.surface).at(0);
        ASSERT_EQ(k.images.size(), 2u);
        ASSERT_EQ(k.gradients.size(), 2u);
        for (std::size_t j = 0; j < 2; ++j) {
            const auto& img = k.images[j];
            ASSERT_EQ(img.width, row.width);
            const std::size_t n = std::size_t(img.width) * std::size_t(img.height);
            // Pixels that a form does not compute stay zero: the first and last of the whole image
            // for across, the first and last column for perRow.
            std::vector<std::int16_t> across(n, 0), perRow(n, 0);
            // At width 640, i = 639 ends the first row and takes pixel 640 from the second row
            // minus pixel 638. The per-row form leaves that pixel at zero.
            for (std::size_t i = 1; i + 1 < n; ++i) across[i] = std::int16_t(int(img.data[i + 1]) - int(img.data[i - 1]));
            for (int y = 0; y < img.height; ++y)
                for (int x = 1; x + 1 < img.width; ++x) {
                    const std::size_t i = std::size_t(y) * std::size_t(img.width) + std::size_t(x);
                    perRow[i] = std::int16_t(int(img.data[i + 1]) - int(img.data[i - 1]));
                }
            // If both forms gave the same result, the comparison below would pass whichever one
            // the code used.
            ASSERT_NE(across, perRow) << "the unwarped image must tell the two forms apart";
            const std::vector<std::int16_t> got(k.gradients[j].data.get(), k.gradients[j].data.get() + n);
            EXPECT_EQ(got, row.acrossRows ? across : perRow);
        }
    }
}

TEST(MultiviewKeyframes, BadInputIsRefusedWithOneWarning) {
    struct Row {
        const char* name;
        // Each row spoils one thing in an item that is otherwise valid, so the warning can only
        // come from that change.
        std::function<void(sr::InputDataMultiview&)> spoil;
        const char* detail;
    } rows[] = {
        {"range past the id list",
         [](sr::InputDataMultiview& in) { in.result.inlier_ranges[0] = w::Range(0, 0, 2, 12); },
         "range [2, 12) outside 10 point ids"},
        {"range ending before its start",
         [](sr::InputDataMultiview& in) { in.result.inlier_ranges[0] = w::Range(0, 0, 5, 3); },
         "range [5, 3) outside 10 point ids"},
        {"three frames for two unwarpers",
         [](sr::InputDataMultiview& in) { in.result.frames.frames.push_back(frameOf(640, 400)); },
         "3 frames for 2 unwarpers"},
        {"a frame of another size",
         [](sr::InputDataMultiview& in) { in.result.frames.frames[1] = frameOf(640, 480); },
         "frame 1 is 640 x 480, its unwarper 640 x 400"},
        {"a frame without pixels",
         [](sr::InputDataMultiview& in) { in.result.frames.frames[0].image.data.reset(); },
         "frame 0 has no one-byte pixels"},
        {"a frame of two-byte pixels",
         [](sr::InputDataMultiview& in) { in.result.frames.frames[0].image.type = 2; },
         "frame 0 has no one-byte pixels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Object o;
        // Ten ids, so the range [2, 12) runs two past the end of the list.
        std::vector<std::uint32_t> ids(10);
        for (std::uint32_t i = 0; i < 10; ++i) ids[i] = i;
        sr::InputDataMultiview in = input(pose({0, 0, 0}), ids);
        row.spoil(in);
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        o.run(in);
        const std::string text = capture.text();
        const std::string line = std::string("Surface: bad multiview input (") + row.detail + ")";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // The search resumes one character into the expected line, so it finds any further message
        // that mentions Surface.
        EXPECT_EQ(text.find("Surface", text.find(line) + 1), std::string::npos) << "one line: " << text;
        EXPECT_TRUE(Access::keyframes(*o.surface).empty());
        // The refusal has to come before any state changes: no id is used up, no depth is
        // computed, and the private graph stays empty.
        EXPECT_EQ(Access::nextId(*o.surface), 0);
        EXPECT_EQ(o.depth.calls(), 0u);
        EXPECT_TRUE(Access::graph(*o.surface).graph.empty());
    }
}

// A failure inside the tangent planes: one WARNING; the keyframe stays with its images and no
// planes, and neither meshing nor a cloud follows. The next keyframe is made as usual.
TEST(MultiviewKeyframes, TangentPlaneFailureKeepsTheKeyframeWithoutPlanes) {
    // Both stages are switched on, so that staying silent after the failure means something for
    // each of them.
    Object o({true, false, true, false});
    int meshing = 0, instant = 0, clouds = 0;
    Access::interceptMeshing(*o.surface, [&](sr::MeshingData&) { ++meshing; });
    Access::interceptInstant(*o.surface, [&](sr::InstantData&) { ++instant; });
    o.surface->onPointCloud([&](std::shared_ptr<const fq::PointClouds>) { ++clouds; });
    auto counting = o.depth.function();
    bool fail = true;
    Access::setDepth(*o.surface, [&, counting](const std::vector<sr::CameraInImu>& c, const sr::MultiviewPoints& p,
                                               const ResultLoc& r, const PoseGraph& g, sr::MultiviewKeyframes k,
                                               std::int32_t id, const sr::MultiviewPreProcessingConfig& s) {
        // Thrown inside the worker's depth step; the text of the exception has to turn up at the
        // end of the warning.
        if (fail) throw std::out_of_range("map::at");
        return counting(c, p, r, g, std::move(k), id, s);
    });
    wq::test::SlamConsoleCapture capture(fq::log::WARNING);
    o.run(input(pose({0, 0, 0})));
    const std::string text = capture.text();
    EXPECT_NE(text.find("Surface: multiview depth of keyframe 0 failed: map::at"), std::string::npos) << text;
    // The failure is reported with the keyframe's number and must not surface a second time as a
    // failed item.
    EXPECT_EQ(text.find("item failed"), std::string::npos) << text;
    const auto& k0 = *Access::keyframes(*o.surface).at(0);
    // Images and gradients are made before the tangent planes, so they survive the failure.
    EXPECT_EQ(k0.images.size(), 2u);
    EXPECT_EQ(k0.gradients.size(), 2u);
    EXPECT_TRUE(k0.planes.planes.empty());
    EXPECT_EQ(meshing + instant + clouds, 0);
    // Changed while the worker is idle, so the flag needs no lock.
    fail = false;
    // 1 m from keyframe 0, which still counts in the decision, so this frame is added as the
    // second one.
    o.run(input(pose({1, 0, 0})));
    EXPECT_EQ(Access::keyframes(*o.surface).size(), 2u);
    EXPECT_EQ(meshing, 1);
    EXPECT_EQ(instant, 1);
    EXPECT_EQ(clouds, 1);
}

// Through pushFisheyes on the object's clock: 0.1 s apart one item is queued, 0.2 s apart two.
TEST(MultiviewKeyframes, PushesThrottledOnTheObjectsClock) {
    // The two steps lie on either side of the shortest interval allowed between pushes, so the
    // number of keyframes shows whether the second push was accepted.
    struct Row {
        double step;
        std::size_t keyframes;
    } rows[] = {{0.1, 1}, {0.2, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        Object o;
        double now = 100.0;
        // The clock reads a local variable, so time moves only when the test changes it and no
        // real waiting is involved.
        Access::setClock(*o.surface, [&] { return now; });
        // The poses are 1 m apart, so the keyframe decision would keep both; only the throttle can
        // stop the second.
        const sr::InputDataMultiview a = input(pose({0, 0, 0}), {1, 2, 3}), b = input(pose({1, 0, 0}), {1, 2, 3});
        const Solution::P3ds points(3, Eigen::Vector3d(0, 0, 2));
        o.surface->pushFisheyes(points, a.result);
        // Waiting here empties the queue, so the second push is not affected by a backlog.
        ASSERT_TRUE(o.idle());
        now += row.step;
        o.surface->pushFisheyes(points, b.result);
        ASSERT_TRUE(o.idle());
        EXPECT_EQ(Access::keyframes(*o.surface).size(), row.keyframes);
    }
}

}  // namespace
