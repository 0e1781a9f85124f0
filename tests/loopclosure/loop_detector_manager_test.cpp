/*
 * Tests loop detection at two levels: the static check_loop_detection, called directly, and the
 * submit, pop and reset cycle that runs a detection on its own thread. Scene supplies the map, the
 * index and the query, while scripted relocalisers replace the pose estimation, so the inlier
 * counts are known beforehand. The query descriptors select the five nearest keyframes, the
 * relocaliser is tried on them in that order, and the best count above the threshold fills the
 * Result. The threaded tests check the return value of pop_result apart from the fields it writes,
 * because a fetched result can still answer false.
 */
#include "slam/loopclosure/loop_detector_manager.h"

#include "tests/support/hang_guard.h"
#include "tests/support/map_builder.h"
#include "tests/support/slam_console_capture.h"

#include "slam/localisation/fast_result_localization.h"
#include "slam/loopclosure/descriptors_index_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using fq::Localization;
using fq::descriptors::DescriptorList;
using fq::descriptors::DescriptorsIndexManager;
using fq::descriptors::LoopDetectorManager;
using fq::descriptors::Relocaliser;

// A map of 8 keyframes, its synchronous index, and the frame of keyframe 3 as a query.
struct Scene {
    // The body needs the map complete: the index is built from it and the query is cut from its
    // ranges. Ranges are laid out keyframe by keyframe, one per camera, so keyframe 3 owns [3 *
    // ncam, 4 * ncam), which is 6 and 7 for two cameras.
    Scene() : map(make_map()), index(false) {
        index.reset(map);
        result_load(loc, map, 3 * map.ncam(), 4 * map.ncam());
        descriptors = fq::descriptors::descriptor_values(loc.descriptors);
        config.min_inlier_to_be_localized = 6;
    }
    static Solution make_map() {
        wq::test::MapBuilderOptions options;
        options.keyframes = 8;
        options.points = 400;
        return wq::test::build_map(options);
    }
    // The keyframes of the index nearest to the query, nearest first.
    std::vector<std::uint64_t> nearest() const {
        // Asks for 5 neighbours, the number of candidates a detection examines here, so a position
        // in this list equals the call number of the relocaliser.
        std::vector<std::uint64_t> rows;
        for (const auto& n : index.find_nearest_keyframes(descriptors, 5)) rows.push_back(n.first);
        return rows;
    }

    Solution map;
    DescriptorsIndexManager index;
    ResultLoc loc;
    DescriptorList descriptors;
    Config config;
};

// A relocaliser that answers the given counts in call order (0 after them) and matches the first
// n observations of camera 0 to points 1000 + j; it records the keyframe-camera point ids of each
// target it was given.
struct CountingRelocaliser {
    std::vector<std::uint64_t> counts;
    // Shared rather than held by value because copying a std::function copies its captures: all
    // copies must advance the one counter the test reads. Atomic since the detection thread may be
    // the caller.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    Relocaliser function() const {
        return [counts = counts, calls = calls](Localization& query, const Localization& target, Config) {
            const int call = (*calls)++;
            EXPECT_GT(target.matches_nb(), 0u);
            const std::uint64_t n = std::size_t(call) < counts.size() ? counts[std::size_t(call)] : 0;
            const auto& points = query.cam_obs(0).points();
            for (std::uint32_t j = 0; j < n && j < points.size(); ++j)
                query.add(Eigen::Vector3d(1.0, 2.0, double(j)), 1000 + j, Localization::P2dId{0, points[j].id});
            return n;
        };
    }
};

// The limit is strict: a minimum of 6 refuses 18 and accepts 19, and a minimum of 2 accepts 7
// because 7 > 6. A later candidate needs strictly more inliers to replace an earlier one, so 40,
// 40, 40 keeps position 1.
TEST(LoopDetection, AcceptsTheCandidateOfMostInliersAboveThreeTimesTheMinimum) {
    Scene scene;
    const std::vector<std::uint64_t> nearest = scene.nearest();
    ASSERT_EQ(nearest.size(), 5u);
    EXPECT_EQ(nearest[0], 3u);  // the keyframe itself comes first

    struct Case {
        const char* name;
        std::uint64_t minimum;
        std::vector<std::uint64_t> counts;  // per candidate, nearest first
        std::uint64_t inliers;
        int winner;  // position in nearest; -1 none
    };
    const Case cases[] = {
        {"3m refused", 6, {18, 18, 18, 18, 18}, 0, -1},
        {"3m + 1 accepted", 6, {0, 19, 0, 0, 0}, 19, 1},
        {"the most inliers win", 6, {20, 25, 30, 22, 0}, 30, 2},
        {"the nearest wins equal counts", 6, {0, 40, 40, 40, 0}, 40, 1},
        {"a lower minimum", 2, {7, 0, 0, 0, 0}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.config.min_inlier_to_be_localized = c.minimum;
        CountingRelocaliser fake{c.counts};
        std::size_t examined = 99;
        const LoopDetectorManager::Result r = LoopDetectorManager::check_loop_detection(
            scene.index, scene.descriptors, scene.loc, scene.map, scene.config, fake.function(), &examined);
        EXPECT_EQ(examined, 5u);
        // Five calls even when an early candidate is already good enough: the search has no early
        // exit.
        EXPECT_EQ(fake.calls->load(), 5);
        EXPECT_EQ(r.inliers, c.inliers);
        EXPECT_EQ(r.solution.poses.size(), scene.map.poses.size());
        if (c.winner < 0) {
            EXPECT_TRUE(r.matches.empty());
            EXPECT_EQ(r.local_base.local_map.p2ds.size(), 0u);
            continue;
        }
        const std::uint64_t keyframe = nearest[std::size_t(c.winner)];
        EXPECT_EQ(r.keyframe, keyframe);
        EXPECT_EQ(r.local_base.local_map.p2ds.size(),
                  scene.map.local2({std::uint32_t(keyframe)}, scene.config).local_map.p2ds.size());
        ASSERT_EQ(r.matches.size(), c.inliers);
        // The returned localisation is the winner's query, with the matches in the order the fake
        // added them, so match j must name point j of camera 0 and id 1000 + j.
        const auto& points = r.localization.cam_obs(0).points();
        for (std::size_t j = 0; j < r.matches.size(); ++j) {
            EXPECT_EQ(r.matches[j].first.cam_id, 0);
            EXPECT_EQ(r.matches[j].first.p2d_id, points[j].id);
            EXPECT_EQ(r.matches[j].second, 1000 + j);
        }
    }
}

TEST(LoopDetection, QueriesEveryCameraOfTheFrameAndTheCandidatePoints) {
    Scene scene;
    std::vector<std::size_t> query_sizes, target_points;
    const Relocaliser inspect = [&](Localization& query, const Localization& target, Config) -> std::uint64_t {
        query_sizes.push_back(query.p2ds_nb());
        target_points.push_back(target.p3ds().size());
        EXPECT_EQ(query.matches_nb(), 0u);  // every candidate starts from the unchanged query
        // Leaves a match behind on purpose: if the candidates shared one query object, the next
        // call would see one match instead of none.
        query.add(Eigen::Vector3d::Zero(), 1, Localization::P2dId{0, query.cam_obs(0).points().front().id});
        return 0;
    };
    (void)LoopDetectorManager::check_loop_detection(scene.index, scene.descriptors, scene.loc, scene.map, scene.config,
                                                    inspect);
    ASSERT_EQ(query_sizes.size(), 5u);
    for (const std::size_t n : query_sizes) EXPECT_EQ(n, scene.loc.p2ds.size());
    for (const std::size_t n : target_points) EXPECT_GT(n, 0u);
}

TEST(LoopDetection, AnEmptyIndexGivesNoCandidate) {
    Scene scene;
    DescriptorsIndexManager empty(false);
    CountingRelocaliser fake{{100}};
    LoopDetectorManager detector(fake.function());
    ASSERT_TRUE(detector.submit_loop_detection(empty, scene.descriptors, scene.loc, scene.map, scene.config));
    LoopDetectorManager::Result r;
    // pop_result answers false for a result without inliers but still writes it, so the change
    // from 77 to 0 is the sign that it was fetched. Waiting for true alone would run into the time
    // limit.
    r.inliers = 77;
    ASSERT_TRUE(wq::test::eventually([&] { return detector.pop_result(r) || r.inliers != 77; }));
    EXPECT_EQ(r.inliers, 0u);
    EXPECT_EQ(detector.candidates_examined(), 0u);
    EXPECT_EQ(fake.calls->load(), 0);
}

// A relocaliser held until released, answering a fixed count.
class HeldRelocaliser {
public:
    explicit HeldRelocaliser(std::uint64_t count) : count_(count) {}
    Relocaliser function() {
        // Captures this, so the object must outlive any detection using it. The mutex is held
        // through the call except during the wait, so the test thread reads the counters under the
        // same lock.
        return [this](Localization& query, const Localization&, Config) -> std::uint64_t {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            // released_ is never cleared: once released, the remaining candidates and later
            // detections pass straight through.
            changed_.wait(lock, [this] { return released_; });
            const auto& points = query.cam_obs(0).points();
            for (std::uint32_t j = 0; j < count_ && j < points.size(); ++j)
                query.add(Eigen::Vector3d::Zero(), j, Localization::P2dId{0, points[j].id});
            ++finished_;
            return count_;
        };
    }
    // Gives up after kHangGuard and returns false, so a detection that never starts fails the test
    // instead of hanging it. entered_ only grows, so this can wait for the first entry only.
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wq::test::kHangGuard, [this] { return entered_ > 0; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int finished() {
        const std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::uint64_t count_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int entered_ = 0;
    int finished_ = 0;
};

// Declared before the detector: it outlives the detection thread.
struct DetectorFixture {
    explicit DetectorFixture(std::uint64_t count) : held(count), detector(held.function()) {}
    // Runs before any member is destroyed. A test leaving early through a failed ASSERT would
    // otherwise destroy the detector while the relocaliser still waits for its release.
    ~DetectorFixture() { held.release(); }

    Scene scene;
    HeldRelocaliser held;
    LoopDetectorManager detector;
};

TEST(LoopDetectorManager, DropsSubmissionsWhileBusyAndNeverBlocksTheCaller) {
    DetectorFixture f(30);
    wq::test::SlamConsoleCapture console(fq::log::DEV);
    ASSERT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
    // Makes sure the detection is inside the relocaliser, so the next pop and submission meet a
    // busy detector whatever the thread timing.
    ASSERT_TRUE(f.held.wait_entered());
    LoopDetectorManager::Result r;
    r.inliers = 5;
    EXPECT_FALSE(f.detector.pop_result(r));  // still running: false at once, r untouched
    EXPECT_EQ(r.inliers, 5u);
    EXPECT_FALSE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));

    f.held.release();
    ASSERT_TRUE(wq::test::eventually([&] { return f.detector.pop_result(r); }));
    EXPECT_EQ(r.inliers, 30u);
    // All five candidates answer 30, above the limit of 18, so the tie goes to the nearest,
    // keyframe 3 itself.
    EXPECT_EQ(r.keyframe, 3u);
    EXPECT_EQ(f.detector.candidates_examined(), 5u);
    EXPECT_EQ(f.held.finished(), 5);
    // Fetched: idle again.
    EXPECT_FALSE(f.detector.pop_result(r));
    EXPECT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
    f.detector.reset();
    const std::string text = console.text();
    EXPECT_NE(text.find("LoopDetectorManager::available"), std::string::npos);
    EXPECT_NE(text.find("LoopDetectorManager::busy"), std::string::npos);
    EXPECT_NE(text.find("LoopDetectorManager::Getting async loop detector with 30 inliers"), std::string::npos);
}

// Two limits apply in turn: detection accepts above three times the minimum, here 9, and
// pop_result answers true only above 10. A count of 10 passes the first and fails the second, so
// the result is written and yet false is returned; 11 passes both.
TEST(LoopDetectorManager, PopResultAnswersMoreThanTenInliers) {
    struct Case {
        std::uint64_t inliers;
        bool popped;
    };
    for (const Case c : {Case{10, false}, Case{11, true}}) {
        SCOPED_TRACE(c.inliers);
        DetectorFixture f(c.inliers);
        f.scene.config.min_inlier_to_be_localized = 3;  // accepted above 9
        f.held.release();
        ASSERT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
        LoopDetectorManager::Result r;
        bool popped = false;
        ASSERT_TRUE(wq::test::eventually([&] {
            popped = f.detector.pop_result(r);
            return popped || r.inliers == c.inliers;
        }));
        EXPECT_EQ(popped, c.popped);
        EXPECT_EQ(r.inliers, c.inliers);
        if (!c.popped) {
            // The result was fetched all the same: the detector is idle.
            EXPECT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map,
                                                         f.scene.config));
        }
    }
}

TEST(LoopDetectorManager, AnUnfetchedResultBlocksDetectionUntilReset) {
    DetectorFixture f(30);
    f.held.release();
    ASSERT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
    // The fifth call counts itself just before returning, so the detection may still be wrapping
    // up at this point. The submission below is refused in both states, running or finished and
    // unfetched.
    ASSERT_TRUE(wq::test::eventually([&] { return f.held.finished() == 5; }));
    EXPECT_FALSE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
    f.detector.reset();
    LoopDetectorManager::Result r;
    EXPECT_FALSE(f.detector.pop_result(r));
    EXPECT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
}

TEST(LoopDetectorManager, ResetWaitsForTheRunningDetection) {
    DetectorFixture f(30);
    ASSERT_TRUE(f.detector.submit_loop_detection(f.scene.index, f.scene.descriptors, f.scene.loc, f.scene.map, f.scene.config));
    ASSERT_TRUE(f.held.wait_entered());
    // Released from another thread while reset waits (the delay only makes the wait likely; the
    // checks hold either way).
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.held.release();
    });
    f.detector.reset();
    // Fewer than 5 would mean that reset returned with candidates still to process.
    EXPECT_EQ(f.held.finished(), 5);
    releaser.join();
    LoopDetectorManager::Result r;
    EXPECT_FALSE(f.detector.pop_result(r));
    EXPECT_EQ(r.inliers, 0u);
}

TEST(LoopDetectorManager, AFailingDetectionGivesAnEmptyResult) {
    Scene scene;
    // Throws on the first candidate. The detector must turn this into a fetched result with zero
    // inliers plus a log line, and be idle again afterwards.
    const Relocaliser failing = [](Localization&, const Localization&, Config) -> std::uint64_t {
        throw std::runtime_error("Unknown camera with id [7].");
    };
    LoopDetectorManager detector(failing);
    wq::test::SlamConsoleCapture console(fq::log::ERROR);
    ASSERT_TRUE(detector.submit_loop_detection(scene.index, scene.descriptors, scene.loc, scene.map, scene.config));
    LoopDetectorManager::Result r;
    r.inliers = 3;
    ASSERT_TRUE(wq::test::eventually([&] { return detector.pop_result(r) || r.inliers != 3; }));
    EXPECT_EQ(r.inliers, 0u);
    EXPECT_TRUE(r.matches.empty());
    EXPECT_TRUE(detector.submit_loop_detection(scene.index, scene.descriptors, scene.loc, scene.map, scene.config));
    detector.reset();
    EXPECT_NE(console.text().find("Loop detection failed: Unknown camera with id [7]."), std::string::npos);
}

}  // namespace
