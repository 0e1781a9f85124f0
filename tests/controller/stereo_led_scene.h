// A controller of the pair model in front of the stereo test rig, its LEDs drawn saturating as
// real LEDs do: the scene of the tracking, refinement and relocalisation tests.
#pragma once

#include "slam/controller/controller_private.h"
#include "tests/support/led_images.h"

#include <cstdint>

namespace wq::test {

struct StereoLedScene {
    ctrl::Controller::Private tracker;
    fq::Transform_<double> H{led_rotation({0, 1, 0}, 5), Eigen::Vector3d(0.02, -0.01, 0.03)};  // body → world
    fq::Transform_<double> C;  // controller → world
    ControllerImages rendered;

    // Grey 235 lies above the large-blob peak (190), noise 8. seed: the image noise's;
    // trackerSeed: the tracker's random draws'.
    StereoLedScene(const fq::Transform_<double>& controllerInHeadset, std::uint32_t seed, std::uint64_t trackerSeed = 1)
        : tracker(1, pdm_stereo_calibration(), false, 0, trackerSeed), C(H * controllerInHeadset) {
        rendered = render_controller(tracker.cameras, tracker.leds[0], tracker.ledRadius, C, H, 235, 8, seed);
    }
    // Headset → controller coordinates.
    fq::Transform_<double> trueRelative() const { return w::to_coordinate_system_of(C, H); }
};

}  // namespace wq::test
