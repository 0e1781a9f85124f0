// The public fusion filter with an injected clock: no alignment with nine samples, a pose at the
// newest sample time, or a moving device; the alignment from still samples maps the pose used
// onto R_g at the origin; reset forgets it; the saturation flags and the unset temperature;
// poseConvert's status and confidence rules, NaN included.
#include "slam/filters/fusion_filter_impl.h"

#include "slam/impl/misc/clock.h"
#include "tests/filters/async_access.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {

struct FusionFilterImplAccess {
    static bool initialised(FusionFilter::FusionFilterImpl& f) { return f.initialised; }
    static std::size_t bufferedImu(FusionFilter::FusionFilterImpl& f) { return f.imus.size(); }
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
        // The same pose now reaches the service as R_g at the origin.
        f.impl.addPose(devicePose(10.05, R, p));
        const auto& exteros = w::AsyncFusionFilterAccess::lyap(f.impl.filter).exteros;
        ASSERT_EQ(exteros.size(), 1u);
        const auto& e = exteros.begin()->second;
        EXPECT_LT(e.pose.t.norm(), 1e-12);
        // The pose becomes R_g: the accelerometer's reading at rest (−z of the IMU) maps onto the
        // world's reading at rest, −y (gravity along +y).
        EXPECT_LT((e.pose.R * Eigen::Vector3d(0, 0, -1) - Eigen::Vector3d(0, -1, 0)).norm(), 1e-6);
        f.impl.init();
        EXPECT_FALSE(FusionFilterImplAccess::initialised(f.impl));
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
    // Before any pose: the null state stamped with the current time, status 0.
    Fixture f;
    const auto early = f.impl.getPose(0.05);
    EXPECT_EQ(early->timestamp, 100);
    EXPECT_EQ(early->confidence, -1);
    EXPECT_EQ(early->tracking_state, 0);
}

TEST(FusionFilter, PublicFacadeForwards) {
    fq::FusionFilter filter;
    filter.addImu(nullptr);
    filter.addPose(nullptr);
    auto imu = std::make_shared<fq::Imu>(stillImu(w::now()));
    filter.addImu(imu);
    const auto pose = filter.getPose(0);
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(pose->tracking_state, 0);
    filter.reset();
}

}  // namespace
