// Synthetic mode through the tracker: the headset function gives the simulated controller's pose,
// the tracker renders its own images from the virtual rig that looks at it, finds the controller
// there and reports it; two runs with the same seeds report the same poses to the bit.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "slam/controller/thread_random.h"
#include "tests/support/led_images.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace synthetic_mode_test {

using ctrl::Controller;

struct Report {
    Controller::ControllerId id;
    w::PoseT pose;
    double confidence;
};

// One narrow pinhole camera (about ±6° across), so that the controller is in view only when the
// virtual rig looks at it.
std::shared_ptr<CalibrationXModel> narrowCamera() {
    wq::test::LedRigCamera camera;
    camera.type = 0;
    camera.values = {640, 480, 3000, 3000, 320, 240};
    return wq::test::make_led_calibration({camera});
}

// The single controller at rest at `truth`, its IMU fed as headset samples with identifier 0, over
// `frames` sets at 30 Hz. The host clock is the time of the newest sample, so the IMU stream counts
// as live whatever the machine's speed, and the relocalisation sweeps a fixed number of times. With
// `trackedFrom` the controller starts tracked there (a localisation one frame before the first set).
// The run is driven in lock step: the filter's two workers run independently of the LED worker, so
// a frame's prediction and the replay of its localisation see the IMU samples the filter has taken
// in by then; each set is pushed once the filter holds every sample up to it, and the next samples
// once the set and its localisation are through.
std::vector<Report> runSynthetic(const fq::Transform_<double>& truth, int frames, std::uint32_t seed,
                                 const fq::Transform_<double>* trackedFrom = nullptr) {
    std::mutex mutex;
    std::vector<Report> reports;
    std::atomic<double> hostNow{0.0};
    ctrl::seedThreadRandom(seed);  // the render model and backgrounds are drawn at construction
    Controller tracker(0, narrowCamera(), [&](double t) { return w::PoseT(truth, t); },
                       [&](Controller::ControllerId id, const w::PoseT& pose, double q) {
                           std::lock_guard<std::mutex> lock(mutex);
                           reports.push_back({id, pose, q});
                       },
                       true, 0);
    Controller::Private& s = tracker.state();
    s.hostClock = [&hostNow] { return hostNow.load(); };
    // A fixed number of sweeps (about what 0.2 s allows a plain build), not a time budget, so that
    // the search and so the reports are the same in every build and under any load.
    s.relocTimeBudget = 1e6;
    s.relocSweepLimit = 600;
    // Rendered LEDs are grey 162 to 170, below the peak that blobs of 5 pixels or more must reach
    // (190); at this focal length they cover about 50 pixels.
    s.blobMinPeakLarge = s.blobMinPeak;
    ImuData rest;
    rest.accel = truth.R.transpose() * Eigen::Vector3d(0, -1, 0);  // world y down
    rest.flags[0] = rest.flags[1] = 1;
    long fed = 800;  // ms
    for (int k = 0; k < frames; ++k) {
        const double t = 1.0 + k / 30.0;
        for (; fed <= long(std::ceil(t * 1000)) + 1; ++fed) {
            rest.time = double(fed) / 1000.0;
            hostNow = rest.time;
            tracker.pushControllerImu(rest, 0);
        }
        s.poseFilters[0].waitUntilIdle();
        if (k == 0 && trackedFrom) {
            // Once the filter holds the IMU around it, so that it takes the pose in.
            s.applyLocalization(*trackedFrom, 0, t - 1 / 30.0, 100);
            s.poseFilters[0].waitUntilIdle();
        }
        tracker.pushLedFrames({}, t);
        EXPECT_TRUE(s.ledFramesWorker.waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        s.poseFilters[0].waitUntilIdle();
    }
    return reports;
}

TEST(SyntheticMode, ControllerAtOneMetreIsSeenFromTheVirtualRig) {
    const fq::Transform_<double> truth(wq::test::led_rotation({1, 0, 0}, 90), Eigen::Vector3d(0, 0, 1));
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    const std::vector<Report> reports = runSynthetic(truth, 8, 3);
    const std::string log = capture.text();

    ASSERT_FALSE(reports.empty());
    EXPECT_LE(reports.front().pose.time, 1.0 + 2 / 30.0 + 1e-9);  // found within three frames
    // The render model's LEDs are displaced by up to 0.3 mm from the tracked pattern, and the
    // narrow camera sees the 8 cm pattern almost orthographically, so rotation out of the image
    // plane is weakly held: about 8 mm and 1.9° off here.
    for (const Report& r : reports) {
        EXPECT_EQ(r.id, 0);
        EXPECT_LT((r.pose.t - truth.t).norm(), 0.01) << r.pose.time;
        EXPECT_LT(Eigen::AngleAxisd(r.pose.R.transpose() * truth.R).angle(), 3 * M_PI / 180) << r.pose.time;
    }
    // The rig sits at c = 0.25·(−1, −1, −1)/√3: the last refinement's distance from the rig's origin
    // to the controller is that of c from the last reported pose (1.16 m; 1 m for a rig at the
    // origin).
    const Eigen::Vector3d c = 0.25 * Eigen::Vector3d(-1, -1, -1) / std::sqrt(3.0);
    const std::regex distance("distance to headset: ([0-9.]+)m");
    double logged = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), distance); it != std::sregex_iterator(); ++it)
        logged = std::atof((*it)[1].str().c_str());
    EXPECT_NEAR(logged, (reports.back().pose.t - c).norm(), 0.0006);
    EXPECT_NE(log.find("LEDs simulated in virtual view point"), std::string::npos);
}

// The render model and the backgrounds (test thread) and the frame noise (worker thread) each start
// from their thread's seed: tracked from the same start, two runs report the same poses.
TEST(SyntheticMode, TwoRunsWithTheSameSeedsReportTheSamePoses) {
    const fq::Transform_<double> truth(wq::test::led_rotation({1, 0.2, 0}, 80), Eigen::Vector3d(0, 0, 1));
    const fq::Transform_<double> start(truth.R * wq::test::led_rotation({0, 1, 1}, 1), truth.t + Eigen::Vector3d(0.002, 0, 0));
    const std::vector<Report> first = runSynthetic(truth, 5, 11, &start);
    const std::vector<Report> second = runSynthetic(truth, 5, 11, &start);
    ASSERT_EQ(first.size(), 6u);  // the starting localisation, then every frame tracked
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].pose.time, second[k].pose.time);
        EXPECT_TRUE(first[k].pose.R == second[k].pose.R) << k;
        EXPECT_TRUE(first[k].pose.t == second[k].pose.t) << k;
        EXPECT_EQ(first[k].confidence, second[k].confidence);
    }
    // Another seed draws another render model: the poses differ.
    const std::vector<Report> other = runSynthetic(truth, 5, 12, &start);
    ASSERT_FALSE(other.empty());
    EXPECT_FALSE(other.back().pose.t == first.back().pose.t);
}

}  // namespace synthetic_mode_test
