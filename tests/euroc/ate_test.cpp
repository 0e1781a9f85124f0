// The trajectory error: alignments against known transforms (Eigen's own geometry as reference),
// the RMSE of isotropic noise against σ√3, and the time association table.
#include "ate.h"

#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

using wq::replay::PositionTrack;

PositionTrack helix(std::size_t n) {
    PositionTrack track;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 1.0 + 0.005 * double(i);
        track.t.push_back(t);
        track.p.emplace_back(std::cos(3 * t), std::sin(2 * t), 0.3 * t);
    }
    return track;
}

Eigen::Isometry3d known_motion() {
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.linear() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
    T.translation() = Eigen::Vector3d(0.4, -1.3, 2.1);
    return T;
}

TEST(Ate, RigidMotionIsRecoveredWithZeroError) {
    const PositionTrack truth = helix(400);
    const Eigen::Isometry3d T = known_motion();
    PositionTrack estimate = truth;
    for (auto& p : estimate.p) p = T.inverse() * p;  // the estimate lives in a moved frame
    std::string error;
    const auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
    ASSERT_TRUE(ate) << error;
    EXPECT_EQ(ate->used, truth.t.size());
    EXPECT_LT(ate->rigid.rmse, 1e-12);
    EXPECT_TRUE(ate->rigid.T.isApprox(T.matrix(), 1e-12)) << ate->rigid.T;
    EXPECT_NEAR(ate->similarity.scale, 1.0, 1e-12);
}

TEST(Ate, SimilarityFitGivesTheScaleBack) {
    const PositionTrack truth = helix(400);
    const Eigen::Isometry3d T = known_motion();
    const double s = 2.5;
    PositionTrack estimate = truth;
    for (auto& p : estimate.p) p = T.inverse() * p / s;  // truth = s·R·est + t
    std::string error;
    const auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
    ASSERT_TRUE(ate) << error;
    EXPECT_NEAR(ate->similarity.scale, s, 1e-12);
    EXPECT_LT(ate->similarity.rmse, 1e-12);
    EXPECT_GT(ate->rigid.rmse, 0.1);  // a rigid fit cannot absorb the scale
}

TEST(Ate, IsotropicNoiseGivesSigmaRootThree) {
    const PositionTrack truth = helix(10000);
    const double sigma = 0.01;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, sigma);
    PositionTrack estimate = truth;
    for (auto& p : estimate.p) p += Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    std::string error;
    const auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
    ASSERT_TRUE(ate) << error;
    EXPECT_NEAR(ate->rigid.rmse, sigma * std::sqrt(3.0), 0.1 * sigma * std::sqrt(3.0));
}

TEST(Ate, AssociationTable) {
    PositionTrack truth;
    truth.t = {1.000, 1.010, 1.020, 1.050};  // a 30 ms gap between the last two samples
    truth.p = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 2, 0), Eigen::Vector3d(0, 0, 4)};
    struct Case {
        double t;
        bool found;
        Eigen::Vector3d p;
    } cases[] = {
        {1.010, true, {1, 0, 0}},     // an exact sample
        {1.000, true, {0, 0, 0}},     // the first sample
        {1.015, true, {1, 1, 0}},     // halfway between two samples
        {1.0025, true, {0.25, 0, 0}}, // a quarter of the way
        {1.030, false, {}},           // bracketing samples 30 ms apart
        {1.050, true, {0, 0, 4}},     // the last sample itself
        {0.999, false, {}},           // before the ground truth
        {1.051, false, {}},           // after it
    };
    for (const Case& c : cases) {
        const auto p = wq::replay::position_at(truth, c.t);
        ASSERT_EQ(bool(p), c.found) << "t = " << c.t;
        if (p) {
            EXPECT_LT((*p - c.p).norm(), 1e-12) << "t = " << c.t;
        }
    }
}

TEST(Ate, TooFewOverlappingPosesGiveNoError) {
    PositionTrack truth = helix(10), estimate;
    estimate.t = {0.5, 1.01, 9.0};  // one inside the ground truth
    estimate.p.assign(3, Eigen::Vector3d::Zero());
    std::string error;
    EXPECT_FALSE(wq::replay::absolute_trajectory_error(estimate, truth, error));
    EXPECT_NE(error.find("only 1 poses overlap"), std::string::npos) << error;
}

// A 20 Hz estimate taken from the truth d seconds later or earlier, in a moved frame: the fit
// gives d back, and the fit does not confuse the shift with the rigid motion.
TEST(Ate, FittedLagGivesTheTimeShiftBack) {
    const PositionTrack truth = helix(2000);
    const Eigen::Isometry3d T = known_motion();
    for (const double d : {-0.013, -0.0016, 0.0, 0.004}) {
        PositionTrack estimate;
        for (double t = 1.2; t < 10.5; t += 0.05) {
            estimate.t.push_back(t);
            estimate.p.push_back(T.inverse() * *wq::replay::position_at(truth, t + d));
        }
        std::string error;
        const auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
        ASSERT_TRUE(ate) << error;
        EXPECT_NEAR(ate->lag_s, d, 2e-5) << "shift " << d;
        if (d != 0.0) {
            EXPECT_GT(ate->rigid.rmse, 0.5 * std::abs(d));  // the shift is an error of the ATE
        }
    }
    PositionTrack still;
    still.t = {1.0, 1.005, 1.01, 1.015};
    still.p.assign(4, Eigen::Vector3d(1, 2, 3));
    EXPECT_TRUE(std::isnan(wq::replay::fitted_lag(still, still)));
}

// Independent noise on each position: the error between consecutive poses is that of the
// differences of the noise, computed here from the noise itself; a constant offset adds nothing.
TEST(Ate, FrameToFrameErrorIsTheNoiseOfConsecutiveDifferences) {
    const PositionTrack truth = helix(10000);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.002);
    PositionTrack estimate = truth;
    std::vector<Eigen::Vector3d> e(truth.p.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
        e[i] = Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
        estimate.p[i] += e[i] + Eigen::Vector3d(0.05, 0, 0) * (i > 5000 ? 1.0 : 0.0);
    }
    estimate.t.erase(estimate.t.begin() + 100);  // one gap: that pair is not counted
    estimate.p.erase(estimate.p.begin() + 100);
    e.erase(e.begin() + 100);
    double sum = 0.0;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        if (i + 1 == 5000) continue;  // the step of the offset
        sum += (e[i + 1] - e[i]).squaredNorm();
        ++pairs;
    }
    std::string error;
    const auto ate = wq::replay::absolute_trajectory_error(estimate, truth, error);
    ASSERT_TRUE(ate) << error;
    const double expected = std::sqrt(sum / double(pairs));
    EXPECT_NEAR(ate->frame_to_frame_rmse, expected, 0.05 * expected);
    EXPECT_GT(ate->rigid.rmse, 0.01);  // the offset is in the ATE, not between consecutive poses
}

// Rest as the ground truth shows it: a still stretch, a slow creep under the bound, a move away
// and back inside the window (its ends agree, its middle does not), and times too near the ends.
TEST(Ate, StillWhereTheTruthDoesNotMove) {
    PositionTrack truth;
    for (int i = 0; i <= 600; ++i) {
        const double t = 1.0 + 0.005 * i;
        Eigen::Vector3d p(0, 0, 0);
        if (t > 2.0) p.x() = 0.003 * (t - 2.0);                                     // 3 mm/s
        if (t > 2.6 && t < 2.8) p.y() = 0.05 * std::sin(M_PI * (t - 2.6) / 0.2);   // away and back
        truth.t.push_back(t);
        truth.p.push_back(p);
    }
    struct Case {
        double t;
        bool still;
    } cases[] = {{1.5, true}, {2.3, true}, {2.7, false}, {2.9, false}, {3.15, true}, {1.1, false}, {3.9, false}};
    for (const Case& c : cases) EXPECT_EQ(wq::replay::still_at(truth, c.t), c.still) << "t = " << c.t;
    EXPECT_FALSE(wq::replay::still_at(truth, 2.3, 0.002));  // the creep is above 2 mm/s

    // The truth's own speed: zero at rest, the creep's 3 mm/s, the bump's rise, and only the creep
    // on a chord across the bump's top, where it turns back.
    struct Speed {
        double t, mps;
    } speeds[] = {{1.5, 0.0}, {2.3, 0.003}, {2.65, std::hypot(0.0003, 0.05) / 0.1}, {2.7, 0.003}};
    for (const Speed& c : speeds) {
        const auto v = wq::replay::speed_at(truth, c.t);
        ASSERT_TRUE(v) << "t = " << c.t;
        EXPECT_NEAR(*v, c.mps, 1e-6) << "t = " << c.t;
    }
    EXPECT_FALSE(wq::replay::speed_at(truth, 1.02));
    EXPECT_FALSE(wq::replay::speed_at(truth, 3.98));
}

// Rows on the recording's time base; refused rows name the file and the line, a time whose
// distance from the time base no nanosecond count holds included.
TEST(Ate, GroundTruthRowsAndTheirRefusals) {
    wq::test::TestFolder folder;
    constexpr std::int64_t t0_ns = 1403715273262142976;
    PositionTrack truth;
    std::string error;
    const std::string good = folder.write("good.csv", "#timestamp,x,y,z,qw\n1403715273262142976,1,2,3,1\n"
                                                      "1403715273272142976,1.5,2,3,1\r\n");
    ASSERT_TRUE(wq::replay::read_groundtruth(good, t0_ns, truth, error)) << error;
    ASSERT_EQ(truth.t.size(), 2u);
    EXPECT_DOUBLE_EQ(truth.t[1], 1.01);
    EXPECT_EQ(truth.p[1], Eigen::Vector3d(1.5, 2, 3));

    const struct {
        const char* rows;
        const char* line;
    } refused[] = {
        {"-9223372036854775808,0,0,0\n", ":1:"},
        {"1403715273262142976,0,nan,0\n", ":1:"},
        {"1403715273262142976,0,0,0\n1403715273262142976,0,0,0\n", ":2:"},
        {"1403715273262142976,0,0\n", ":1:"},
        {"#only a header\n", "no ground-truth rows"},
    };
    for (const auto& c : refused) {
        const std::string file = folder.write("refused.csv", c.rows);
        error.clear();
        EXPECT_FALSE(wq::replay::read_groundtruth(file, t0_ns, truth, error)) << c.rows;
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_NE(error.find(c.line), std::string::npos) << c.rows << ": " << error;
    }
}

}  // namespace
