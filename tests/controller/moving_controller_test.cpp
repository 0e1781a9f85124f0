// Moving controllers through the whole tracker: one controller, and the pair, circling 0.5 m in
// front of a moving headset while turning at 90°/s, rendered into the fisheye stereo rig at 30 Hz
// with their IMU at 1 kHz; relocalisation, every frame's tracking and the answers between frames
// against the true poses. The motion's IMU readings are checked against its poses first.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "tests/support/circling_controller.h"
#include "tests/support/led_images.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace moving_controller_test {

using ctrl::Controller;
using wq::test::CirclingController;

constexpr double kDeg = M_PI / 180;

double angleDeg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() / kDeg;
}

// The readings against central differences of the poses (step 1e-4 s; the differences are good
// to about 1e-7 there).
TEST(CirclingController, ImuReadingsAreTheDerivativesOfThePoses) {
    const CirclingController motion{.phase = 0.7};
    const double h = 1e-4;
    for (double t : {0.0, 0.37, 1.0, 2.9}) {
        const fq::Transform_<double> P = motion.pose(t);
        const Eigen::Matrix3d dR = (motion.pose(t + h).R - motion.pose(t - h).R) / (2 * h);
        const Eigen::Matrix3d W = P.R.transpose() * dR;
        const Eigen::Vector3d omega(W(2, 1), W(0, 2), W(1, 0));
        EXPECT_LT((omega - motion.gyro(t)).norm(), 1e-6) << t;
        const Eigen::Vector3d acc = (motion.pose(t + h).t - 2 * P.t + motion.pose(t - h).t) / (h * h);
        const Eigen::Vector3d f =
            P.R.transpose() * (acc - wq::test::ImuTrajectory::gravity()) / wq::test::ImuTrajectory::gravity().norm();
        EXPECT_LT((f - motion.specificForce(t)).norm(), 1e-5) << t;
        // 0.5 m ahead on a 0.15 m radius, turning at 90°/s relative to the headset.
        const fq::Transform_<double> rel = motion.relative(t);
        EXPECT_NEAR(std::hypot(rel.t.x(), rel.t.y()), 0.15, 1e-12);
        EXPECT_NEAR(rel.t.z(), 0.5, 1e-12);
    }
}

struct Reported {
    std::mutex mutex;
    struct Entry {
        Controller::ControllerId id;
        w::PoseT pose;
        double confidence;
    };
    std::vector<Entry> entries;
};

// Errors against the truth over a span of frames.
struct Span {
    int frames = 0;   // frames of the span
    int tracked = 0;  // frames at which every controller was reported
    double position2 = 0, angle2 = 0, positionMax = 0, angleMax = 0;  // metres, degrees
    int poses = 0;
    double betweenMax = 0, betweenAngleMax = 0;  // answers between frames: metres, degrees
    int betweenAsked = 0, betweenAnswered = 0;

    double positionRms() const { return poses ? std::sqrt(position2 / poses) : 0; }
    double angleRms() const { return poses ? std::sqrt(angle2 / poses) : 0; }
    void addPose(double dp, double da) {
        position2 += dp * dp;
        angle2 += da * da;
        ++poses;
        positionMax = std::max(positionMax, dp);
        angleMax = std::max(angleMax, da);
    }
    void print(const char* name) const {
        std::printf("  %s: tracked %d of %d frames; position RMS %.3f mm (max %.3f), angle RMS %.3f deg (max %.3f); "
                    "between frames %d of %d answered, max %.3f mm %.3f deg\n",
                    name, tracked, frames, positionRms() * 1e3, positionMax * 1e3, angleRms(), angleMax,
                    betweenAnswered, betweenAsked, betweenMax * 1e3, betweenAngleMax);
    }
};

struct Figures {
    int firstLocalisedFrame = -1;  // the first frame at which every controller was reported
    Span all;     // from the first localised frame on
    Span steady;  // from 1 s after it on
    bool identifiersRight = true;
    bool confidencesInRange = true;
};

// LEDs are drawn with a halo of twice their emitting radius, as a lit LED shows in a real image: a
// bare 1.5 mm disc covers about 1.8 pixels at 0.5 m in these cameras, below the 3 pixels that
// relocalisation's blob stage asks for.
constexpr double kHalo = 2.0;
// The filter is reset at the first localisation and its predictions are not used for 0.5 s; the
// tracked rotation drifts meanwhile and settles within the next 0.5 s.
constexpr double kSettling = 1.0;  // seconds

// One run of `seconds` at 30 Hz from t = 1 s: the single 10-LED controller (type 0) or the pair
// (type 1, the second opposite on the circle, so 0.3 m away). The host clock the tracker reads is
// the time of the newest IMU sample pushed: the controllers' streams are live and level with each
// frame whatever the machine's speed, as on a device streaming at 1 kHz.
Figures runCircle(int type, double seconds) {
    std::atomic<double> hostNow{0.0};
    Reported reported;
    Controller tracker(type, wq::test::pdm_stereo_calibration(),
                       [](double t) { return w::PoseT(CirclingController::headset(t), t); },
                       [&](Controller::ControllerId id, const w::PoseT& pose, double q) {
                           std::lock_guard<std::mutex> lock(reported.mutex);
                           reported.entries.push_back({id, pose, q});
                       },
                       false, 0);
    Controller::Private& s = tracker.state();
    s.hostClock = [&hostNow] { return hostNow.load(); };
    // 4 ms of relocalisation sweeps is a frame's share on a device; a sanitizer build needs more to
    // reach the first pose.
    s.relocTimeBudget = 0.2;
    const std::size_t n = s.nbControllers;
    std::vector<CirclingController> motions(n);
    if (n == 2) motions[1].phase = M_PI;
    const std::vector<Controller::ControllerId> ids = n == 2 ? std::vector<int>{1, 2} : std::vector<int>{0};

    const double t0 = 1.0, frameRate = 30.0;
    const int frames = int(std::lround(seconds * frameRate));
    double imuFedUntil = t0 - 0.2;  // 0.2 s of IMU before the first frame
    auto feedImu = [&](double until) {
        for (std::size_t i = 0; i < n; ++i) {
            for (const wq::test::ImuSample& sample : motions[i].samples(imuFedUntil + 1e-6, until, 1000.0)) {
                ImuData d;
                d.time = sample.t;
                d.gyro = sample.gyro;
                d.accel = sample.acc;
                d.flags[0] = d.flags[1] = 1;
                hostNow = sample.t;
                tracker.pushControllerImu(d, ids[i]);
            }
        }
        imuFedUntil = until;
    };
    auto waitIdle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        EXPECT_TRUE(s.ledFramesWorker.waitIdle(deadline));
        for (std::size_t i = 0; i < n; ++i) s.poseFilters[i].waitUntilIdle();
    };

    Figures f;
    for (int k = 0; k < frames; ++k) {
        const double t = t0 + k / frameRate;
        const bool steady = f.firstLocalisedFrame >= 0 && k - f.firstLocalisedFrame >= kSettling * frameRate;
        // The next sample after the frame time: the stream is not behind the frame.
        feedImu(std::ceil(t * 1000.0) / 1000.0 + 0.001);
        waitIdle();
        // Between the previous frame and this one, where the filters hold IMU states.
        if (f.firstLocalisedFrame >= 0) {
            for (double part : {0.25, 0.5, 0.75}) {
                const double tq = t - (1 - part) / frameRate;
                const auto answers = tracker.getControllersPoseInWorldAt(tq);
                for (std::size_t i = 0; i < n; ++i) {
                    for (Span* span : {&f.all, &f.steady}) {
                        if (span == &f.steady && !steady) continue;
                        ++span->betweenAsked;
                        const auto& [pose, q] = answers.at(ids[i]);
                        if (pose.time < 0) continue;
                        ++span->betweenAnswered;
                        const fq::Transform_<double> truth = motions[i].pose(tq);
                        span->betweenMax = std::max(span->betweenMax, (pose.t - truth.t).norm());
                        span->betweenAngleMax = std::max(span->betweenAngleMax, angleDeg(pose.R, truth.R));
                    }
                }
            }
        }

        const fq::Transform_<double> H = CirclingController::headset(t);
        std::vector<fqMat> images;
        for (std::size_t i = 0; i < n; ++i) {
            const wq::test::ControllerImages drawn = wq::test::render_controller(
                s.cameras, s.leds[i], s.ledRadius * kHalo, motions[i].pose(t), H, 235, i == 0 ? 8 : 0, 5 + k);
            if (images.empty()) {
                images = drawn.images;
                continue;
            }
            // The renderer's buffers are fresh and not yet shared.
            for (std::size_t c = 0; c < images.size(); ++c) {
                std::uint8_t* to = const_cast<std::uint8_t*>(images[c].data.get());
                const std::uint8_t* from = drawn.images[c].data.get();
                for (int p = 0; p < images[c].rows * images[c].cols; ++p) to[p] = std::max(to[p], from[p]);
            }
        }
        tracker.pushLedFrames(images, t);
        waitIdle();

        std::map<Controller::ControllerId, Reported::Entry> now;
        {
            std::lock_guard<std::mutex> lock(reported.mutex);
            for (const Reported::Entry& e : reported.entries)
                if (e.pose.time == t) now.emplace(e.id, e);
        }
        if (f.firstLocalisedFrame < 0 && now.size() == n) f.firstLocalisedFrame = k;
        if (f.firstLocalisedFrame < 0) continue;
        for (Span* span : {&f.all, &f.steady}) {
            if (span == &f.steady && !steady) continue;
            ++span->frames;
            if (now.size() == n) ++span->tracked;
        }
        for (const auto& [id, e] : now) {
            const auto known = std::find(ids.begin(), ids.end(), id);
            if (known == ids.end()) {
                f.identifiersRight = false;
                continue;
            }
            const fq::Transform_<double> truth = motions[std::size_t(known - ids.begin())].pose(t);
            const double dp = (e.pose.t - truth.t).norm(), da = angleDeg(e.pose.R, truth.R);
            f.all.addPose(dp, da);
            if (steady) f.steady.addPose(dp, da);
            f.confidencesInRange = f.confidencesInRange && e.confidence >= 0 && e.confidence <= 100;
        }
    }
    std::printf("type %d: localised at frame %d\n", type, f.firstLocalisedFrame);
    f.all.print("all");
    f.steady.print("steady");
    return f;
}

void expectWithinBounds(const Figures& f) {
    ASSERT_GE(f.firstLocalisedFrame, 0) << "never relocalised";
    EXPECT_LE(f.firstLocalisedFrame, 2);
    EXPECT_TRUE(f.identifiersRight);
    EXPECT_TRUE(f.confidencesInRange);
    // The whole run includes the settling second, in which the drifting rotation loses a few
    // frames of the pair: 2.3 mm (one) and 2.9 mm (pair) RMS.
    EXPECT_LE(f.all.positionRms(), 0.0035);
    EXPECT_EQ(f.all.betweenAnswered, f.all.betweenAsked);
    ASSERT_GT(f.steady.frames, 0);
    EXPECT_EQ(f.steady.tracked, f.steady.frames);
    EXPECT_LE(f.steady.positionRms(), 0.003);
    // The six-degree refinement itself lands 0.53° to 0.57° RMS off when started at the true pose
    // at this distance (LED blobs of 2 to 3 pixels, rotation seen through 30 pixels of pattern):
    // the run is held to 0.6°, just above that floor.
    EXPECT_LE(f.steady.angleRms(), 0.6);
    // The filter's answers follow the optical poses' noise: 4.3 mm (one) and 5.4 mm (pair) at most.
    EXPECT_LE(f.steady.betweenMax, 0.006);
    for (const auto& [name, span] : {std::pair{"all", &f.all}, std::pair{"steady", &f.steady}}) {
        const std::string prefix(name);
        testing::Test::RecordProperty(prefix + "_position_rms_mm", std::to_string(span->positionRms() * 1e3));
        testing::Test::RecordProperty(prefix + "_angle_rms_deg", std::to_string(span->angleRms()));
        testing::Test::RecordProperty(prefix + "_angle_max_deg", std::to_string(span->angleMax));
        testing::Test::RecordProperty(prefix + "_between_max_mm", std::to_string(span->betweenMax * 1e3));
    }
}

TEST(MovingController, OneControllerOnACircleIsTrackedAtEveryFrame) { expectWithinBounds(runCircle(0, 2.0)); }

// Identifiers 1 and 2, each checked against its own controller's truth (0.3 m apart, so a swap
// would be far outside the bounds).
TEST(MovingController, ThePairOnACircleIsTrackedAtEveryFrame) { expectWithinBounds(runCircle(1, 2.0)); }

}  // namespace moving_controller_test
