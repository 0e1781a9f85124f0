// The EuRoC excerpt replayed through the device interface into a host session with the host
// detector, as an application would feed a recording.
#include "slam_api/include/fq/slam.h"

#include "slam_api/src/api_conversions.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/session_replay.h"
#include "tests/support/test_slam_device.h"
#include "tests/support/thread_names.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

// Feeds the excerpt in lock step, as a recording is replayed. Returns the frame times.
std::vector<double> replay_excerpt(fq::Slam& slam, wq::test::TestSlamDevice& device) {
    return wq::test::replay_in_lock_step(slam, device, euroc_mav0());
}

TEST(HostSlamEuroc, OneStereoPosePerFrameSetFromInitialisationOn) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const auto rig = wq::test::read_euroc_rig(euroc_mav0());
    ASSERT_EQ(wq::test::euroc_pairs(euroc_mav0()).size(), 95u);

    wq::test::TestSlamDevice device;
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(rig.calibration())));
    fq::Slam slam(device);
    std::mutex mutex;
    std::map<double, fq::Pose> poses;  // by time
    int deliveries = 0, localized = 0;
    slam.onPose([&](std::shared_ptr<fq::Pose> p) {
        std::lock_guard<std::mutex> lock(mutex);
        ++deliveries;
        if (p->localized) ++localized;
        poses[p->timestamp] = *p;
    }, fq::Pose::FromStereo);

    fq::SlamConfiguration configuration;
    configuration.replay = true;
    configuration.hostDetector = 1;
    ASSERT_TRUE(slam.start(configuration));
    const std::vector<double> times = replay_excerpt(slam, device);
    slam.stop();

    std::lock_guard<std::mutex> lock(mutex);
    std::cout << "EuRoC session: " << deliveries << " stereo poses, " << localized << " localised" << std::endl;
    EXPECT_EQ(deliveries, static_cast<int>(poses.size())) << "one pose per frame set";
    for (const auto& [t, p] : poses) {
        EXPECT_TRUE(std::find(times.begin(), times.end(), t) != times.end()) << "pose at " << t;
        for (double v : p.translation) EXPECT_TRUE(std::isfinite(v)) << "pose at " << t;
        for (double v : p.rotation) EXPECT_TRUE(std::isfinite(v)) << "pose at " << t;
    }
    // From initialisation on (the rig vibrates for the first two seconds) every set has its pose.
    for (std::size_t i = 45; i < times.size(); ++i) EXPECT_EQ(poses.count(times[i]), 1u) << "frame " << i;
    EXPECT_GE(localized, 45);
}

std::vector<std::string> sorted_thread_names() {
    std::vector<std::string> names = wq::test::threadNames();
    std::sort(names.begin(), names.end());
    return names;
}

// A live session (parallel mapping, online loop closure, fusion filter) over the excerpt, then
// stop: the session object stays, its threads do not. The list settles: a joined thread may show
// for a moment.
TEST(HostSlamEuroc, StopEndsEveryThreadTheSessionStarted) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const auto rig = wq::test::read_euroc_rig(euroc_mav0());
    wq::test::TestSlamDevice device;
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(rig.calibration())));
    fq::Slam slam(device);
    const std::vector<std::string> before = sorted_thread_names();
    fq::SlamConfiguration configuration;
    configuration.hostDetector = 1;
    configuration.loopClosure = true;
    ASSERT_TRUE(slam.start(configuration));
    replay_excerpt(slam, device);
    const std::vector<std::string> running = sorted_thread_names();
    for (const char* name : {"wq_slam_loc", "wq_slam_map"})
        EXPECT_NE(std::find(running.begin(), running.end(), name), running.end()) << name;
    slam.stop();
    std::vector<std::string> after = sorted_thread_names();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (after != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        after = sorted_thread_names();
    }
    EXPECT_EQ(after, before);
}

// One run of the excerpt, its map saved without loop closure into `saved`; the map's keyframe
// count.
std::size_t save_one_run(const fq::SlamConfiguration& configuration, std::stringstream& saved) {
    const auto rig = wq::test::read_euroc_rig(euroc_mav0());
    wq::test::TestSlamDevice device;
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(rig.calibration())));
    fq::Slam slam(device);
    EXPECT_TRUE(slam.start(configuration));
    replay_excerpt(slam, device);
    slam.stop();
    EXPECT_TRUE(slam.saveMap(saved.rdbuf(), false));
    Solution back;
    std::stringbuf copy(saved.str());
    parse_solution_from_buf(&copy, back);
    EXPECT_FALSE(back.p3ds.empty());
    EXPECT_EQ(back.i3d_to_i2d.size(), back.p3ds.size());
    return back.poses.size();
}

// A second session started in CSLAM on the saved map replays the excerpt; the localised-on-
// reference values it reports.
std::vector<float> cslam_run(const fq::SlamConfiguration& configuration, std::stringstream& saved) {
    const auto rig = wq::test::read_euroc_rig(euroc_mav0());
    wq::test::TestSlamDevice device;
    device.set_fisheyes(std::make_shared<fq::CalibrationModels>(fq::core_to_api(rig.calibration())));
    fq::Slam slam(device);
    std::mutex mutex;
    std::vector<float> values;
    EXPECT_TRUE(slam.startCslam(configuration, saved.rdbuf(), [&](float v) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(v);
    }));
    EXPECT_TRUE(slam.cslamIsRunning());
    replay_excerpt(slam, device);
    EXPECT_TRUE(slam.cslamIsRunning());
    slam.stop();
    std::lock_guard<std::mutex> lock(mutex);
    return values;
}

fq::SlamConfiguration replay_configuration() {
    fq::SlamConfiguration configuration;
    configuration.replay = true;
    configuration.hostDetector = 1;
    return configuration;
}

TEST(HostSlamEuroc, SavedMapReadsBackAndStartsACslamRun) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    std::stringstream saved;
    const std::size_t keyframes = save_one_run(replay_configuration(), saved);
    EXPECT_GE(keyframes, 1u);
    const std::vector<float> values = cslam_run(replay_configuration(), saved);
    EXPECT_LE(values.size(), 95u);
}

// The localisation on the saved map: the second session localises against it, frame after frame.
TEST(HostSlamEuroc, CslamRunLocalisesOnTheSavedMap) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    std::stringstream saved;
    const std::size_t keyframes = save_one_run(replay_configuration(), saved);
    const std::vector<float> values = cslam_run(replay_configuration(), saved);
    const auto above = std::count_if(values.begin(), values.end(), [](float v) { return v > 0.5f; });
    std::cout << "EuRoC CSLAM run on a map of " << keyframes << " keyframes: " << above << " of " << values.size()
              << " reference values above 0.5" << std::endl;
    EXPECT_GE(above, 90);
}

}  // namespace
