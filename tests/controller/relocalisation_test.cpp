// Relocalisation of a lost controller in rendered stereo images: the accepted hypothesis against
// the true pose, its matches against the true LED projections, the refinement that follows it,
// and the controllers it must not report (too few blobs, too near a tracked controller).
#include "slam/cameras/camera_to_world.h"
#include "slam/controller/controller_private.h"
#include "slam/geometry/p3p.h"
#include "tests/controller/stereo_led_scene.h"
#include "tests/support/circling_scene.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>
#include <opengv/absolute_pose/CentralAbsoluteAdapter.hpp>
#include <opengv/absolute_pose/methods.hpp>

#include <limits>
#include <memory>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace relocalisation_test {

using ctrl::Controller;
using wq::test::led_rotation;

struct Scene : wq::test::StereoLedScene {
    std::set<Controller::Private::ControllerData> lost;

    explicit Scene(const fq::Transform_<double>& inHeadset, std::uint64_t trackerSeed = 1)
        : StereoLedScene(inHeadset, 5, trackerSeed) {
        // A fixed number of sweeps over the random triples, whatever the machine's load: 240 meet
        // the right one from each of 12 tracker seeds tried, 60 from 9 of them.
        tracker.relocTimeBudget = 1e6;
        tracker.relocSweepLimit = 240;
        Controller::Private::ControllerData data;
        data.index = 0;
        data.angularTolerance = std::numeric_limits<double>::max();
        lost.insert(data);
    }
};

const fq::Transform_<double> kFacing(led_rotation({1, 0, 0}, 45), Eigen::Vector3d(0.01, 0.0, 0.35));

TEST(RelocalizeControllers, FindsTheLostControllerAndItsMatches) {
    const Scene scene(kFacing);
    std::map<std::size_t, fq::Transform_<double>> poses;
    std::map<std::size_t, ctrl::Constraints> constraints;
    scene.tracker.relocalizeControllers(scene.rendered.images, scene.H, scene.lost, poses, constraints);
    ASSERT_EQ(poses.count(0), 1u);
    const fq::Transform_<double> truth = scene.trueRelative();
    EXPECT_LT((poses[0].t - truth.t).norm(), 0.01);
    EXPECT_LT(Eigen::AngleAxisd(poses[0].R.transpose() * truth.R).angle(), 3 * M_PI / 180);

    std::map<std::pair<int, int>, Eigen::Vector2d> projected;
    for (const auto& led : scene.rendered.leds) projected[{led.camera, led.led}] = led.projection;
    const ctrl::Constraints& K = constraints[0];
    ASSERT_GE(K.size(), scene.tracker.refineMinInliers);
    for (std::size_t i = 0; i < K.size(); ++i) {
        const auto it = projected.find({K[i].cameraIndex, K[i].ledIndex});
        ASSERT_NE(it, projected.end());
        EXPECT_LT((K[i].pixel - it->second).norm(), 0.5) << K[i].ledIndex;
        if (i > 0) {
            EXPECT_GT(K[i].ledIndex, K[i - 1].ledIndex);
        }
    }

    // The refinement of a relocalisation takes it from there to the truth.
    fq::Transform_<double> X;
    double q = 0;
    ASSERT_TRUE(scene.tracker.refineController(scene.H, scene.C, poses[0], K, 0, 0, X, q));
    EXPECT_LT((X.t - scene.C.t).norm(), 0.002);
}

TEST(RelocalizeControllers, ReportsNoControllerWhereItMustNot) {
    {
        // Dark images: no blob in either.
        const Scene scene(kFacing);
        std::vector<fqMat> dark;
        for (int e = 0; e < 2; ++e) {
            std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[640 * 400](), std::default_delete<std::uint8_t[]>());
            dark.emplace_back(400, 640, 0, std::shared_ptr<const std::uint8_t>(pixels));
        }
        std::map<std::size_t, fq::Transform_<double>> poses;
        std::map<std::size_t, ctrl::Constraints> constraints;
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        scene.tracker.relocalizeControllers(dark, scene.H, scene.lost, poses, constraints);
        const std::string text = capture.text();
        EXPECT_TRUE(poses.empty());
        EXPECT_NE(text.find("Controller::relocalizeControllers(): 0 0 blobs detected in images"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Controller::relocalizeControllers(): Controller 0 not found"), std::string::npos) << text;
    }
    // A tracked controller 5 cm from the lost one: the true hypotheses are dropped, and whatever
    // is accepted instead lies 0.1 m or more from the tracked one.
    Scene scene(kFacing);
    std::map<std::size_t, fq::Transform_<double>> poses;
    const fq::Transform_<double> near(scene.C.R, scene.C.t + Eigen::Vector3d(0.05, 0, 0));
    poses[1] = w::to_coordinate_system_of(near, scene.H);
    std::map<std::size_t, ctrl::Constraints> constraints;
    scene.tracker.relocalizeControllers(scene.rendered.images, scene.H, scene.lost, poses, constraints);
    if (poses.count(0)) {
        const Eigen::Vector3d position = w::operator+(scene.H, w::reverse(poses[0])).t;
        EXPECT_GE((position - near.t).norm(), 0.1);
        EXPECT_GT((position - scene.C.t).norm(), 0.05);
    }
}

// Both controllers of the pair lost, in frames of the circling pair (0.3 m apart, each with its own
// pattern): each is found where it is. A pattern laid over the other controller's blobs can match
// as many blobs as its own, or one more, each a pixel or two off; ranked by the count alone such
// a hypothesis was taken first (frame 0: controller 0 reported 6.6 cm from controller 1). With 200
// sweeps every frame holds right hypotheses whatever the random triples (60 miss some); their P3P
// poses lie within a few centimetres.
TEST(RelocalizeControllers, BothLostControllersOfThePairAreFoundWhereTheyAre) {
    ctrl::Controller::Private tracker(1, wq::test::pdm_stereo_calibration(), false, 0);
    tracker.relocTimeBudget = 1e6;
    tracker.relocSweepLimit = 200;
    const wq::test::CirclingRun run(2);
    std::set<Controller::Private::ControllerData> lost;
    for (std::size_t i = 0; i < 2; ++i) {
        Controller::Private::ControllerData data;
        data.index = i;
        data.angularTolerance = std::numeric_limits<double>::max();
        lost.insert(data);
    }
    for (int k : {0, 1, 2, 3, 8, 15, 23, 40}) {
        SCOPED_TRACE(::testing::Message() << "frame " << k);
        const double t = wq::test::CirclingRun::frameTime(k);
        const fq::Transform_<double> H = wq::test::CirclingController::headset(t);
        std::map<std::size_t, fq::Transform_<double>> poses;
        std::map<std::size_t, ctrl::Constraints> constraints;
        tracker.relocalizeControllers(run.render(tracker, k), H, lost, poses, constraints);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(poses.count(i), 1u) << "controller " << i;
            const Eigen::Vector3d found = w::operator+(H, w::reverse(poses[i])).t;
            const double own = (found - run.motions[i].pose(t).t).norm();
            const double other = (found - run.motions[1 - i].pose(t).t).norm();
            EXPECT_LT(own, other) << "controller " << i;
            EXPECT_LT(own, 0.1) << "controller " << i;
        }
    }
}

// Each relocalisation search draws its LED triples from a seed of the tracker's own: with 30 sweeps,
// successive calls on the same images try other triples and so weigh other hypotheses, and a
// tracker made with the same seed goes through the same calls again, one made with another seed
// through others.
TEST(RelocalizeControllers, SuccessiveCallsDrawOtherTriplesThatTheSeedRepeats) {
    const std::regex counts("Controller::relocalizeControllers\\(\\): (ctrl\\[0\\]:[0-9]+) potential pose");
    const auto calls = [&](std::uint64_t trackerSeed) {
        Scene scene(kFacing, trackerSeed);
        scene.tracker.relocSweepLimit = 30;
        std::vector<std::string> outcomes;
        for (int k = 0; k < 12; ++k) {
            std::map<std::size_t, fq::Transform_<double>> poses;
            std::map<std::size_t, ctrl::Constraints> constraints;
            wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
            scene.tracker.relocalizeControllers(scene.rendered.images, scene.H, scene.lost, poses, constraints);
            std::smatch m;
            const std::string text = capture.text();
            std::ostringstream outcome;
            outcome << (std::regex_search(text, m, counts) ? m[1].str() : "no count");
            if (poses.count(0)) outcome << " at " << poses[0].t.transpose();
            outcomes.push_back(outcome.str());
        }
        return outcomes;
    };
    const std::vector<std::string> first = calls(1);
    EXPECT_GT(std::set<std::string>(first.begin(), first.end()).size(), 3u) << ::testing::PrintToString(first);
    EXPECT_EQ(calls(1), first);
    EXPECT_NE(calls(2), first);
}

// The P3P of relocalisation on triples of the scene's drawn LEDs (rays of their true
// projections): OpenGV's Kneip solver on the same triple finds the same poses, and the true
// camera pose is among them within 1 cm.
TEST(RelocalizeControllers, P3pCandidatesAgreeWithOpenGvAndHoldTheTruth) {
    const Scene scene(kFacing);
    const ctrl::Leds& pattern = scene.tracker.leds[0];
    const Camera& camera = scene.tracker.cameras.camera(0);
    const fq::Transform_<double> truth =
        w::to_coordinate_system_of(scene.C, camera_to_world(scene.H, camera.extrinsic()));  // camera → controller
    std::vector<std::pair<int, Eigen::Vector3d>> seen;
    for (const auto& led : scene.rendered.leds)
        if (led.camera == 0) seen.emplace_back(led.led, camera.ucm.raytrace(led.projection).normalized());
    ASSERT_GE(seen.size(), 5u);
    int triples = 0;
    for (std::size_t a = 0; a + 2 < seen.size(); ++a) {
        const std::size_t b = a + 1, c = a + 2;
        std::array<fq::Transform_<double>, 4> ours;
        ASSERT_TRUE(w::solve_p3p(pattern[seen[a].first].position, pattern[seen[b].first].position,
                                 pattern[seen[c].first].position, seen[a].second, seen[b].second, seen[c].second,
                                 ours.data()));
        opengv::bearingVectors_t bearings{seen[a].second, seen[b].second, seen[c].second};
        opengv::points_t points{pattern[seen[a].first].position, pattern[seen[b].first].position,
                                pattern[seen[c].first].position};
        opengv::absolute_pose::CentralAbsoluteAdapter adapter(bearings, points);
        const opengv::transformations_t reference = opengv::absolute_pose::p3p_kneip(adapter);
        SCOPED_TRACE(::testing::Message() << "LEDs " << seen[a].first << " " << seen[b].first << " " << seen[c].first);
        ASSERT_FALSE(reference.empty());
        for (const opengv::transformation_t& T : reference) {
            double best = std::numeric_limits<double>::max();
            for (const fq::Transform_<double>& X : ours)
                if (X.t.allFinite() && X.R.allFinite())
                    best = std::min(best, (X.t - T.col(3)).norm() + (X.R - T.leftCols<3>()).norm());
            EXPECT_LT(best, 1e-6);
        }
        double nearest = std::numeric_limits<double>::max();
        for (const fq::Transform_<double>& X : ours)
            if (X.t.allFinite()) nearest = std::min(nearest, (X.t - truth.t).norm());
        EXPECT_LT(nearest, 0.01);
        ++triples;
    }
    EXPECT_GE(triples, 3);
}

}  // namespace relocalisation_test
