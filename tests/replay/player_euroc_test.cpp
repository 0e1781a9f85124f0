// The EuRoC excerpt converted into a recording and replayed by wq::Player in real time: every IMU
// sample and image set reaches the virtual device's callbacks in order with its pixels, and the
// host-only SLAM back-end started on that device tracks the ground truth.
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/slam/slam_host_only.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_recording.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hang_guard.h"
#include "tests/support/record_writer.h"

#include <wq/player.h>

#include <fq/slam.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>

namespace wq::test {
namespace {

namespace fs = std::filesystem;

fs::path eurocMav0() { return fs::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

// The view carries its length, so zero-valued pixels do not cut it short. std::hash need not agree
// between program runs, so the results are compared within this process and not stored.
std::size_t pixelHash(const std::uint8_t* data, std::size_t n) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

void eurocReplaysIntoTheHostOnlyBackEnd() {
    const fs::path folder = fs::temp_directory_path() / ("wq_player_euroc_" + std::to_string(::getpid()));
    const EurocRecordingSummary summary = writeEurocRecording(eurocMav0(), folder);
    ASSERT_EQ(summary.imageSets, 95u);
    std::vector<ImuData> imus = read_euroc_imu(eurocMav0());
    // Cuts the raw samples to the stretch the recording holds, from its first IMU time on and then
    // to its sample count, so that index k means the same sample here and in imuSeen.
    imus.erase(imus.begin(), std::find_if(imus.begin(), imus.end(),
                                          [&](const ImuData& s) { return s.time >= summary.firstImuTime; }));
    imus.resize(summary.imuSamples);
    const auto pairs = euroc_pairs(eurocMav0());

    Player player((folder / kCalibrationFile).string(), (folder / kImuFile).string(),
                  (folder / kImagesFile).string(), (folder / kKeyPointsFile).string());
    log::getLogger()->set_level(spdlog::level::warn);
    // The back-end below is built on the device's driver, which is reached through the
    // implementation class.
    const auto device = std::dynamic_pointer_cast<DeviceImpl>(player.device());
    ASSERT_NE(device, nullptr);

    // Guards the four containers and counters below, which the callbacks fill while this thread
    // polls them.
    std::mutex mutex;
    std::vector<Imu> imuSeen;
    std::vector<std::pair<std::int64_t, std::array<std::size_t, 2>>> imagesSeen;  // id, pixel hashes
    std::map<double, Pose> poses;                                                 // by host time
    std::size_t processed = 0;
    // Registered before the player starts, so the first records are not missed.
    device->imuSensor()->registerCallback([&](const Imu& imu) {
        std::lock_guard lock(mutex);
        imuSeen.push_back(imu);
    });
    device->fisheyeCameras()->registerCallback([&](const FisheyeImages& set) {
        std::array<std::size_t, 2> hashes{};
        // If a set has fewer than two images, the missing hash stays 0 and the comparison with the
        // file's pixels reports it.
        for (std::size_t c = 0; c < 2 && c < set.images.size(); ++c) {
            hashes[c] = pixelHash(set.images[c].data.get(), set.images[c].width * set.images[c].height);
        }
        std::lock_guard lock(mutex);
        imagesSeen.emplace_back(set.id, hashes);
    });

    SlamHostOnly backend(device->deviceDriver(), false, false, false, false, false, false, false, false, false, false,
                         0.1, -1.0, -1.0, 1);
    // Keyed by host time: a second pose for the same instant replaces the first, and the
    // evaluation later walks them in time order.
    backend.registerVisualPoseCallback([&](const Pose& p) {
        std::lock_guard lock(mutex);
        poses[p.hostTimestamp] = p;
    });
    // The back-end runs, and its session counts processed sets, before the player sends anything;
    // otherwise early sets could be lost to the count.
    ASSERT_TRUE(backend.start());
    backend.session()->onFisheyes([&](std::shared_ptr<fq::GrayscaleImages>) {
        std::lock_guard lock(mutex);
        ++processed;
    });

    ASSERT_TRUE(player.start());
    ASSERT_TRUE(eventually([&] { return player.finished(); }));
    // The back-end works through what it queued.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        // A finished player has delivered its records, but the back-end may still be working on
        // them. Stopping before the counts meet could lose the last poses.
        return processed >= imagesSeen.size();
    }));
    EXPECT_TRUE(backend.stop());
    const double offset = player.hostTimestmapOffset();

    std::lock_guard lock(mutex);
    ASSERT_EQ(imuSeen.size(), imus.size());
    for (std::size_t k = 0; k < imus.size(); ++k) {
        ASSERT_EQ(imuSeen[k].gyro[0], imus[k].gyro[0]) << k;
        // A recorded host time counts from the first IMU sample and replay adds the offset. A
        // sample 0.005 s after the first must arrive stamped offset + 0.005, up to rounding.
        ASSERT_NEAR(imuSeen[k].hostTimestamp - offset, imus[k].time - summary.firstImuTime, 1e-6) << k;
    }
    ASSERT_EQ(imagesSeen.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(imagesSeen[i].first, std::int64_t(i));
        const cv::Mat left = cv::imread(pairs[i].first.string(), cv::IMREAD_GRAYSCALE);
        const cv::Mat right = cv::imread(pairs[i].second.string(), cv::IMREAD_GRAYSCALE);
        EXPECT_EQ(imagesSeen[i].second[0], pixelHash(left.data, left.total())) << i;
        EXPECT_EQ(imagesSeen[i].second[1], pixelHash(right.data, right.total())) << i;
    }

    // Each pose's EuRoC time, from its replayed host time.
    const EurocGroundTruth truth = EurocGroundTruth::read(eurocMav0());
    std::vector<double> frameTimes;
    // The file name is the time in nanoseconds. As seconds near 1.4e9 a double resolves about
    // 2.4e-7, so later lookups need a margin.
    for (const auto& pair : pairs) frameTimes.push_back(std::stod(pair.first.stem().string()) * 1e-9);
    std::vector<Eigen::Vector3d> estimated, expected;
    std::size_t fromFrame41 = 0;
    for (const auto& [host, pose] : poses) {
        const double t = host - offset + summary.firstImuTime;
        // The margin of 0.1 ms keeps a pose on its own frame: if rounding puts t just above the
        // frame's time, a search for t itself would return the next frame.
        const auto frame = std::lower_bound(frameTimes.begin(), frameTimes.end(), t - 1e-4);
        if (frame != frameTimes.end() && frame - frameTimes.begin() >= 41) ++fromFrame41;
        // Poses outside the ground truth's span have nothing to be compared with, but they are
        // already counted above.
        if (t < truth.begin_time() || t > truth.end_time()) continue;
        estimated.emplace_back(pose.translation[0], pose.translation[1], pose.translation[2]);
        expected.push_back(truth.pose_at(t).t);
    }
    // Fewer than three points do not determine the alignment between the two world frames; the -1
    // then fails the check that the error is not negative.
    const double ate = estimated.size() >= 3 ? aligned_rmse(estimated, expected) : -1.0;
    std::cout << "EuRoC replayed by the player: " << poses.size() << " visual poses of " << pairs.size()
              << " frame sets, " << fromFrame41 << " from frame 41 on, ATE " << ate << " m" << std::endl;
    // Frames 41 to 94 are 54 sets, so up to nine of them may go without a pose.
    EXPECT_GE(fromFrame41, 45u);
    EXPECT_GE(ate, 0.0);
    EXPECT_LE(ate, 0.02);
    fs::remove_all(folder);
}

TEST(PlayerEuroc, EurocReplaysIntoTheHostOnlyBackEnd) {
    ASSERT_TRUE(fs::exists(eurocMav0())) << "shared data missing: " << eurocMav0();
    in_fresh_process(eurocReplaysIntoTheHostOnlyBackEnd);
}

}  // namespace
}  // namespace wq::test
