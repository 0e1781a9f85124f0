// A camera's calibration as read from a device: its extrinsic transform and its intrinsics, both
// as plain records and as camera models; with its text form.
#pragma once

#include <wq/camera_model.h>
#include <wq/transform.h>

#include <memory>
#include <ostream>
#include <vector>

namespace wq {

struct Calibration {
    Transform pose;  // camera to device body
    std::vector<UnifiedCameraModel> ucm;
    std::vector<PolynomialDistortionCameraModel> pdcm;
    // Copies of a calibration share these models.
    std::vector<std::shared_ptr<CameraModel>> camerasModel;
};

// Sets the stream's precision to 10 significant digits (it stays set), then prints the pose,
// "\n", "UCM <model>\n" for each unified model and "PDCM <model>\n" for each polynomial model.
std::ostream& operator<<(std::ostream& os, const Calibration& calibration);

// A calibration with the special unified models of cameras that have them.
struct CalibrationEx : Calibration {
    std::vector<SpecialUnifiedCameraModel> seucm;
};

}  // namespace wq
