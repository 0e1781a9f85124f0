// The tracker's core interface: identifiers routed to controller indices for either model, the
// answers before and after a localisation, the calibration sample store by mode, and the refused
// pose input.
#include "slam/controller/controller.h"

#include "slam/controller/controller_private.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace controller_test {

using ctrl::Controller;

Controller makeController(Controller::Type type, Controller::ImuCalibrationMode mode = 0) {
    return Controller(type, wq::test::pdm_stereo_calibration(), [](double) { return w::PoseT(); },
                      [](Controller::ControllerId, const w::PoseT&, double) {}, false, mode);
}

// Only accel's direction mimics gravity: its length is 1, not 9.81.
ImuData sampleAt(double t) {
    ImuData s;
    s.time = t;
    s.accel = Eigen::Vector3d(0, -1, 0);  // at rest, gravity along +y
    s.flags[0] = s.flags[1] = 1;
    return s;
}

TEST(Controller, IdentifiersFeedTheirControllerIndex) {
    struct Case {
        Controller::Type type;
        Controller::ControllerId id;
        std::size_t index;
    };
    // Only identifier 2 reaches index 1, for both types. Unknown ones such as 7 and -3 fall back
    // to index 0 instead of being refused, and type 0 accepts 2 although it reports a single
    // controller, so the state needs two entries for either type.
    for (const Case& c : {Case{0, 0, 0}, Case{0, 1, 0}, Case{0, 2, 1}, Case{0, 7, 0}, Case{1, 0, 0}, Case{1, 1, 0},
                          Case{1, 2, 1}, Case{1, -3, 0}}) {
        // Mode 1 makes the calibration store grow too; under the default 0 its size would not show
        // where the sample went. A new tracker per case keeps earlier samples out of the counts.
        Controller tracker = makeController(c.type, 1);
        tracker.pushControllerImu(sampleAt(4.5), c.id);
        Controller::Private& state = tracker.state();
        for (std::size_t i = 0; i < 2; ++i) {
            const bool fed = i == c.index;
            EXPECT_EQ(state.imuStatus[i].lastImuTime, fed ? 4.5 : -1) << c.type << " " << c.id << " " << i;
            EXPECT_EQ(state.imuStatus[i].arrivalTime > 0, fed);
            // The store is never empty: it starts with kPlaceholders entries, so sizes are
            // compared relative to that.
            EXPECT_EQ(state.imuCalibData[i].samples.size(), ctrl::ImuCalibData::kPlaceholders + (fed ? 1 : 0));
        }
    }
}

TEST(Controller, CalibrationSamplesAreKeptOnlyWhenCalibrating) {
    for (Controller::ImuCalibrationMode mode : {0, 1, 2}) {
        Controller tracker = makeController(1, mode);
        EXPECT_EQ(tracker.imuCalibrationMode(), mode);
        for (int k = 0; k < 10; ++k) tracker.pushControllerImu(sampleAt(1 + 0.001 * k), 2);
        EXPECT_EQ(tracker.state().imuCalibData[1].samples.size(),
                  ctrl::ImuCalibData::kPlaceholders + (mode > 0 ? 10 : 0))
            << mode;
    }
}

// Every identifier of the model is present; only the controller whose filter was localised
// has a pose.
TEST(Controller, AnswersHoldEveryIdentifierOfTheModel) {
    Controller single = makeController(0);
    EXPECT_EQ(single.state().nbControllers, 1u);
    EXPECT_FALSE(single.syntheticLEDs());
    const auto none = single.getControllersPoseInWorldAt(1.0);
    ASSERT_EQ(none.size(), 1u);
    ASSERT_EQ(none.count(0), 1u);
    // A controller without a pose still has its entry, so callers must test for a negative time,
    // not for a missing key.
    EXPECT_EQ(none.at(0).first.time, -1);
    EXPECT_EQ(none.at(0).second, 0);
    EXPECT_TRUE(none.at(0).first.R == Eigen::Matrix3d::Identity());

    Controller pair = makeController(1);
    for (int k = 0; k <= 50; ++k) pair.pushControllerImu(sampleAt(1 + 0.001 * k), 2);
    ctrl::ControllerPoseFilter& second = pair.state().poseFilters[1];
    // The samples run from 1.000 to 1.050 s and must be processed before the pose at 1.02 arrives,
    // or it would not find its sample. The second wait lets the pose take effect before the query.
    second.waitUntilIdle();
    const w::PoseT localised(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.1, 0.2, 0.5)), 1.02);
    second.addExtero(localised, 0.8);
    second.waitUntilIdle();
    const auto answers = pair.getControllersPoseInWorldAt(1.02);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.at(1).first.time, -1);
    EXPECT_EQ(answers.at(2).first.time, 1.02);
    EXPECT_LT((answers.at(2).first.t - localised.t).norm(), 1e-9);
    EXPECT_NEAR(answers.at(2).second, 0.8, 1e-12);
}

TEST(Controller, PosesFromTheControllersOwnCamerasAreRefused) {
    Controller tracker = makeController(0);
    // The try block lets the message be compared as well as the type. FAIL is reached only if the
    // call returns normally.
    try {
        tracker.pushControllerSlamPose(fq::Transform_<double>(), 1.0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Slam localization from controller's fisheyes not yet supported");
    }
}

}  // namespace controller_test
