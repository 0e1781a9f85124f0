// The unordered pose filter: null states, close poses spread over the IMU times between them
// (geodesic rotation, linear translation, mean confidence), the 0.1 s limit, duplicates, the
// relocalisation mark, replaced samples, the initialise-initialise-replay start, batch pruning,
// the confidence of a suspended state, isGyroStatic, refused non-finite input, the traces; and late poses on
// the synthetic sequence replaying to the same Lyapunov state as poses delivered on time.
#include "slam/filters/unordered_pose_filter.h"

#include "tests/filters/lyapunov_samples.h"
#include "tests/filters/recorded_motion.h"
#include "tests/filters/unordered_access.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using fq::pfil::Extero;
using fq::pfil::Imu3DofPoseFilter;
using fq::pfil::LyapunovPoseFilter;
using Unordered = fq::pfil::UnorderedPoseFilter<LyapunovPoseFilter>;
using Access = fq::pfil::UnorderedPoseFilterAccess<LyapunovPoseFilter>;
using wq::test::posePlain;
using wq::test::restSample;

// The axis may have any non-zero length: AngleAxisd expects a unit vector, so it is normalised
// here. (1, 2, 0), of length √5, is passed in below.
Eigen::Matrix3d rotationAbout(const Eigen::Vector3d& axis, double angle) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// The marks of the state returned while there is nothing to report: time and confidence −1 and an
// undefined source. `what` names the failing situation in the test's output.
void expectNull(const fq::pfil::OutputState& s, const char* what) {
    EXPECT_EQ(s.pose.time, -1) << what;
    EXPECT_EQ(s.confidence, -1) << what;
    EXPECT_EQ(s.poseFrom, w::FromUndef) << what;
}

TEST(UnorderedPoseFilter, NullStateWithoutBothStreamsAndRefusedInput) {
    // A state needs an input that carries both a sample and a pose. Each instance here lacks one
    // part of that, so each must give the null state.
    Unordered fresh("lyap");
    expectNull(Access::lastState(fresh), "new");
    Unordered imuOnly("lyap");
    for (int k = 0; k < 20; ++k) imuOnly.addImu(restSample(10 + 0.005 * k));
    expectNull(Access::lastState(imuOnly), "IMU only");
    Unordered poseOnly("lyap");
    poseOnly.addExtero(posePlain(10, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    poseOnly.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    expectNull(Access::lastState(poseOnly), "poses only");
    // Both, but no sample between two close poses: nothing carries a pose yet.
    imuOnly.addExtero(posePlain(10.2, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    expectNull(Access::lastState(imuOnly), "no spread pose");

    // Each call has exactly one non-finite part: a sample's time, a pose's time, its position, its
    // confidence. A NaN time would also be unusable as an ordered key, since it compares false
    // with everything. Nothing is cleared between the calls, so a single accepted input would
    // leave a container non-empty below.
    Unordered refused("lyap");
    refused.addImu(restSample(std::nan("")));
    refused.addExtero(posePlain(std::nan(""), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    refused.addExtero(posePlain(1, Eigen::Matrix3d::Identity(), Eigen::Vector3d(std::nan(""), 0, 0), 10), false);
    refused.addExtero(posePlain(1, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), std::nan("")), false);
    EXPECT_TRUE(refused.imus.empty());
    EXPECT_TRUE(refused.syncedInputs.empty());
    EXPECT_TRUE(refused.exteros.empty());
}

// Samples every 10 ms from 10.00 to 10.20 s and a first pose at 10.00.
struct Spread {
    Unordered u{"lyap"};
    Spread() {
        // The bound is inclusive: 21 samples, of which the last, at 10.20, is the newest input
        // that the replay tests expect to reach.
        for (int k = 0; k <= 20; ++k) u.addImu(restSample(10 + 0.01 * k));
        // With no earlier pose to pair with, this one is stored but spread over nothing. It
        // becomes the left end for the next pose.
        u.addExtero(posePlain(10, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    }
    // The times are doubles and are looked up exactly, so a test must ask for a value that equals
    // 10 + 0.01 * k to the last bit. at() throws for a time without an input instead of adding an
    // empty one.
    const Extero& at(double t) const { return u.syncedInputs.at(t).extero; }
};

TEST(UnorderedPoseFilter, ClosePosesAreSpreadOverTheSamplesBetweenThem) {
    const Eigen::Matrix3d R2 = rotationAbout(Eigen::Vector3d(1, 2, 0), 0.2);
    const Eigen::Vector3d p2(0.05, -0.02, 0.1);
    {
        Spread s;
        // The interval is 0.05 s long, so the samples 10.01 … 10.05 get the fractions 0.2, 0.4,
        // 0.6, 0.8 and 1. At 10.02 the translation is 0.4 · p2 = (0.02, −0.008, 0.04).
        s.u.addExtero(posePlain(10.05, R2, p2, 10), false);
        // Confidence 0 marks an input without a pose; the checks below use it in the same sense.
        // The interval is open on the left and closed on the right.
        EXPECT_EQ(s.at(10).confidence, 0);  // the left end is untouched
        const Eigen::Quaterniond q2(R2);
        for (int k = 1; k <= 5; ++k) {
            const double t = 10 + 0.01 * k;
            const double f = (t - 10) / 0.05;
            const Extero& e = s.at(t);
            EXPECT_EQ(e.t, t);
            EXPECT_EQ(e.confidence, 10);
            EXPECT_LT((e.pose.t - f * p2).norm(), 1e-12) << t;
            // The reference interpolates on the quaternion sphere, which turns about one fixed
            // axis at a constant rate. Blending the matrices element by element would not give a
            // rotation.
            const Eigen::Quaterniond slerp = Eigen::Quaterniond::Identity().slerp(f, q2);
            EXPECT_LT((e.pose.R - slerp.toRotationMatrix()).norm(), 1e-12) << t;
        }
        EXPECT_EQ(s.at(10.05).pose.t, p2);  // f = 1
        // The first sample past the right end has no later pose to be interpolated towards.
        EXPECT_EQ(s.at(10.06).confidence, 0);
    }
    {
        // 0.1 s or more apart: stored, nothing spread.
        Spread s;
        // The extra nanosecond is needed: in doubles 10.1 − 10 comes out slightly below 0.1, which
        // would put the pair inside the limit.
        s.u.addExtero(posePlain(10.1 + 1e-9, R2, p2, 10), false);
        for (const auto& [t, input] : s.u.syncedInputs) EXPECT_EQ(input.extero.confidence, 0) << t;
        EXPECT_EQ(s.u.exteros.size(), 2u);
    }
    {
        // Confidences 5 and 50: mean 27.5 and the VERBOSE line. A pose of confidence 0 in
        // between is skipped as a left end.
        Spread s;
        // The stored pose is edited in place, because Spread adds it with confidence 10. The next
        // spread reads the new value: (5 + 50) / 2 = 27.5.
        s.u.exteros.begin()->second.confidence = 5;
        // If this pose served as the left end, the spread from 10.04 would reach only 10.03 and
        // 10.04. The loop below finds 27.5 at 10.01 and 10.02 as well, so the interval began at
        // 10.00.
        s.u.addExtero(posePlain(10.02, R2, p2, 0), false);
        wq::test::SlamConsoleCapture capture(fq::log::VERBOSE);
        s.u.addExtero(posePlain(10.04, R2, p2, 50), false);
        const std::string text = capture.text();
        EXPECT_NE(text.find("add strange input : 5 50"), std::string::npos) << text;
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.at(10 + 0.01 * k).confidence, 27.5) << k;
    }
    {
        // A duplicate time keeps the stored pose, which the spread uses.
        Spread s;
        s.u.addExtero(posePlain(10.05, R2, p2, 10), false);
        // The second pose differs in rotation, position and confidence. Had it been used, the
        // input at 10.05 would hold (1, 1, 1) and the mean confidence (10 + 30) / 2 = 20.
        s.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 1, 1), 30), false);
        EXPECT_EQ(s.u.exteros.at(10.05).pose.t, p2);
        EXPECT_EQ(s.at(10.05).pose.t, p2);
        EXPECT_EQ(s.at(10.05).confidence, 10);
    }
    {
        // A sample arriving after its interval was spread stays IMU-only; a sample at an existing
        // time replaces the sample and keeps the spread pose.
        Spread s;
        s.u.addExtero(posePlain(10.05, R2, p2, 10), false);
        // 10.045 lies inside the interval, but spreading is done when a pose arrives, not when a
        // sample does.
        s.u.addImu(restSample(10.045));
        EXPECT_EQ(s.at(10.045).confidence, 0);
        // Only the gyro value differs from the stored sample, which is enough to tell the two
        // apart after the replacement.
        auto replacement = restSample(10.03);
        replacement.gyro = Eigen::Vector3d(0.1, 0, 0);
        s.u.addImu(replacement);
        EXPECT_EQ(s.u.syncedInputs.at(10.03).imu.gyro, replacement.gyro);
        EXPECT_EQ(s.at(10.03).confidence, 10);
    }
}

TEST(UnorderedPoseFilter, RelocalisationMarksTheNextInputOnly) {
    Spread s;
    s.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    // Two calls save two states, so the count taken below can show whether the relocalisation
    // erases any.
    Access::lastState(s.u);
    Access::lastState(s.u);
    const std::size_t saved = s.u.states.size();
    // 10.065 falls between two samples, so the mark goes to the first input after it, 10.07. The
    // pose is only 0.015 s after the one at 10.05 and would be close enough to spread without the
    // relocalisation flag.
    s.u.addExtero(posePlain(10.065, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.3, 0, 0), 10), true);
    EXPECT_TRUE(s.at(10.07).reloc);
    EXPECT_EQ(s.at(10.07).confidence, 0);  // not spread in that call
    EXPECT_EQ(s.u.states.size(), saved);
    s.u.addExtero(posePlain(10.5, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), true);
    EXPECT_TRUE(s.at(10.2).reloc);  // past every input: the newest
}

// Follows the list of saved states through the start-up and then through poses that arrive behind
// the newest state. What a pose erases depends on where its interval starts, not on the pose's own
// time.
TEST(UnorderedPoseFilter, InitialisesTwiceThenReplays) {
    Spread s;
    s.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.01, 0, 0), 10), false);
    const auto first = Access::lastState(s.u);
    EXPECT_EQ(first.pose.time, 10.05);  // the newest input with a pose
    EXPECT_EQ(first.confidence, 10);
    EXPECT_EQ(first.poseFrom, w::FromStereo);
    EXPECT_EQ(s.u.states.size(), 1u);
    // The newest input with a pose is still 10.05, so the second saved state stands at the same
    // time as the first.
    Access::lastState(s.u);
    EXPECT_EQ(s.u.states.size(), 2u);  // initialised again
    const auto third = Access::lastState(s.u);
    EXPECT_EQ(third.pose.time, 10.2);  // replayed to the newest input
    // The two initial states at 10.05 plus one for each of the 15 samples from 10.06 to 10.20.
    EXPECT_EQ(s.u.states.size(), 17u);
    EXPECT_TRUE(third.angAcc.allFinite());
    // The next pose's interval starts at the oldest saved state: nothing is erased, nothing replayed.
    s.u.addExtero(posePlain(10.1, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.02, 0, 0), 10), false);
    EXPECT_EQ(s.u.states.size(), 17u);
    // A later one erases the states from its interval's start and the replay redoes them.
    s.u.addExtero(posePlain(10.15, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.03, 0, 0), 10), false);
    // The interval runs from 10.10 to 10.15, and the state at its start goes too. What stays is
    // the two at 10.05 and those at 10.06 to 10.09, from which the next call replays.
    EXPECT_NEAR(s.u.states.back().t, 10.09, 1e-12);
    const auto fourth = Access::lastState(s.u);
    EXPECT_EQ(fourth.pose.time, 10.2);
    EXPECT_EQ(s.u.states.back().t, 10.2);

    // A pose whose interval starts before the oldest saved state erases nothing.
    Spread early;
    early.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    Access::lastState(early.u);
    Access::lastState(early.u);
    Access::lastState(early.u);
    const std::size_t saved = early.u.states.size();
    // This pose has no earlier one to form an interval with. The next, at 10.03, pairs with the
    // pose at 10.00, and that interval starts before the oldest saved state at 10.05.
    early.u.addExtero(posePlain(9.99, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    early.u.addExtero(posePlain(10.03, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    EXPECT_EQ(early.u.states.size(), saved);
}

TEST(UnorderedPoseFilter, AngularAccelerationOnceThreeStatesAreSaved) {
    Spread s;
    for (int k = 1; k <= 20; ++k) {
        // Samples at these times exist already and are replaced, so the measured rate climbs by
        // 0.1 rad/s every 0.01 s, a slope of 10 rad/s². The one at 10.00 stays at rest.
        auto turning = restSample(10 + 0.01 * k);
        turning.gyro = Eigen::Vector3d(0, 0, 0.1 * k);
        s.u.addImu(turning);
    }
    s.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    // The first two calls only initialise, both at 10.05. A quotient over those two states would
    // divide by a zero time step, so the result stays zero until a third state exists.
    EXPECT_EQ(Access::lastState(s.u).angAcc, Eigen::Vector3d::Zero());
    EXPECT_EQ(Access::lastState(s.u).angAcc, Eigen::Vector3d::Zero());
    const auto third = Access::lastState(s.u);
    ASSERT_GT(s.u.states.size(), 2u);
    const auto& a = s.u.states[s.u.states.size() - 1];
    const auto& b = s.u.states[s.u.states.size() - 2];
    // Exact equality holds because the expectation repeats the same arithmetic on the two newest
    // saved states. The rates are the corrected ones, with the filter's own estimate applied, not
    // the raw samples.
    EXPECT_EQ(third.angAcc, (a.getCorrectedGyro() - b.getCorrectedGyro()) / (a.t - b.t));
    EXPECT_NE(third.angAcc, Eigen::Vector3d::Zero());
}

TEST(UnorderedPoseFilter, PrunesInBatchesOfMoreThan500) {
    // The two counts sit on either side of the limit: 500 outdated inputs are tolerated, 501 are
    // dropped together. The old samples end at 1.5 s at the latest, far outside the 3 s that are
    // kept.
    for (int old : {500, 501}) {
        Unordered u("lyap");
        for (int k = 0; k < old; ++k) u.addImu(restSample(1 + 0.001 * k));
        for (int k = 0; k <= 300; ++k) u.addImu(restSample(5 + 0.01 * k));  // the last 3 s
        u.addImu(restSample(8.005));
        // Pruned before the new sample is stored: 5.00 .. 8.00 stay.
        EXPECT_EQ(u.syncedInputs.size(), old == 500 ? 802u : 302u) << old;
        // The sample store is not shortened along with the synchronised inputs: it still holds the
        // old samples, the 301 recent ones and the last.
        EXPECT_EQ(u.imus.size(), static_cast<std::size_t>(old + 302)) << old;
    }
    Unordered u("lyap");
    for (int k = 0; k < 530; ++k)
        u.addExtero(posePlain(1 + 0.2 * k, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    // Three seconds hold about 16 poses at this spacing. Once more than 500 older ones have
    // gathered they go at once, and the few poses that follow leave the count far below 50. The
    // next check makes sure that the last 3 s survive.
    EXPECT_LT(u.exteros.size(), 50u);
    EXPECT_GE(u.exteros.rbegin()->first - u.exteros.begin()->first, 3.0);
}

TEST(UnorderedPoseFilter, SuspendedStateReportsOnlyARecentPoseConfidence) {
    for (bool suspended : {false, true}) {
        for (double age : {0.04, 0.06}) {
            Spread s;
            s.u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            Access::lastState(s.u);
            Access::lastState(s.u);
            Access::lastState(s.u);
            // The flag is set on the saved newest state, so that state must outlive the next pose.
            // It does: the previous pose is at 10.05, where the oldest state stands, so nothing is
            // erased and nothing is replayed over the flag.
            s.u.states.back().integrationSuspended = suspended;
            s.u.addExtero(posePlain(10.2 - age, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 30), false);
            const auto out = Access::lastState(s.u);
            ASSERT_EQ(out.pose.time, 10.2);
            // The 30 is the confidence of the stored pose itself, not the mean with its
            // neighbour's 10. While integration is suspended it is reported only if the pose is
            // less than 0.05 s older than the state.
            const double expected = (!suspended || age < 0.05) ? 30 : -1;
            EXPECT_EQ(out.confidence, expected) << suspended << " " << age;
        }
    }
}

TEST(UnorderedPoseFilter, GyroStaticNeedsTenSamples) {
    struct Case {
        int samples;
        double threshold;
        bool expected;
    };
    // Nine samples are too few whatever the threshold. Ten samples of zero rate pass a tiny
    // threshold but not a threshold of 0, so the comparison is strict.
    for (const Case& c : {Case{9, 1.0, false}, Case{10, 1e-9, true}, Case{10, 0.0, false}, Case{50, 0.5, true}}) {
        Unordered u("lyap");
        for (int k = 0; k < c.samples; ++k) u.addImu(restSample(10 + 0.005 * k));
        EXPECT_EQ(u.isGyroStatic(c.threshold, 0.1), c.expected) << c.samples << " " << c.threshold;
    }
    Unordered moving("lyap");
    for (int k = 0; k < 50; ++k) {
        auto sample = restSample(10 + 0.005 * k);
        // A steady turn has no spread at all, yet 0.3 rad/s must not count as static under a limit
        // of 0.2: the size of the rate matters, not only its variation.
        sample.gyro = Eigen::Vector3d(0.3, 0, 0);
        moving.addImu(sample);
    }
    EXPECT_FALSE(moving.isGyroStatic(0.2, 0.1));
    EXPECT_FALSE(Unordered("lyap").isGyroStatic(1, 0.1));
}

TEST(UnorderedPoseFilter, LightFilterInstanceReplaysToo) {
    fq::pfil::UnorderedPoseFilter<Imu3DofPoseFilter> u("lyapLight");
    for (int k = 0; k <= 20; ++k) {
        auto sample = restSample(10 + 0.01 * k);
        // These flags are set only here; the Lyapunov tests feed samples that carry just the
        // accelerometer and the gyro.
        sample.hasLinAcc = sample.hasQuat = true;
        u.addImu(sample);
    }
    u.addExtero(posePlain(10, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
    u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.01, 0, 0), 10), false);
    // Two initialisations and the first replay. The call after the loop finds no newer input and
    // must still report the state at 10.2.
    for (int k = 0; k < 3; ++k) fq::pfil::UnorderedPoseFilterAccess<Imu3DofPoseFilter>::lastState(u);
    const auto out = fq::pfil::UnorderedPoseFilterAccess<Imu3DofPoseFilter>::lastState(u);
    EXPECT_EQ(out.pose.time, 10.2);
    EXPECT_EQ(out.accOffset, Eigen::Vector3d::Zero());
    // Clearing has to reset the wrapped filter as well as the four containers; otherwise its old
    // state would remain initialised without any inputs behind it.
    u.clear();
    EXPECT_TRUE(u.states.empty() && u.imus.empty() && u.exteros.empty() && u.syncedInputs.empty());
    EXPECT_FALSE(u.filter.state.initialized);
}

// The synthetic sequence with exact 20 Hz poses, fed (a) each right after its IMU sample and (b)
// 30-80 ms late, in order; the replay asked every 2 ms of virtual time. Both end in the same state.
TEST(UnorderedPoseFilterData, LatePosesReplayToTheSameState) {
    // The sequence is read from the build tree. If it is absent the test fails instead of passing
    // without data.
    const std::filesystem::path mav0 = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "mav0";
    ASSERT_TRUE(std::filesystem::exists(mav0 / "imu0" / "data.csv")) << "missing synthetic sequence " << mav0;
    std::vector<wq::test::Sample> samples = wq::test::readRecording(mav0);
    ASSERT_GT(samples.size(), 1000u);
    samples.resize(std::min<std::size_t>(samples.size(), 2000));  // 10 s

    const auto runWith = [&](bool late) {
        Unordered u("lyap");
        // A fixed seed gives the same delays on every run, so a failure can be reproduced.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> delay(0.03, 0.08);
        struct Pending {
            double arrival;
            Extero pose;
        };
        std::deque<Pending> pending;
        std::size_t next = 0;
        double lastArrival = 0;
        // The loop also waits for the queue to empty, since the last poses arrive after the last
        // sample. Stopping at the last sample would leave the late run short of poses that the
        // other run has.
        for (double now = samples.front().t; next < samples.size() || !pending.empty(); now += 0.002) {
            while (next < samples.size() && samples[next].t <= now) {
                const auto& s = samples[next];
                u.addImu(wq::test::imuSample(s.t, s.acc_g, s.gyro));
                if (next % 10 == 0) {
                    // Taking the maximum with the previous arrival keeps the queue ordered by
                    // arrival, which the delivery loop below relies on because it looks only at
                    // the front. Without delay the pose is due at once and is delivered in the
                    // same 2 ms step, after its sample.
                    const double arrival = late ? std::max(lastArrival, s.t + delay(rng)) : s.t;
                    lastArrival = arrival;
                    pending.push_back({arrival, posePlain(s.t, s.R, s.p, 50)});
                }
                ++next;
            }
            while (!pending.empty() && pending.front().arrival <= now) {
                // A late pose erases the states from the start of its interval, and the next call
                // replays them over the spread poses. The last pass over an interval therefore
                // sees the same inputs in both runs, which is why the end states can agree.
                u.addExtero(pending.front().pose, false);
                pending.pop_front();
            }
            Access::lastState(u);
        }
        Access::lastState(u);
        return u.filter.state;
    };
    const LyapunovPoseFilter::State a = runWith(false);
    const LyapunovPoseFilter::State b = runWith(true);
    ASSERT_EQ(a.t, b.t);
    EXPECT_LT((a.rotation - b.rotation).norm(), 1e-12);
    EXPECT_LT((a.position - b.position).norm(), 1e-12);
    EXPECT_LT((a.velocity - b.velocity).norm(), 1e-12);
    EXPECT_LT((a.accOffset - b.accOffset).norm(), 1e-12);
    EXPECT_LT((a.gyroOffset - b.gyroOffset).norm(), 1e-12);
    // Two runs over a motionless sequence would agree trivially.
    EXPECT_GT(a.position.norm(), 0.01);  // the sequence moved
}

}  // namespace

namespace {

// The traces: the five files named after the instance need the console at DEV too;
// "vio_before_imu_integ.csv" only the CSV level.
TEST(UnorderedPoseFilter, TracesFollowTheCsvAndConsoleLevels) {
    // The order matters: the checks at the end pick the IMU trace as named[2] and the updates
    // trace as named[3].
    const std::vector<std::string> named = {
        "unordered_pose_filter_extero_intputs_trace.csv", "unrodered_pose_filter_smoothed_extero_inputs_trace.csv",
        "unordered_pose_filter_imu_inputs_trace.csv", "unordered_pose_filter_updates_trace.csv",
        "unordered_pose_filter_outputs_trace.csv"};
    const std::string vio = "vio_before_imu_integ.csv";
    for (int console : {fq::log::DEBUG, fq::log::DEV}) {
        wq::test::TestFolder folder;
        // The writers are shared by the whole process, hence the lock. They are dropped before the
        // prefix is set, so that new files land in this round's folder, and again before the files
        // are read.
        const auto forget = [&] {
            auto& statics = fq::log::priv::csvSaveSingleton();
            std::lock_guard<std::mutex> lock(statics.mutex);
            for (const auto& name : named) statics.writers.erase(name);
            statics.writers.erase(vio);
        };
        forget();
        fq::log::set_csv_prefix_path(folder.path(""));
        fq::log::set_csv_level(4);
        {
            // The capture sets the console level for this block only, and the filter is gone
            // before its files are examined.
            wq::test::SlamConsoleCapture capture(console);
            Unordered u("trace");
            for (int k = 0; k <= 20; ++k) u.addImu(restSample(10 + 0.01 * k));
            u.addExtero(posePlain(10, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            u.addExtero(posePlain(10.05, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            u.addExtero(posePlain(10.1, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            for (int k = 0; k < 3; ++k) Access::lastState(u);
            // The first erases nothing (its interval starts at the oldest state); the second does.
            u.addExtero(posePlain(10.15, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            u.addExtero(posePlain(10.2, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 10), false);
            Access::lastState(u);
        }
        // The level goes to 0 first, so nothing can open a writer again after they are dropped.
        fq::log::set_csv_level(0);
        forget();
        for (const auto& name : named)
            EXPECT_EQ(std::filesystem::exists(folder.path(name)), console == fq::log::DEV) << name << " " << console;
        const auto lines = wq::test::fileLines(folder.path(vio));
        ASSERT_GE(lines.size(), 2u) << console;
        EXPECT_EQ(lines[0], "t_log_system,t_data_driver,t_data_device,x,y,z,qx,qy,qz,qw");
        // Ten columns, hence nine commas: three times, a position and a quaternion.
        EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 9) << lines[1];
        if (console == fq::log::DEV) {
            const auto imu = wq::test::fileLines(folder.path(named[2]));
            EXPECT_EQ(imu.size(), 22u);  // header and 21 samples
            EXPECT_EQ(imu[0], "t_pc,t,ax,ay,az,gx,gy,gz");
            const auto updates = wq::test::fileLines(folder.path(named[3]));
            ASSERT_GE(updates.size(), 2u);
            // The first two calls initialise at 10.10, the newest pose so far. The third replays
            // 10.11 to 10.20, and no pose had been spread over those samples yet.
            EXPECT_EQ(updates[1].substr(updates[1].size() - 2), ",1");  // the first replay: IMU only
            EXPECT_EQ(updates.back().substr(updates.back().size() - 2), ",0");  // replayed with the spread poses
        }
    }
}

}  // namespace
