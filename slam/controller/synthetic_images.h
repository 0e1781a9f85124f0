// Rendered LED images: each LED of a pattern drawn as a lit disc of one grey level through a
// rig's camera models, on noise backgrounds, one image per camera of camera 0's size.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/controller/led.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace ctrl {

// (255 − threshold)/2 + threshold in integers: 162 for the default threshold 70.
inline int ledGreyLevel(int blobThreshold) { return (255 - blobThreshold) / 2 + blobThreshold; }

// Width and height of camera 0's model, truncated (0 × 0 when it has no model). Throws
// std::out_of_range for a rig without cameras.
void renderSize(const MultiCameras& cameras, int& width, int& height);

// Draws one LED at p with normal n (camera coordinates) into a width × height image: nothing when
// it faces away or edge-on (p·n ≥ 0), does not project, or its centre pixel falls outside;
// otherwise the centre pixel and then the square rings around it whose pixel rays meet the LED's
// plane within `radius`, until a ring lights nothing. Returns whether the centre was drawn, and
// its projection in `projection`.
bool drawLed(std::uint8_t* image, int width, int height, const UCM& model, const Eigen::Vector3d& p,
             const Eigen::Vector3d& n, double radius, std::uint8_t grey, Eigen::Vector2d* projection = nullptr);

// One background per camera: integer part of a positive draw of amplitude `noise` per pixel.
std::vector<fqMat> makeSyntheticBackgrounds(const MultiCameras& cameras, int noise);

// One image per camera: the LEDs of `model` (radii per LED) for the controller pose
// (controller → world) seen from the rig pose (body → world), then per pixel a positive draw of
// amplitude frameNoise plus the camera's background pixel. Throws std::out_of_range for a rig
// without cameras, std::invalid_argument when the radii or backgrounds do not match.
std::vector<fqMat> renderLedImages(const MultiCameras& cameras, const Leds& model, const std::vector<double>& radii,
                                   const std::vector<fqMat>& backgrounds, int grey, int frameNoise,
                                   const fq::Transform_<double>& controllerPose, const fq::Transform_<double>& rigPose);

}  // namespace ctrl
