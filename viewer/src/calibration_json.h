// The calibration array the device information shows for a camera: one JSON object per
// calibration with its extrinsic transform and its unified and polynomial-distortion models.
#pragma once

#include <QJsonArray>

#include <vector>

namespace wq {
struct Calibration;
class Camera;
}  // namespace wq

// Keys per element: "translation" (3), "rotation" (9, as stored), "ucms" ("w", "h", "fx", "fy",
// "u0", "v0", "xi") and "pdcms" ("w", "h", "fx", "fy", "u0", "v0", "distor" with 5 values).
QJsonArray calibrationJson(const std::vector<wq::Calibration>& calibrations);

// The array of a camera's calibration list; empty when the camera offers no list (its
// calibration() is not implemented).
QJsonArray calibrationJson(const wq::Camera& camera);
