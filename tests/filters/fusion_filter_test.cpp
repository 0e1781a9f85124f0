// The public fusion filter with an injected clock: no alignment with nine samples, a pose at the
// newest sample time, or a moving device; the alignment from still samples maps the pose used
// onto R_g at the origin; reset forgets it; the saturation flags and the unset temperature;
// poseConvert's status and confidence rules, NaN included. On the synthetic sequence with exact
// poses in its own z-up world, delivered late and stepped on virtual clocks: the rest maps up onto
// −y, the outputs are the poses moved by the alignment, and getPose predicts ahead.
#include "slam_api/src/fusion_filter_impl.h"

#include "slam/impl/time/clock.h"
#include "slam_api/src/api_conversions.h"
#include "tests/filters/async_access.h"
#include "tests/filters/recorded_motion.h"
#include "tests/filters/service_drive.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace fq {

struct FusionFilterImplAccess {
    static bool initialised(FusionFilter::FusionFilterImpl& f) { return f.initialised; }
    static std::size_t bufferedImu(FusionFilter::FusionFilterImpl& f) { return f.imus.size(); }
    static Eigen::Matrix3d alignmentRotation(FusionFilter::FusionFilterImpl& f) { return f.alignmentRotation; }
    static Eigen::Vector3d alignmentTranslation(FusionFilter::FusionFilterImpl& f) { return f.alignmentTranslation; }
};

}  // namespace fq

namespace {

using Impl = fq::FusionFilter::FusionFilterImpl;
using fq::FusionFilterImplAccess;

fq::Imu stillImu(double t, const Eigen::Vector3d& down_g = Eigen::Vector3d(0, 0, -1)) {
    fq::Imu s;
    for (int i = 0; i < 3; ++i) s.accel[i] = down_g[i];
    s.timestamp = t;
    s.temperature = 300;
    return s;
}

fq::Pose devicePose(double t, const Eigen::Matrix3d& R, const Eigen::Vector3d& p, int confidence = 90) {
    fq::Pose pose;
    pose.timestamp = t;
    pose.confidence = confidence;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.rotation[3 * r + c] = R(r, c);
        pose.translation[r] = p[r];
    }
    return pose;
}

struct Fixture {
    double now = 100;
    Impl impl{fq::FusionFilter::Config{}, [this] { return now; }};
};

TEST(FusionFilter, AlignsOnlyOnStillSamplesAroundThePose) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 0, 1)).toRotationMatrix();
    const Eigen::Vector3d p(1, 2, 0.5);
    {
        Fixture f;
        for (int k = 0; k < 9; ++k) f.impl.addImu(stillImu(10 + 0.005 * k));
        f.impl.addPose(devicePose(10.01, R, p));
        EXPECT_FALSE(FusionFilterImplAccess::initialised(f.impl)) << "nine samples";
        f.impl.addImu(stillImu(10.045));
        f.impl.addPose(devicePose(10.045, R, p));
        EXPECT_FALSE(FusionFilterImplAccess::initialised(f.impl)) << "pose at the newest sample time";
        f.impl.addPose(devicePose(10.04, R, p));
        EXPECT_TRUE(FusionFilterImplAccess::initialised(f.impl));
        EXPECT_EQ(FusionFilterImplAccess::bufferedImu(f.impl), 0u);
        EXPECT_EQ(f.impl.getPoseAt(10.04)->tracking_state, 2) << "aligned, but no pose in that world yet";
        // The same pose now reaches the service as R_g at the origin.
        f.impl.addPose(devicePose(10.05, R, p));
        const auto& exteros = w::AsyncFusionFilterAccess::lyap(f.impl.filter).exteros;
        ASSERT_EQ(exteros.size(), 1u);
        const auto& e = exteros.begin()->second;
        EXPECT_LT(e.pose.t.norm(), 1e-12);
        // The pose becomes R_g: the accelerometer's reading at rest (−z of the IMU) maps onto the
        // world's reading at rest, −y (gravity along +y).
        EXPECT_LT((e.pose.R * Eigen::Vector3d(0, 0, -1) - Eigen::Vector3d(0, -1, 0)).norm(), 1e-6);
        // Samples now reach it with their saturation flags, without their temperature.
        fq::Imu saturated = stillImu(10.055);
        saturated.flags[0] = saturated.flags[2] = true;
        saturated.gyro[1] = 0.25;
        f.impl.addImu(saturated);
        const auto& imus = w::AsyncFusionFilterAccess::lyap(f.impl.filter).imus;
        ASSERT_EQ(imus.size(), 1u);
        const auto& sample = imus.back();
        EXPECT_EQ(sample.t, 10.055);
        EXPECT_EQ(sample.temperature, -1);
        EXPECT_EQ(sample.accSaturated, (std::array<bool, 3>{true, false, true}));
        EXPECT_TRUE(sample.hasAcc && sample.hasGyro);
        EXPECT_FALSE(sample.hasMagneto || sample.hasLinAcc || sample.hasQuat);
        EXPECT_EQ(sample.acc, Eigen::Vector3d(0, 0, -1));
        EXPECT_EQ(sample.gyro, Eigen::Vector3d(0, 0.25, 0));
        f.impl.init();
        EXPECT_FALSE(FusionFilterImplAccess::initialised(f.impl));
        EXPECT_EQ(f.impl.getPose(0)->tracking_state, 2) << "a restart forgets the alignment";
    }
    {
        Fixture f;  // moving: the accelerometer swings
        for (int k = 0; k < 30; ++k)
            f.impl.addImu(stillImu(10 + 0.005 * k, Eigen::Vector3d(0.5 * std::sin(k), 0.3 * std::cos(k), -1)));
        f.impl.addPose(devicePose(10.05, R, p));
        EXPECT_FALSE(FusionFilterImplAccess::initialised(f.impl));
    }
}

TEST(FusionFilter, PoseConvertStatusAndConfidence) {
    struct Case {
        double time;
        double confidence;
        int status;
        int converted;
    };
    const double nan = std::nan("");
    for (const Case& c : {Case{-1, 50, 2, 50}, Case{1, 50.9, 1, 50}, Case{1, 0, 1, 0}, Case{1, -1, 0, -1},
                          Case{1, nan, 1, 0}, Case{1, 1e12, 1, std::numeric_limits<std::int32_t>::max()},
                          Case{1, -1e12, 0, std::numeric_limits<std::int32_t>::min()}}) {
        auto s = fq::pfil::OutputState::Zero();
        s.pose.time = c.time;
        s.confidence = c.confidence;
        s.speed = Eigen::Vector3d(1, 2, 3);
        s.angAcc = Eigen::Vector3d(4, 5, 6);
        const auto pose = Impl::poseConvert(s);
        EXPECT_EQ(pose->tracking_state, c.status) << c.confidence;
        EXPECT_EQ(pose->confidence, c.converted) << c.confidence;
        EXPECT_EQ(pose->source, fq::Pose::FromLyapunov);
        EXPECT_EQ(pose->linear_velocity[2], 3);
        EXPECT_EQ(pose->angular_acceleration[0], 4);
    }
    // Before the world is aligned nothing is an estimate: status 2, not the filter's identity.
    Fixture f;
    EXPECT_EQ(f.impl.getPose(0.05)->tracking_state, 2);
    EXPECT_EQ(f.impl.getPoseAt(100)->tracking_state, 2);
}

// The device identifier names the Lyapunov filter's calibration file in the working directory; the
// constructor without one leaves it unset.
TEST(FusionFilter, DeviceIdentifierReachesTheCalibrationStore) {
    Impl named("dev-9", fq::FusionFilter::Config{}, [] { return 1.0; });
    const auto& store = w::AsyncFusionFilterAccess::lyap(named.filter).filter.calibrationStorage;
    EXPECT_EQ(store.getDeviceUUID(), "dev-9");
    EXPECT_EQ(store.getDirectory(), "./");
    Impl anonymous(fq::FusionFilter::Config{}, [] { return 1.0; });
    EXPECT_EQ(w::AsyncFusionFilterAccess::lyap(anonymous.filter).filter.calibrationStorage.getDeviceUUID(), "");
}

TEST(FusionFilter, PublicFacadeForwards) {
    fq::FusionFilter filter;
    filter.addImu(nullptr);
    filter.addPose(nullptr);
    auto imu = std::make_shared<fq::Imu>(stillImu(w::now()));
    filter.addImu(imu);
    const auto pose = filter.getPose(0);
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(pose->tracking_state, 2) << "no aligned state yet";
    filter.reset();

    // Over an implementation of the caller's: the calls reach it; none at all is refused.
    auto impl = std::make_shared<Impl>(fq::FusionFilter::Config{}, [] { return 100.0; });
    fq::FusionFilter over(impl);
    over.addImu(std::make_shared<fq::Imu>(stillImu(99.99)));
    EXPECT_EQ(FusionFilterImplAccess::bufferedImu(*impl), 1u);
    EXPECT_THROW(fq::FusionFilter(std::shared_ptr<Impl>()), std::invalid_argument);
}

// The synthetic sequence in its own z-up world (body = IMU): 200 Hz samples, exact poses at 30 Hz
// delivered 30 ms late. The service's thread runs only until the alignment; then the test steps it
// every 2 ms of virtual time. The alignment reads gravity off the accelerometer, whose bias on this
// sequence (0.12 m/s² across gravity) would tilt it by 0.7°: the samples come without it.
TEST(FusionFilterData, AlignsOnTheRestAndFollowsThePoses) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "missing synthetic sequence " << mav0;
    const auto samples = wq::test::readRecording(mav0);  // ground truth in the y-down world
    ASSERT_GT(samples.size(), 5000u);
    const Eigen::Matrix3d zUpFromYDown =
        Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
    struct Delayed {
        double arrival;
        fq::Pose pose;
    };
    std::vector<Delayed> poses;
    for (double t = samples.front().t; t <= samples.back().t; t += 1.0 / 30) {
        const w::PoseT truth = wq::test::groundTruthAt(samples, t);
        poses.push_back({t + 0.03, devicePose(t, zUpFromYDown * truth.R, zUpFromYDown * truth.t)});
    }

    wq::test::InFolder folder;
    std::atomic<std::int64_t> steadyNs{1'000'000'000};
    std::atomic<double> now{samples.front().t};
    Impl impl(fq::FusionFilter::Config{}, [&] { return now.load(); },
              Impl::SteadyClock{[&] { return steadyNs.load(); },
                                [&](std::int64_t until) {
                                    if (steadyNs.load() < until) steadyNs = until;
                                }});
    const auto imu = [&](const wq::test::Sample& s) {
        fq::Imu out;
        for (int i = 0; i < 3; ++i) {
            out.accel[i] = s.acc_g[i] - s.accBias_g[i];
            out.gyro[i] = s.gyro[i];
        }
        out.timestamp = s.t;
        return out;
    };
    std::size_t nextSample = 0, nextPose = 0;
    bool stepping = false;
    double sumP = 0, sumR = 0;
    int n = 0;
    for (int k = 0; nextSample < samples.size(); ++k) {
        now = samples.front().t + 0.002 * k;
        while (nextSample < samples.size() && samples[nextSample].t <= now) impl.addImu(imu(samples[nextSample++]));
        while (nextPose < poses.size() && poses[nextPose].arrival <= now) impl.addPose(poses[nextPose++].pose);
        if (!stepping) {
            if (!FusionFilterImplAccess::initialised(impl)) continue;
            EXPECT_LT(now - samples.front().t, 0.5);  // early in the 1.5 s rest
            impl.filter.reset(false);  // from here on the test paces the service
            stepping = true;
            continue;
        }
        if (!w::AsyncFusionFilterAccess::step(impl.filter)) continue;
        const double t = w::AsyncFusionFilterAccess::published(impl.filter).pose.time;
        if (t - samples.front().t < 3) continue;
        const auto out = impl.getPoseAt(t);
        ASSERT_EQ(out->tracking_state, 1);
        const w::PoseT P = fq::api_to_core(*out);
        const w::PoseT truth = wq::test::groundTruthAt(samples, t);
        const Eigen::Matrix3d Ra = FusionFilterImplAccess::alignmentRotation(impl);
        const Eigen::Vector3d ta = FusionFilterImplAccess::alignmentTranslation(impl);
        sumP += (P.t - (Ra * zUpFromYDown * truth.t + ta)).squaredNorm();
        sumR += std::pow(Eigen::AngleAxisd(P.R.transpose() * Ra * zUpFromYDown * truth.R).angle(), 2);
        ++n;
    }
    ASSERT_TRUE(stepping) << "never aligned";
    ASSERT_GT(n, 10000);
    const Eigen::Vector3d up = FusionFilterImplAccess::alignmentRotation(impl) * Eigen::Vector3d::UnitZ();
    const double upError = std::acos(std::clamp(up.dot(Eigen::Vector3d(0, -1, 0)), -1.0, 1.0));
    EXPECT_LT(upError, 0.5 * M_PI / 180) << up.transpose();
    const double rmsP = std::sqrt(sumP / n), rmsR = std::sqrt(sumR / n);
    EXPECT_LT(rmsP, 0.01);
    EXPECT_LT(rmsR, 0.5 * M_PI / 180);
    std::printf("public filter: up -> -y within %.4f deg; outputs vs the aligned poses: %.5f m, %.4f deg RMS\n",
                upError * 180 / M_PI, rmsP, rmsR * 180 / M_PI);

    // Predicted ahead of the creator's clock, on the published state.
    const auto ahead = impl.getPose(0.05);
    EXPECT_NEAR(ahead->timestamp, now.load() + 0.05, 1e-6);
    EXPECT_EQ(ahead->tracking_state, 1);
    EXPECT_EQ(ahead->source, fq::Pose::FromLyapunov);
}

}  // namespace
