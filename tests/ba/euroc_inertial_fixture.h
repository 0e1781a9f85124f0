// The semi-synthetic EuRoC window of the visual-inertial tests and benchmark: keyframes every
// fourth frame of the excerpt from the first frame with ground truth, at the ground-truth body
// poses in a gravity-aligned world (y down as the SLAM's gravity, origin at the first keyframe),
// increments from the recording's IMU (raw, or corrected by the biases its ground truth shows),
// and synthetic points seen through the excerpt's rig.
#pragma once

#include "slam/calibration/calibration.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/euroc_rig.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace inertial_test {

struct EurocRecording {
    wq::test::EurocGroundTruth gt;
    std::vector<ImuData> imu;           // in file order, accelerometer in units of |g|
    std::vector<double> frames;         // the stereo pairs' times from the first with ground truth
    wq::test::EurocBiases bias;         // estimated from the ground truth
    MultiCameras rig;

    explicit EurocRecording(const std::filesystem::path& mav0)
        : gt(wq::test::EurocGroundTruth::read(mav0)),
          imu(wq::test::read_euroc_imu(mav0)),
          rig(convert_calibration(wq::test::read_euroc_rig(mav0).calibration())) {
        for (const auto& pair : wq::test::euroc_pairs(mav0)) {
            const double t = double(std::stoll(pair.first.stem().string())) * 1e-9;
            if (t >= gt.begin_time() && t <= gt.end_time()) frames.push_back(t);
        }
        if (frames.empty()) throw std::runtime_error("no stereo frame with ground truth in " + mav0.string());
        bias = wq::test::estimate_euroc_biases(gt, imu, wq::test::ImuTrajectory::gravity().norm());
        origin_ = gt.pose_at(frames[0]).t;
    }

    // The recording's z-up world turned so that gravity points along +y.
    static Eigen::Matrix3d to_slam_world() {
        Eigen::Matrix3d A;
        A << 1, 0, 0, 0, 0, -1, 0, 1, 0;
        return A;
    }

    w::PoseT pose(double t) const {
        const fq::Transform_<double> T = gt.pose_at(t);
        fq::Transform_<double> S;
        S.R = to_slam_world() * T.R;
        S.t = to_slam_world() * (T.t - origin_);
        return w::PoseT(S, t);
    }

    // World velocity by the ground truth's ±25 ms central difference.
    Velocity velocity(double t) const {
        const double a = std::max(t - 0.025, gt.begin_time()), b = std::min(t + 0.025, gt.end_time());
        return Velocity(Eigen::Vector3d(to_slam_world() * (gt.pose_at(b).t - gt.pose_at(a).t) / (b - a)));
    }

    // The IMU over [ti, tj]: each stretch between consecutive samples, clipped to the interval, held
    // at the readings interpolated at its middle; `corrected` subtracts the estimated biases.
    std::vector<ImuStep> steps(double ti, double tj, bool corrected) const {
        std::vector<ImuStep> out;
        for (std::size_t i = 0; i + 1 < imu.size(); ++i) {
            const double a = std::max(imu[i].time, ti), b = std::min(imu[i + 1].time, tj);
            if (!(b > a)) continue;
            const double u = ((a + b) / 2 - imu[i].time) / (imu[i + 1].time - imu[i].time);
            ImuStep s;
            s.gyro = (1 - u) * imu[i].gyro + u * imu[i + 1].gyro;
            s.acc = (1 - u) * imu[i].accel + u * imu[i + 1].accel;
            s.dt = b - a;
            if (corrected) {
                s.gyro -= bias.gyro;
                s.acc -= bias.accel_g;
            }
            out.push_back(s);
        }
        return out;
    }

    // `keyframes` keyframes, one every `every` frames from the first frame with ground truth.
    KeyframeMotion motion(int keyframes, int every, bool corrected) const {
        if (std::size_t((keyframes - 1) * every) >= frames.size())
            throw std::runtime_error("the EuRoC excerpt holds too few frames with ground truth");
        KeyframeMotion m;
        for (int k = 0; k < keyframes; ++k) {
            const double t = frames[std::size_t(k * every)];
            m.poses.push_back(pose(t));
            m.velocities.push_back(velocity(t));
        }
        m.steps = [this, poses = m.poses, corrected](int k) {
            return steps(poses[k].time, poses[k + 1].time, corrected);
        };
        return m;
    }

private:
    Eigen::Vector3d origin_ = Eigen::Vector3d::Zero();
};

// The test and benchmark window: 13 keyframes every fourth frame (2.4 s), 2,000 points, 0.5 px.
inline InertialMap euroc_inertial_map(const EurocRecording& recording, bool corrected) {
    InertialMapOptions o;
    return InertialMap(recording.rig, recording.motion(o.keyframes, 4, corrected), o);
}

}  // namespace inertial_test
