// The filter records and the interface's own operations: ImuData to Imu field by field, the null
// output state, a new extero, and the inherited getStateWithPred, reset and setResultCallback.
#include "slam/filters/filter.h"
#include "slam/filters/pose_filter_inputs.h"
#include "slam/impl/time/clock.h"

#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace {

using fq::pfil::Imu;
using fq::pfil::UnorderedPoseFilterBase;

TEST(FilterRecords, ImuTakesEveryFieldOfTheSample) {
    ImuData sample;
    sample.time = 12.5;
    sample.gyro = {0.1, 0.2, 0.3};
    sample.accel = {-0.01, 1.0, 0.02};
    sample.magn = {30, -20, 10};
    sample.extra3[0] = 0.4, sample.extra3[1] = 0.5, sample.extra3[2] = 0.6;
    // (x, y, z, w) of a unit quaternion that is not symmetric in its coefficients.
    const Eigen::Quaterniond q = Eigen::Quaterniond(0.9, 0.1, -0.3, 0.2).normalized();
    sample.extra4[0] = q.x(), sample.extra4[1] = q.y(), sample.extra4[2] = q.z(), sample.extra4[3] = q.w();
    sample.temperature = 310.25f;
    const Imu imu(sample);
    EXPECT_EQ(imu.t, 12.5);
    EXPECT_EQ(imu.gyro, sample.gyro);
    EXPECT_EQ(imu.acc, sample.accel);
    EXPECT_EQ(imu.magneto, sample.magn);
    EXPECT_EQ(imu.linAcc, Eigen::Vector3d(0.4, 0.5, 0.6));
    EXPECT_EQ(imu.quat.coeffs(), q.coeffs());
    EXPECT_EQ(imu.temperature, 310.25);

    // Each flag byte alone lands in the flag of its position; an unset temperature stays -1.
    for (int k = 0; k < 8; ++k) {
        ImuData one;
        one.flags[k] = 1;
        const Imu r(one);
        const bool flags[8] = {r.hasAcc, r.hasGyro, r.hasMagneto, r.hasLinAcc, r.hasQuat,
                               r.accSaturated[0], r.accSaturated[1], r.accSaturated[2]};
        for (int j = 0; j < 8; ++j) EXPECT_EQ(flags[j], j == k) << "byte " << k << ", flag " << j;
        EXPECT_EQ(r.temperature, -1.0);
    }
}

TEST(FilterRecords, NullStateAndNewExtero) {
    for (const auto& s : {UnorderedPoseFilterBase::OutputState::Zero(), UnorderedPoseFilterBase::OutputState{}}) {
        EXPECT_EQ(s.pose.time, -1);
        EXPECT_EQ(s.confidence, -1);
        EXPECT_EQ(static_cast<std::int32_t>(s.poseFrom), 21);
        EXPECT_EQ(s.pose.R, Eigen::Matrix3d::Identity());
        EXPECT_EQ(s.pose.t, Eigen::Vector3d::Zero());
        for (const Eigen::Vector3d& v : {s.speed, s.linAcc, s.gyro, s.angAcc, s.accOffset, s.gyroOffset}) {
            EXPECT_EQ(v, Eigen::Vector3d::Zero());
        }
    }
    static_assert(std::is_same_v<fq::pfil::OutputState, UnorderedPoseFilterBase::OutputState>);
    static_assert(sizeof(w::OnPoseFrom) == 4);

    const fq::Transform_<double> pose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3));
    for (double confidence : {-1.0, 0.0, 0.5, 1.0}) {
        const fq::pfil::Extero e(4.0, pose, confidence);
        EXPECT_FALSE(e.reloc) << confidence;
        EXPECT_EQ(e.confidence, confidence);
        EXPECT_EQ(e.pose.t, pose.t);
        EXPECT_EQ(e.t, 4.0);
    }
}

// The smallest implementation: it records the times it is asked for.
class RecordingFilter : public w::Filter {
public:
    void update_extero(const w::PoseT&, double, bool) override {}
    void update_imu(const ImuData&) override {}
    OutputState getStateAt(double t) override {
        asked.push_back(t);
        OutputState s = OutputState::Zero();
        s.pose.time = t;
        return s;
    }
    void publish(const OutputState& s) { result_callback(s); }
    bool hasCallback() const { return static_cast<bool>(result_callback); }
    std::vector<double> asked;
};

TEST(FilterInterface, InheritedOperations) {
    RecordingFilter filter;
    // getStateWithPred asks for now + prediction whatever the gains and the extra time.
    const double before = w::now();
    filter.getStateWithPred(0.25, 0, 0, 0);
    filter.getStateWithPred(0.25, 7, -3, 100);
    const double after = w::now();
    ASSERT_EQ(filter.asked.size(), 2u);
    for (double t : filter.asked) {
        EXPECT_GE(t, before + 0.25);
        EXPECT_LE(t, after + 0.25);
    }

    // reset says it is not implemented at DEV level and does nothing else.
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEV);
        filter.reset(true);
        EXPECT_NE(capture.text().find("Calling unimplemented void Filter::reset(bool)"), std::string::npos);
    }
    EXPECT_FALSE(filter.hasCallback());
    double published = 0;
    filter.setResultCallback([&](const w::Filter::OutputState& s) { published = s.pose.time; });
    filter.publish(filter.getStateAt(3.5));
    EXPECT_EQ(published, 3.5);
}

}  // namespace
