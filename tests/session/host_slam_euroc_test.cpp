// The EuRoC excerpt replayed through the device interface into a host session with the host
// detector, as an application would feed a recording.
#include "slam_api/include/fq/slam.h"

#include "slam_api/src/api_conversions.h"
#include "slam/map/map_file.h"
#include "slam/map/solution.h"
#include "tests/support/euroc_rig.h"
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

std::shared_ptr<fq::GrayscaleImages> read_set(const std::pair<std::filesystem::path, std::filesystem::path>& files,
                                              double t, std::int64_t id) {
    auto set = std::make_shared<fq::GrayscaleImages>();
    set->timestamp = t;
    set->id = id;
    for (const auto& file : {files.first, files.second}) {
        const cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
        if (grey.empty()) throw std::runtime_error("cannot read " + file.string());
        const std::size_t n = grey.total();
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[n], std::default_delete<std::uint8_t[]>());
        std::memcpy(pixels.get(), grey.data, n);
        set->images.emplace_back(grey.cols, grey.rows, pixels);
    }
    return set;
}

// Feeds the excerpt in lock step, as a recording is replayed: the next frame set goes in once the
// session has processed the previous one (onFisheyes runs for every processed set). Returns the
// frame times.
std::vector<double> replay_excerpt(fq::Slam& slam, wq::test::TestSlamDevice& device) {
    const auto pairs = wq::test::euroc_pairs(euroc_mav0());
    const std::vector<ImuData> imus = wq::test::read_euroc_imu(euroc_mav0());
    std::mutex mutex;
    std::condition_variable processed_changed;
    std::size_t processed = 0;
    slam.onFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++processed;
        }
        processed_changed.notify_all();
    });
    std::vector<double> times;
    std::size_t next_imu = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double t = std::stod(pairs[i].first.stem().string()) * 1e-9;
        times.push_back(t);
        for (; next_imu < imus.size() && imus[next_imu].time <= t; ++next_imu) {
            auto imu = std::make_shared<fq::Imu>();
            const ImuData& s = imus[next_imu];
            for (int k = 0; k < 3; ++k) {
                imu->accel[k] = s.accel[k];
                imu->gyro[k] = s.gyro[k];
            }
            imu->timestamp = s.time;
            imu->id = static_cast<std::int64_t>(next_imu);
            device.imuInput(imu);
        }
        device.now = t;
        device.fisheyesInput(read_set(pairs[i], t, static_cast<std::int64_t>(i)));
        std::unique_lock<std::mutex> lock(mutex);
        if (!processed_changed.wait_for(lock, std::chrono::minutes(2), [&] { return processed > i; })) {
            ADD_FAILURE() << "frame set " << i << " was not processed";
            break;
        }
    }
    slam.onFisheyes(nullptr);
    return times;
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
