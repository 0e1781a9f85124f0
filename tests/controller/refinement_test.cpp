// Refinement of a controller pose on exact LED matches of a stereo rig: acceptance and the
// confidence ramps per refinement kind (the saturated ramp of the kind that follows a
// relocalisation included), the rejections with their log lines, and too few matches.
#include "slam/cameras/camera_to_world.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/led_tracking.h"
#include "tests/controller/stereo_led_scene.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>
#include <opengv/absolute_pose/NoncentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace refinement_test {

using ctrl::Controller;
using wq::test::led_rotation;

// Turned so that each camera sees 7 LEDs; the matches are exact projections, not the images.
struct Fixture : wq::test::StereoLedScene {
    Fixture()
        : StereoLedScene(fq::Transform_<double>(led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.01, 0, 0.35)), 1) {}
    fq::Transform_<double> Q = trueRelative();  // headset → controller coordinates

    // The first `count` visible LEDs of a camera, each at its exact projection.
    void add(ctrl::Constraints& K, std::size_t camera, std::size_t count) const {
        const std::size_t skip = 0;
        const Camera& cam = tracker.cameras.camera(camera);
        const fq::Transform_<double> G = camera_to_world(Q, cam.extrinsic());
        const ctrl::CameraVisibility visible =
            ctrl::cameraVisibility(camera, cam.ucm, G, tracker.leds[0], tracker.ledVisibilityAngle, tracker.ledRadius,
                                   640, 400);
        ASSERT_GE(visible.projections.size(), skip + count);
        for (std::size_t i = skip; i < skip + count; ++i) {
            ctrl::Constraint c;
            c.point = tracker.leds[0][visible.projections[i].first].position;
            c.pixel = visible.projections[i].second;
            c.camera = &cam;
            c.cameraIndex = std::int32_t(camera);
            c.ledIndex = std::int32_t(visible.projections[i].first);
            K.push_back(c);
        }
    }
    fq::Transform_<double> start() const {
        return fq::Transform_<double>(Q.R * led_rotation({0.3, 1, 0.2}, 0.2),
                                      Q.t + Eigen::Vector3d(0.001, -0.001, 0.001));
    }
};

TEST(RefineController, AcceptanceAndConfidencePerKind) {
    const Fixture f;
    struct Case {
        const char* name;
        int type;
        // Matches of camera 0's and camera 1's first visible LEDs: with both cameras the distinct
        // LEDs are at least camera 0's.
        std::size_t first, second;
        bool accepted;
        double confidence;
    };
    const Case cases[] = {
        {"tracking, 3 in one camera", 2, 3, 0, true, 0},        // 75 · 0 · 0
        {"tracking, 5 + 3 over two cameras", 2, 5, 3, true, 100},
        {"tracking, 4 in one camera", 2, 4, 0, true, 75 * 0.5 * 0.2},
        {"reloc, 5 in one camera", 0, 5, 0, true, 0},           // 75 · 1 · 0
        {"reloc, 5 + 3 over two cameras", 0, 5, 3, true, 100},
        {"reloc, 4 in one camera", 0, 4, 0, false, 0},
        // The minima (6 LEDs, 9 matches) lie above the saturation counts: the ramps give 1.
        {"after reloc, 6 + 3", 1, 6, 3, true, 100},
        {"after reloc, 7 + 2", 1, 7, 2, true, 100},
        {"after reloc, 6 + 2", 1, 6, 2, false, 0},
        {"after reloc, 7 in one camera", 1, 7, 0, false, 0},
    };
    for (const Case& c : cases) {
        ctrl::Constraints K;
        f.add(K, 0, c.first);
        if (c.second) f.add(K, 1, c.second);
        fq::Transform_<double> X;
        double q = -1;
        const bool ok = f.tracker.refineController(f.H, f.C, f.start(), K, 0, c.type, X, q);
        EXPECT_EQ(ok, c.accepted) << c.name;
        EXPECT_NEAR(q, c.confidence, 1e-9) << c.name;
        if (!ok) continue;
        EXPECT_LT((X.t - f.C.t).norm(), 0.001) << c.name;
        EXPECT_LT(Eigen::AngleAxisd(X.R.transpose() * f.C.R).angle(), 0.5 * M_PI / 180) << c.name;
    }
}

TEST(RefineController, RejectionsAreLoggedWithTheirDistances) {
    const Fixture f;
    ctrl::Constraints K;
    f.add(K, 0, 5);
    f.add(K, 1, 3);
    fq::Transform_<double> X;
    double q = -1;
    {
        // The prediction 8 cm from where the matches put the controller.
        const fq::Transform_<double> far(f.C.R, f.C.t + Eigen::Vector3d(0.08, 0, 0));
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        EXPECT_FALSE(f.tracker.refineController(f.H, far, f.start(), K, 1, 2, X, q));
        const std::string text = capture.text();
        const std::string head = "Controller[1]::refineController(): Tracking failed, ";
        const std::size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NEAR(std::stod(text.substr(at + head.size())), 80, 2) << text.substr(at);
        EXPECT_NE(text.find("max° to pred, 8 good matches, ", at), std::string::npos) << text.substr(at);
        EXPECT_EQ(q, 0);
    }
    {
        // A relocalisation whose P3P pose lies 16 cm from the refined one.
        const fq::Transform_<double> p3p(f.Q.R, f.Q.t + Eigen::Vector3d(0, 0.16, 0));
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        // Whether the refinement comes back to the matches (16 cm from its start) or stays near
        // the start (its matches then off), it is refused.
        EXPECT_FALSE(f.tracker.refineController(f.H, f.C, p3p, K, 0, 0, X, q));
        const std::string text = capture.text();
        EXPECT_NE(text.find("Controller[0]::refineController(): Reloc failed, "), std::string::npos) << text;
        EXPECT_NE(text.find("max° to P3P, "), std::string::npos) << text;
        EXPECT_EQ(q, 0);
    }
    K.resize(2);
    EXPECT_THROW(f.tracker.refineController(f.H, f.C, f.start(), K, 0, 2, X, q), std::runtime_error);
}

TEST(RefineRamp, SaturatesAtOnceWhenTheMinimumReachesTheFullCount) {
    EXPECT_EQ(ctrl::refineRamp(3, 3, 8), 0);
    EXPECT_DOUBLE_EQ(ctrl::refineRamp(4, 3, 8), 0.2);
    EXPECT_EQ(ctrl::refineRamp(12, 3, 8), 1);
    EXPECT_EQ(ctrl::refineRamp(5, 5, 5), 1);
    EXPECT_EQ(ctrl::refineRamp(9, 9, 8), 1);
    EXPECT_EQ(ctrl::refineRamp(6, 6, 5), 1);
}

// The blobs that tracking matched in the rendered images, refined as a tracked frame, against
// OpenGV's non-central optimisation from the same start on the same matches.
TEST(RefineController, TrackedMatchesRefineToOpenGvsOptimum) {
    const Fixture f;
    Controller::Private::ControllerData data;
    data.index = 0;
    data.pose = w::PoseT(f.C, 1.0);
    data.angularTolerance = std::numeric_limits<double>::max();
    fq::Transform_<double> R;
    ctrl::Constraints K;
    ASSERT_TRUE(f.tracker.trackController(f.rendered.images, f.H, data, R, K));
    ASSERT_GE(K.size(), 8u);
    fq::Transform_<double> X;
    double q = 0;
    ASSERT_TRUE(f.tracker.refineController(f.H, f.C, R, K, 0, 2, X, q));
    const fq::Transform_<double> ours = w::to_coordinate_system_of(X, f.H);  // headset → controller

    opengv::bearingVectors_t bearings;
    std::vector<int> cameras;
    opengv::points_t points;
    for (const ctrl::Constraint& c : K) {
        bearings.push_back(c.camera->ucm.raytrace(c.pixel).normalized());
        cameras.push_back(c.cameraIndex);
        points.push_back(c.point);
    }
    opengv::translations_t offsets;
    opengv::rotations_t rotations;
    for (std::size_t i = 0; i < f.tracker.cameras.size(); ++i) {
        offsets.push_back(f.tracker.cameras.camera(i).t);
        rotations.push_back(f.tracker.cameras.camera(i).R);
    }
    opengv::absolute_pose::NoncentralAbsoluteAdapter adapter(bearings, cameras, points, offsets, rotations);
    adapter.sett(R.t);
    adapter.setR(R.R);
    const opengv::transformation_t reference = opengv::absolute_pose::optimize_nonlinear(adapter);
    // OpenGV's solver stops about 2 mm short on these blob centres (its default stopping rule);
    // the refinement lands nearer the truth than OpenGV, and both lie within 3 mm and 0.5°.
    const double ourError = (ours.t - f.trueRelative().t).norm();
    const double openGvError = (reference.col(3) - f.trueRelative().t).norm();
    EXPECT_LE(ourError, openGvError + 1e-9);
    EXPECT_LT((ours.t - reference.col(3)).norm(), 0.003);
    EXPECT_LT(Eigen::AngleAxisd(ours.R.transpose() * reference.leftCols<3>()).angle(), 0.5 * M_PI / 180);
    EXPECT_LT((ours.t - f.trueRelative().t).norm(), 0.003);
}

}  // namespace refinement_test
