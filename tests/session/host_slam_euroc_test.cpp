// The EuRoC excerpt replayed through the device interface into a host session with the host
// detector, as an application would feed a recording.
#include "slam_api/include/fq/slam.h"

#include "slam_api/src/api_conversions.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/test_slam_device.h"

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

TEST(HostSlamEuroc, OneStereoPosePerFrameSetFromInitialisationOn) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    const auto rig = wq::test::read_euroc_rig(euroc_mav0());
    const auto pairs = wq::test::euroc_pairs(euroc_mav0());
    const std::vector<ImuData> imus = wq::test::read_euroc_imu(euroc_mav0());
    ASSERT_EQ(pairs.size(), 95u);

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

    // Fed in lock step, as a recording is replayed: the next frame set goes in once the session
    // has processed the previous one (onFisheyes runs for every processed set).
    std::condition_variable processed_changed;
    std::size_t processed = 0;
    slam.onFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++processed;
        }
        processed_changed.notify_all();
    });

    fq::SlamConfiguration configuration;
    configuration.replay = true;
    configuration.hostDetector = 1;
    ASSERT_TRUE(slam.start(configuration));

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
        ASSERT_TRUE(processed_changed.wait_for(lock, std::chrono::minutes(2), [&] { return processed > i; }))
            << "frame set " << i << " was not processed";
    }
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

}  // namespace
