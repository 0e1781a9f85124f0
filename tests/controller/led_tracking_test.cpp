// Tracking a predicted controller in rendered stereo images: each match against the LED whose
// true projection the blob holds, the fitted translation against the truth, the camera order of
// the constraints; visibility, crops and the anchor search on small hand-made fixtures.
#include "slam/controller/led_tracking.h"

#include "slam/controller/controller_private.h"
#include "tests/controller/stereo_led_scene.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <string>

namespace led_tracking_test {

using ctrl::Controller;
using wq::test::led_rotation;

struct Scene : wq::test::StereoLedScene {
    explicit Scene(const fq::Transform_<double>& controllerInHeadset) : StereoLedScene(controllerInHeadset, 3) {}
    Controller::Private::ControllerData predicted(const Eigen::Vector3d& offset) const {
        Controller::Private::ControllerData data;
        data.index = 0;
        data.pose = w::PoseT(fq::Transform_<double>(C.R, C.t + offset), 1.0);
        return data;
    }
};

const fq::Transform_<double> kFacing(led_rotation({1, 0, 0}, -90), Eigen::Vector3d(0.01, 0.0, 0.35));

// At 0.35 m the most visible LED covers well over 3 px²; at 0.7 m under it, so the crop is
// enhanced and blobs of 2 px count.
TEST(TrackController, MatchesEachLedToItsBlobAndFitsTheTranslation) {
    // The bound on the fitted translation grows with the range and the smaller blobs' centroid error.
    for (const auto& [depth, bound] : {std::pair{0.35, 0.0005}, std::pair{0.7, 0.005}}) {
        SCOPED_TRACE(depth);
        const Scene scene(fq::Transform_<double>(kFacing.R, Eigen::Vector3d(0.01, 0.0, depth)));
        std::map<std::pair<int, int>, Eigen::Vector2d> truth;
        for (const auto& led : scene.rendered.leds) truth[{led.camera, led.led}] = led.projection;
        ASSERT_GE(truth.size(), 8u);

        const auto data = scene.predicted(Eigen::Vector3d(0.008, -0.006, 0.005));
        fq::Transform_<double> relative;
        ctrl::Constraints constraints;
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        const bool tracked = scene.tracker.trackController(scene.rendered.images, scene.H, data, relative, constraints);
        const std::string log = capture.text();
        ASSERT_TRUE(tracked) << log;
        EXPECT_EQ(log.find("Enhanced image before blob detection") != std::string::npos, depth > 0.5) << log;
        ASSERT_GE(constraints.size(), 3u);
        // The predicted rotation is kept bit for bit; the translation comes back to the truth.
        const fq::Transform_<double> predictedRelative = w::to_coordinate_system_of(data.pose, scene.H);
        EXPECT_TRUE(relative.R == predictedRelative.R);
        const fq::Transform_<double> trueRelative = w::to_coordinate_system_of(scene.C, scene.H);
        EXPECT_LT((relative.t - trueRelative.t).norm(), bound);

        int cameraSwitches = 0;
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            const ctrl::Constraint& c = constraints[i];
            const auto it = truth.find({c.cameraIndex, c.ledIndex});
            ASSERT_NE(it, truth.end()) << c.cameraIndex << " " << c.ledIndex;
            EXPECT_LT((c.pixel - it->second).norm(), 0.5) << c.cameraIndex << " " << c.ledIndex;
            EXPECT_EQ(c.camera, &scene.tracker.cameras.camera(std::size_t(c.cameraIndex)));
            EXPECT_EQ(c.point, scene.tracker.leds[0][std::size_t(c.ledIndex)].position);
            if (i == 0) continue;
            if (c.cameraIndex != constraints[i - 1].cameraIndex) {
                ++cameraSwitches;
            } else {
                EXPECT_GT(c.ledIndex, constraints[i - 1].ledIndex);
            }
        }
        EXPECT_EQ(cameraSwitches, 1);  // both cameras see the controller: the best one's first
    }
}

TEST(TrackController, FailsWithoutVisibleLedsAndLogsTheSecondCameraOutcome) {
    {
        // Behind the headset: no record has a visible LED, no matching is tried.
        const Scene away(fq::Transform_<double>(led_rotation({1, 0, 0}, 90), Eigen::Vector3d(0.01, 0.0, -0.35)));
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        fq::Transform_<double> relative;
        ctrl::Constraints constraints;
        EXPECT_FALSE(away.tracker.trackController(away.rendered.images, away.H, away.predicted(Eigen::Vector3d::Zero()),
                                                  relative, constraints));
        const std::string text = capture.text();
        EXPECT_NE(text.find("with 0 visible LEDs"), std::string::npos) << text;
        EXPECT_EQ(text.find("matching failed"), std::string::npos);
    }
    Scene scene(kFacing);
    scene.tracker.useSecondCamera = 0;
    wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
    fq::Transform_<double> relative;
    ctrl::Constraints constraints;
    ASSERT_TRUE(scene.tracker.trackController(scene.rendered.images, scene.H,
                                              scene.predicted(Eigen::Vector3d(0.003, 0, 0)), relative, constraints));
    const std::string text = capture.text();
    const std::string prefix = "Controller[0]::trackController(): ";
    const std::size_t last = text.rfind(prefix);
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_EQ(text.compare(last + prefix.size(), 41, "No additional multiview constraints found"), 0)
        << text.substr(last);
    for (const ctrl::Constraint& c : constraints) EXPECT_EQ(c.cameraIndex, constraints[0].cameraIndex);
}

TEST(CameraVisibility, LedsNearTheBorderAreNotVisible) {
    // A pinhole camera 640 × 480, f = 450, centred: an LED facing the camera at depth 1 m whose
    // centre projects to x (rim 450 · radius px further out).
    const MultiCameras rig = convert_calibration(wq::test::pinhole_calibration());
    const UCM& model = rig.camera(0).ucm;
    struct Case {
        double x;       // centre pixel column
        double radius;  // metres
        bool visible;
    };
    // On the optical axis the rim direction is the zero vector: visible with score 0.
    for (const Case& c : {Case{5.4, 0.0001, false}, Case{7.0, 0.0001, true}, Case{7.0, 0.0036, false},
                          Case{330.0, 0.002, true}}) {
        ctrl::Leds leds(1);
        leds[0].position = Eigen::Vector3d((c.x - 320) / 450, 0, 1);
        leds[0].normal = -leds[0].position.normalized();
        const ctrl::CameraVisibility record =
            ctrl::cameraVisibility(0, model, fq::Transform_<double>(), leds, 80 * M_PI / 180, c.radius, 640, 480);
        EXPECT_EQ(record.projections.size(), c.visible ? 1u : 0u) << c.x << " " << c.radius;
        if (c.visible && c.x > 300) {
            // Near the axis, facing the camera: score π r² with r the apparent radius, 450 · radius / depth.
            const double r = 450 * c.radius / leds[0].position.norm();
            EXPECT_NEAR(record.bestScore, M_PI * r * r, 0.02 * M_PI * r * r);
            EXPECT_EQ(record.bestLed, 0);
        }
    }
}

TEST(CropBox, GrowsClampsAndRounds) {
    ctrl::CameraVisibility record;
    record.projections.emplace_back(0, Eigen::Vector2d(20, 20));
    int x0, y0, x1, y1;
    ctrl::cropBox(record, 25, 640, 400, x0, y0, x1, y1);
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({0, 0, 45, 45}));
    record.projections.emplace_back(1, Eigen::Vector2d(630.2, 100.5));
    ctrl::cropBox(record, 50.0 / 3, 640, 400, x0, y0, x1, y1);
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({3, 3, 640, 118}));
}

ctrl::Blob blobAt(const Eigen::Vector2d& c) {
    ctrl::Blob b;
    b.center = c;
    b.area = 3;
    b.squaredRadius = 1.0;  // gate max(2 px, 4 px) = 4 px
    return b;
}

TEST(MatchProjections, AnchorSearchTable) {
    ctrl::CameraVisibility record;
    const Eigen::Vector2d q[4] = {{100, 100}, {120, 100}, {100, 130}, {140, 140}};
    for (std::size_t k = 0; k < 4; ++k) record.projections.emplace_back(k, q[k]);
    record.bestLed = 0;
    std::vector<std::int64_t> ledToBlob;

    // Three LEDs under one offset, a fourth blob far from every shifted projection.
    const Eigen::Vector2d o(5, -3);
    std::vector<ctrl::Blob> blobs = {blobAt(q[1] + o), blobAt(Eigen::Vector2d(300, 300)), blobAt(q[0] + o),
                                     blobAt(q[2] + o)};
    EXPECT_EQ(ctrl::matchProjections(record, blobs, 10, 4.0, ledToBlob), 3u);
    EXPECT_EQ(ledToBlob, std::vector<std::int64_t>({2, 0, 3, -1, -1, -1, -1, -1, -1, -1}));

    // Two groups of four: the one with the smaller summed distance wins wherever it stands.
    const Eigen::Vector2d jitter[4] = {{0, 0}, {0.5, 0}, {0, -0.25}, {0.5, 0.5}};
    const auto group = [&](const Eigen::Vector2d& shift, double scale) {
        std::vector<ctrl::Blob> g;
        for (int k = 0; k < 4; ++k) g.push_back(blobAt(q[k] + shift + scale * jitter[k]));
        return g;
    };
    std::vector<ctrl::Blob> loose = group({200, 0}, 2), tight = group({0, 200}, 1);
    blobs = loose;
    blobs.insert(blobs.end(), tight.begin(), tight.end());
    EXPECT_EQ(ctrl::matchProjections(record, blobs, 4, 4.0, ledToBlob), 4u);
    EXPECT_EQ(ledToBlob, std::vector<std::int64_t>({4, 5, 6, 7}));
    // Equal sums: the earlier anchor.
    blobs = group({200, 0}, 1);
    tight = group({0, 200}, 1);
    blobs.insert(blobs.end(), tight.begin(), tight.end());
    EXPECT_EQ(ctrl::matchProjections(record, blobs, 4, 4.0, ledToBlob), 4u);
    EXPECT_EQ(ledToBlob, std::vector<std::int64_t>({0, 1, 2, 3}));

    // Two matches at most: no assignment.
    blobs = {blobAt(q[0]), blobAt(q[1])};
    EXPECT_EQ(ctrl::matchProjections(record, blobs, 4, 4.0, ledToBlob), 0u);
    EXPECT_EQ(ledToBlob, std::vector<std::int64_t>(4, -1));
}

}  // namespace led_tracking_test
