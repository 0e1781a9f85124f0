/*
 * Tests LoopDetectorService, the interface a coordinator uses, together with the asynchronous
 * LoopDetectorManager behind it. Revisit builds a trajectory that returns to its start, an index
 * of the outward pass and the query frame; the detection tests submit these, wait for the result,
 * and check it against the map's own links and the known pose. The last two tests cover a
 * detection that accepts nothing and an index the service cannot use.
 */
#include "slam/loopclosure/loop_detector_service.h"

#include "tests/support/hang_guard.h"
#include "tests/support/map_builder.h"

#include "slam/coordinator/default_services.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/loopclosure/descriptors_index_manager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using fq::Localization;
using fq::descriptors::DescriptorsIndexManager;
using fq::descriptors::KeyframeDescriptors;
using fq::descriptors::LoopDetectionResult;

KeyframeDescriptors as_arrays(const w::Descriptors& descriptors) {
    KeyframeDescriptors arrays;
    for (const auto& d : descriptors) arrays.push_back(d.values);
    return arrays;
}

// A trajectory that goes out along x for 8 keyframes, comes back, and ends 5 cm from its start.
// The snapshot index holds the outward pass only; the last keyframe is the frame to place.
struct Revisit {
    Revisit() {
        wq::test::MapBuilderOptions options;
        options.keyframes = 8;
        options.points = 500;
        map = wq::test::build_map(options);
        // Appends keyframes 8 to 11. They start from the pose of keyframe 0 and get a new
        // position, so the last one sees the scene from almost the same place.
        for (const double x : {1.5, 1.0, 0.5, 0.05}) {
            w::PoseT pose = wq::test::builder_pose(0, options.step);
            pose.t = Eigen::Vector3d(x, 0.01, -0.02);
            pose.time = 10.0 + x;
            wq::test::add_builder_keyframe(map, pose);
        }
        last_pose = map.poses.back();
        Solution outward = map;
        // Cutting the ranges is enough to limit the index to keyframes 0 to 7: outward keeps all
        // 12 poses, yet the snapshot counts 8 keyframes. Without the cut the frame could be
        // matched with itself.
        outward.ranges.resize(8 * map.ncam());
        snapshot.reset(outward);
        const std::size_t last = map.poses.size() - 1;
        result_load(frame, map, last * map.ncam(), (last + 1) * map.ncam());
        config.nb_lm_iteration_compute_pose = 10;
        // Acceptance therefore needs more than 36 inliers.
        config.min_inlier_to_be_localized = 12;
    }

    Solution map;
    w::PoseT last_pose;
    DescriptorsIndexManager snapshot{false};
    ResultLoc frame;
    Config config;
};

// The library's own relocaliser, reached through the mapping seam as a coordinator reaches it.
TEST(LoopDetectorService, DetectsTheRevisitAgainstTheFirstPass) {
    Revisit scene;
    ASSERT_EQ(scene.snapshot.nb_keyframes(), 8);
    const MappingServices services = default_mapping_services();
    ASSERT_TRUE(services.make_loop_detector);
    const auto detector = services.make_loop_detector();
    detector->submit_loop_detection(scene.snapshot, as_arrays(scene.frame.descriptors), scene.frame, scene.map,
                                    scene.config);
    LoopDetectionResult r;
    bool popped = false;
    // A fetched but rejected detection also reports its candidates in detections, so the poll ends
    // either way and a rejection shows up in the check of popped, not as a timeout.
    ASSERT_TRUE(wq::test::eventually([&] {
        popped = detector->pop_result(r, false);
        return popped || r.detections > 0;
    }));
    EXPECT_TRUE(popped);
    EXPECT_EQ(r.detections, 5);
    // A keyframe of the outward pass next to the frame (the outward keyframes are 0.25 m apart).
    ASSERT_GE(r.detected_keyframe, 0);
    ASSERT_LT(r.detected_keyframe, 8);
    // The frame lies at x = 0.05 and the outward keyframes at about 0, 0.25, 0.5 and so on, so 0.3
    // m admits keyframes 0 and 1 only.
    EXPECT_LT((scene.map.poses[std::size_t(r.detected_keyframe)].t - scene.last_pose.t).norm(), 0.3);
    EXPECT_GT(r.inliers, 3 * scene.config.min_inlier_to_be_localized);
    EXPECT_EQ(r.matches.size(), r.inliers);
    EXPECT_EQ(r.map.poses.size(), scene.map.poses.size());
    EXPECT_EQ(r.local_base.keyframes, std::vector<std::uint32_t>{std::uint32_t(r.detected_keyframe)});
    EXPECT_GT(r.local_base.local_map.p2ds.size(), 0u);
    // Each match pairs a point of the frame with the map point it observes.
    std::size_t true_matches = 0;
    for (const auto& [feature, p3d] : r.matches) {
        ASSERT_LT(feature, scene.frame.i3ds.size());
        true_matches += scene.frame.i3ds[feature] == p3d;
    }
    EXPECT_EQ(true_matches, r.matches.size());
}

TEST(LoopDetectorService, ThePoseOfTheDetectionIsTheFramePose) {
    Revisit scene;
    fq::descriptors::LoopDetectorManager detector;
    ASSERT_TRUE(detector.submit_loop_detection(scene.snapshot, fq::descriptors::descriptor_values(scene.frame.descriptors),
                                               scene.frame, scene.map, scene.config));
    fq::descriptors::LoopDetectorManager::Result r;
    ASSERT_TRUE(wq::test::eventually([&] { return detector.pop_result(r) || r.inliers > 0; }));
    EXPECT_LT(r.keyframe, 8u);
    // 1 cm is well under the 5 cm to keyframe 0, so returning the pose of the matched keyframe
    // would fail. For the rotation, a matrix difference of 0.01 is an angle of about 0.007 rad.
    EXPECT_LT((r.localization.pose().t - scene.last_pose.t).norm(), 0.01);
    EXPECT_LT((r.localization.pose().R - scene.last_pose.R).norm(), 0.01);
}

TEST(LoopDetectorService, FetchesAFinishedDetectionWhateverItsCount) {
    Revisit scene;
    // Nothing accepted: the record is still filled.
    fq::descriptors::LoopDetectorService service([](Localization&, const Localization&, Config) { return 0; });
    LoopDetectionResult r;
    // Marker values: they must survive the pop with nothing submitted and be replaced by 0 and -1
    // once a detection is fetched.
    r.inliers = 9;
    r.detected_keyframe = 4;
    EXPECT_FALSE(service.pop_result(r, true));  // nothing submitted
    EXPECT_EQ(r.detected_keyframe, 4);
    service.submit_loop_detection(scene.snapshot, as_arrays(scene.frame.descriptors), scene.frame, scene.map,
                                  scene.config);
    // Waits on finished() instead of popping in a loop, so the single pop below meets a completed
    // detection; its false then means too few inliers, not still running.
    ASSERT_TRUE(wq::test::eventually([&] { return service.detector().finished(); }));
    EXPECT_FALSE(service.pop_result(r, true));
    EXPECT_EQ(r.inliers, 0u);
    EXPECT_EQ(r.detected_keyframe, -1);
    EXPECT_EQ(r.detections, 5);
    EXPECT_TRUE(r.matches.empty());
}

// Another implementation of the index interface cannot serve a detection.
TEST(LoopDetectorService, RefusesAForeignIndex) {
    struct Foreign : fq::descriptors::DescriptorsIndexManagerInterface {
        void init(const std::vector<KeyframeDescriptors>&) override {}
        void destroy() override {}
        void reset(const Solution&) override {}
        void submit_keyframe_descriptors(const KeyframeDescriptors&, const ResultLoc&) override {}
        std::vector<std::pair<std::uint32_t, double>> find_nearest_keyframes(const KeyframeDescriptors&,
                                                                             std::size_t) override {
            return {};
        }
    } foreign;
    Revisit scene;
    fq::descriptors::LoopDetectorService service;
    // The refusal is silent: no exception, just no detection to finish or to pop.
    service.submit_loop_detection(foreign, as_arrays(scene.frame.descriptors), scene.frame, scene.map, scene.config);
    EXPECT_FALSE(service.detector().finished());
    LoopDetectionResult r;
    EXPECT_FALSE(service.pop_result(r, false));
}

}  // namespace
