// Test rigs and a controller renderer for the LED tracking tests: camera rigs as calibrations, and
// images of a pattern drawn with the tracker's disc rules together with the true LED projections.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/controller/led.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace wq::test {

struct LedRigCamera {
    int type = 0;               // camera model type code
    std::vector<float> values;  // w, h, fx, fy, u0, v0, model parameters
    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  // camera to body
    Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

std::shared_ptr<CalibrationXModel> make_led_calibration(const std::vector<LedRigCamera>& cameras);
// Two 640 × 400 polynomial-distortion cameras (type 4), fx = fy = 250, both looking along body +z,
// at x = ∓0.04 m (8 cm baseline).
std::shared_ptr<CalibrationXModel> pdm_stereo_calibration();
// One 640 × 480 pinhole camera, f = 450, centred, at the body origin looking along +z.
std::shared_ptr<CalibrationXModel> pinhole_calibration();
// The calibration holding the cameras of a rig (their flat values and extrinsics).
std::shared_ptr<CalibrationXModel> calibration_of(const MultiCameras& rig);

struct RenderedLed {
    int camera = 0;
    int led = 0;
    Eigen::Vector2d projection = Eigen::Vector2d::Zero();  // true projection of the LED centre
};

struct ControllerImages {
    std::vector<fqMat> images;  // one per camera, camera 0's size
    std::vector<RenderedLed, Eigen::aligned_allocator<RenderedLed>> leds;  // every LED drawn
};

// Draws `leds` (controller → world pose) from the rig pose (body → world) at grey level `grey`,
// with the tracker's visibility and disc rules; with noise > 0 adds a uniform integer draw in
// [0, noise] per pixel from a generator seeded with `seed`.
ControllerImages render_controller(const MultiCameras& rig, const ctrl::Leds& leds, double radius,
                                   const fq::Transform_<double>& controllerPose, const fq::Transform_<double>& rigPose,
                                   int grey = 162, int noise = 0, std::uint32_t seed = 1);

// A rotation from an axis (not necessarily unit) and an angle in degrees.
Eigen::Matrix3d led_rotation(const Eigen::Vector3d& axis, double degrees);

}  // namespace wq::test
