// The moving-controller runs' scene and score: one controller or the pair circling in front of the
// moving headset, rendered into the stereo rig at 30 Hz, and the errors of the reported poses and
// of the answers between frames against the truth (header only; needs GoogleTest and wq_led_images).
#pragma once

#include "slam/controller/controller_private.h"
#include "tests/support/circling_controller.h"
#include "tests/support/led_images.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wq::test {

// Errors against the truth over a span of frames.
struct CirclingSpan {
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

// Frame k is at 1 s + k/30 s. The single controller (identifier 0) starts at phase 0; of the pair,
// identifier 1 starts at phase 0 and identifier 2 opposite, 0.3 m away, each with its own pattern.
class CirclingRun {
public:
    static constexpr double kFrameRate = 30.0;
    // LEDs are drawn with a halo of twice their emitting radius, as a lit LED shows in a real
    // image: a bare 1.5 mm disc covers about 1.8 pixels at 0.5 m in these cameras, below the 3
    // pixels that relocalisation's blob stage asks for.
    static constexpr double kHalo = 2.0;
    // The filter is reset at the first localisation and its predictions are not used for 0.5 s:
    // tracking starts from the last pose, 3° behind the turning controller, and the filter's
    // answers settle within the next 0.5 s.
    static constexpr double kSettling = 1.0;  // seconds

    explicit CirclingRun(std::size_t controllers)
        : motions(controllers), ids(controllers == 2 ? std::vector<int>{1, 2} : std::vector<int>{0}) {
        if (controllers == 2) motions[1].phase = M_PI;
    }

    static double frameTime(int k) { return 1.0 + k / kFrameRate; }
    static double angleDeg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
        return Eigen::AngleAxisd(A.transpose() * B).angle() * 180 / M_PI;
    }

    // The frame's images: each controller's pattern in every camera, the first with noise, merged
    // by the brighter pixel.
    std::vector<fqMat> render(const ctrl::Controller::Private& tracker, int k) const {
        const double t = frameTime(k);
        const fq::Transform_<double> H = CirclingController::headset(t);
        std::vector<fqMat> images;
        for (std::size_t i = 0; i < motions.size(); ++i) {
            const ControllerImages drawn = render_controller(tracker.cameras, tracker.leds[i], tracker.ledRadius * kHalo,
                                                             motions[i].pose(t), H, 235, i == 0 ? 8 : 0, 5 + k);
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
        return images;
    }

    // An answer of the tracker at time tq, between frame k − 1 and frame k: per identifier the
    // pose (time −1: none).
    void addBetween(int k, double tq, const std::map<int, w::PoseT>& answers) {
        if (firstLocalisedFrame < 0) return;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (CirclingSpan* span : spans(k)) {
                ++span->betweenAsked;
                const auto found = answers.find(ids[i]);
                if (found == answers.end() || found->second.time < 0) continue;
                ++span->betweenAnswered;
                const fq::Transform_<double> truth = motions[i].pose(tq);
                span->betweenMax = std::max(span->betweenMax, (found->second.t - truth.t).norm());
                span->betweenAngleMax = std::max(span->betweenAngleMax, angleDeg(found->second.R, truth.R));
            }
        }
    }

    // The poses reported for frame k, by identifier, with their confidences.
    void addFrame(int k, const std::map<int, std::pair<w::PoseT, double>>& reported) {
        if (firstLocalisedFrame < 0 && reported.size() == ids.size()) firstLocalisedFrame = k;
        if (firstLocalisedFrame < 0) return;
        for (CirclingSpan* span : spans(k)) {
            ++span->frames;
            if (reported.size() == ids.size()) ++span->tracked;
        }
        for (const auto& [id, answer] : reported) {
            const auto known = std::find(ids.begin(), ids.end(), id);
            if (known == ids.end()) {
                identifiersRight = false;
                continue;
            }
            const fq::Transform_<double> truth = motions[std::size_t(known - ids.begin())].pose(frameTime(k));
            const double dp = (answer.first.t - truth.t).norm(), da = angleDeg(answer.first.R, truth.R);
            for (CirclingSpan* span : spans(k)) span->addPose(dp, da);
            confidencesInRange = confidencesInRange && answer.second >= 0 && answer.second <= 100;
        }
    }

    void print(const char* name) const {
        std::printf("%s: localised at frame %d\n", name, firstLocalisedFrame);
        all.print("all");
        steady.print("steady");
    }

    void expectWithinBounds() const {
        ASSERT_GE(firstLocalisedFrame, 0) << "never relocalised";
        EXPECT_LE(firstLocalisedFrame, 2);
        EXPECT_TRUE(identifiersRight);
        EXPECT_TRUE(confidencesInRange);
        // Every frame of the run is reported, the settling second included: 0.9 to 1.2 mm RMS.
        EXPECT_LE(all.positionRms(), 0.002);
        EXPECT_EQ(all.tracked, all.frames);
        EXPECT_EQ(all.betweenAnswered, all.betweenAsked);
        ASSERT_GT(steady.frames, 0);
        EXPECT_EQ(steady.tracked, steady.frames);
        EXPECT_LE(steady.positionRms(), 0.002);
        // The refinement ends at the reprojection optimum of each frame's blob centres, which at
        // this distance holds the rotation to 0.7° to 0.9° RMS (LED blobs of 2 to 3 pixels, a
        // rotation seen through 30 pixels of pattern, and the halos of neighbouring LEDs pulling
        // a few centres about a pixel off): started at the true poses it lands 1.0° RMS off.
        EXPECT_LE(steady.angleRms(), 1.0);
        // The filter's answers between frames: 1.7 to 2.6 mm at most.
        EXPECT_LE(steady.betweenMax, 0.004);
        for (const auto& [name, span] : {std::pair{"all", &all}, std::pair{"steady", &steady}}) {
            const std::string prefix(name);
            testing::Test::RecordProperty(prefix + "_position_rms_mm", std::to_string(span->positionRms() * 1e3));
            testing::Test::RecordProperty(prefix + "_angle_rms_deg", std::to_string(span->angleRms()));
            testing::Test::RecordProperty(prefix + "_angle_max_deg", std::to_string(span->angleMax));
            testing::Test::RecordProperty(prefix + "_between_max_mm", std::to_string(span->betweenMax * 1e3));
        }
    }

    std::vector<CirclingController> motions;  // per controller index
    std::vector<int> ids;                     // per controller index
    int firstLocalisedFrame = -1;             // the first frame at which every controller was reported
    CirclingSpan all;                         // from the first localised frame on
    CirclingSpan steady;                      // from kSettling after it on
    bool identifiersRight = true;
    bool confidencesInRange = true;

private:
    std::vector<CirclingSpan*> spans(int k) {
        std::vector<CirclingSpan*> out{&all};
        if (firstLocalisedFrame >= 0 && k - firstLocalisedFrame >= kSettling * kFrameRate) out.push_back(&steady);
        return out;
    }
};

}  // namespace wq::test
