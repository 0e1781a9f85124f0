// The Lyapunov pose filter on recorded motion, fed as the replaying filter feeds it: IMU samples
// and noisy 20 Hz poses spread over every IMU sample between two poses (linear translation,
// slerp), a correction at every sample. On a synthetic sequence with exact ground truth its output
// beats the poses in position and rotation and it learns the gyroscope bias without inventing a
// gravity tilt or an extrinsic rotation; on the EuRoC excerpt its positions beat the poses.
#include "slam/filters/lyapunov_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"
#include "tests/filters/recorded_motion.h"
#include "tests/support/euroc_csv.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using wq::test::kDeg;

using fq::pfil::LyapunovPoseFilter;

using wq::test::Sample;
using wq::test::readRecording;

struct RunResult {
    double inputPositionRms = 0, outputPositionRms = 0;
    double inputRotationRms = 0, outputRotationRms = 0;  // radians
    Eigen::Vector3d meanGyroOffsetError = Eigen::Vector3d::Zero();  // over the last 5 s
    LyapunovPoseFilter::State last;
};

// Poses every 10th sample (20 Hz at 200 Hz) with 5 mm per axis and 0.3° about a random axis
// (both scaled by noiseScale), interpolated over the samples between them. Errors from `from`
// seconds after the first sample: the poses' at their own times, the output's at every sample.
RunResult run(const std::vector<Sample>& samples, double from, double noiseScale = 1) {
    std::mt19937 rng(1);
    std::normal_distribution<double> mm5(0, 0.005 * noiseScale + 1e-15);
    std::normal_distribution<double> unit(0, 1);
    std::vector<Eigen::Vector3d> noisyP;
    std::vector<Eigen::Quaterniond> noisyQ;
    RunResult r;
    double sumIn = 0, sumRotIn = 0;
    int poses = 0;
    for (std::size_t k = 0; k < samples.size(); k += 10) {
        const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
        noisyQ.emplace_back(Eigen::Matrix3d(samples[k].R * Eigen::AngleAxisd(0.3 * kDeg * noiseScale, axis).toRotationMatrix()));
        noisyP.push_back(samples[k].p + Eigen::Vector3d(mm5(rng), mm5(rng), mm5(rng)));
        if (samples[k].t - samples.front().t < from) continue;
        sumIn += (noisyP.back() - samples[k].p).squaredNorm();
        sumRotIn += std::pow(Eigen::AngleAxisd(noisyQ.back().toRotationMatrix().transpose() * samples[k].R).angle(), 2);
        ++poses;
    }
    r.inputPositionRms = std::sqrt(sumIn / poses);
    r.inputRotationRms = std::sqrt(sumRotIn / poses);

    LyapunovPoseFilter f;
    f.dynamicCalibration = false;
    double sumOut = 0, sumRotOut = 0;
    int n = 0, tail = 0;
    const double start = samples.front().t, end = samples.back().t;
    for (std::size_t j = 0; j + 10 < samples.size(); ++j) {
        const std::size_t k = j / 10;
        const double a = double(j % 10) / 10;
        const Eigen::Vector3d p = (1 - a) * noisyP[k] + a * noisyP[k + 1];
        const Eigen::Matrix3d R = noisyQ[k].slerp(a, noisyQ[k + 1]).toRotationMatrix();
        const Sample& s = samples[j];
        f.update(wq::test::posePlain(s.t, R, p), wq::test::imuSample(s.t, s.acc_g, s.gyro));
        if (s.t - start < from) continue;
        const w::PoseT out = f.state.getPoseInExteroWorldFrame();
        sumOut += (out.t - s.p).squaredNorm();
        sumRotOut += std::pow(Eigen::AngleAxisd(out.R.transpose() * s.R).angle(), 2);
        ++n;
        if (end - s.t < 5) {
            r.meanGyroOffsetError += f.state.gyroOffset - s.gyroBias;
            ++tail;
        }
    }
    r.outputPositionRms = std::sqrt(sumOut / n);
    r.outputRotationRms = std::sqrt(sumRotOut / n);
    r.meanGyroOffsetError /= tail;
    r.last = f.state;
    return r;
}

TEST(LyapunovPoseFilterData, SyntheticSequenceBeatsItsPosesAndLearnsTheGyroscopeBias) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "missing synthetic sequence " << mav0;
    const auto samples = readRecording(mav0);
    ASSERT_GT(samples.size(), 5000u);
    // Exact poses: the learning itself finds the bias.
    const RunResult exact = run(samples, 5, 0);
    EXPECT_LT(exact.outputPositionRms, 5e-4);
    EXPECT_LT(exact.meanGyroOffsetError.cwiseAbs().maxCoeff(), 2e-4) << exact.meanGyroOffsetError.transpose();

    const RunResult r = run(samples, 5);
    RecordProperty("position_rms_ratio", std::to_string(r.outputPositionRms / r.inputPositionRms));
    RecordProperty("rotation_rms_ratio", std::to_string(r.outputRotationRms / r.inputRotationRms));
    EXPECT_LT(r.outputPositionRms, 0.7 * r.inputPositionRms) << r.outputPositionRms << " vs " << r.inputPositionRms;
    EXPECT_LT(r.outputRotationRms, 0.7 * r.inputRotationRms) << r.outputRotationRms << " vs " << r.inputRotationRms;
    // With 0.3° of pose noise the orientation error left after each correction exceeds the
    // per-step clamp of the offset learning (0.087·dt rad), so the learning works in its
    // saturated range; on this sequence that leaves about 0.003 rad/s on y (0.0027 to 0.0033
    // over noise seeds 1 to 6).
    EXPECT_LT(r.meanGyroOffsetError.cwiseAbs().maxCoeff(), 0.004) << r.meanGyroOffsetError.transpose();
    EXPECT_LT(r.last.gravityRotationVector.norm(), 0.5 * kDeg) << r.last.gravityRotationVector.transpose();
    EXPECT_LT(Eigen::AngleAxisd(r.last.extR).angle(), 0.5 * kDeg);
    std::printf("synthetic: position RMS %.5f m (poses %.5f), rotation RMS %.4f deg (poses %.4f), gyro offset error "
                "%.5f %.5f %.5f rad/s, tilt %.4f deg, extR %.4f deg\n",
                r.outputPositionRms, r.inputPositionRms, r.outputRotationRms / kDeg, r.inputRotationRms / kDeg,
                r.meanGyroOffsetError.x(), r.meanGyroOffsetError.y(), r.meanGyroOffsetError.z(),
                r.last.gravityRotationVector.norm() / kDeg, Eigen::AngleAxisd(r.last.extR).angle() / kDeg);
}

TEST(LyapunovPoseFilterData, EurocExcerptPositionsBeatThePoses) {
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "state_groundtruth_estimate0" / "data.csv")) << "missing " << mav0;
    const auto samples = readRecording(mav0);
    ASSERT_GT(samples.size(), 500u);
    const RunResult r = run(samples, 2);
    EXPECT_LT(r.outputPositionRms, r.inputPositionRms) << r.outputPositionRms << " vs " << r.inputPositionRms;
    std::printf("euroc-micro: position RMS %.5f m (poses %.5f), rotation RMS %.4f deg (poses %.4f)\n",
                r.outputPositionRms, r.inputPositionRms, r.outputRotationRms / kDeg, r.inputRotationRms / kDeg);
}

}  // namespace
