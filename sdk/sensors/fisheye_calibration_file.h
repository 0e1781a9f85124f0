// The text form of "fisheye_calib.json": the key order of its two templates (UCM and SEUCM
// intrinsics) for the four camera prefixes, and the file's text written from and read into a
// calibration list.
#pragma once

#include <wq/calibration.h>

#include <optional>
#include <string>
#include <vector>

namespace wq::detail {

enum class FisheyeFileModel { Ucm, Seucm };

// The compact template object of one model kind: "timestampoffset", then for left, right, left2
// and right2 the model's keys (sizes 0, other values 0.0), P + "translation" and P + "rotation"
// (empty arrays).
std::string fisheyeJsonTemplate(FisheyeFileModel model);

// The file's compact text of `calibrations` and the offset, filled into the template of the first
// camera's model kind. None, with the reason logged at error level, for a list the file cannot
// hold: not 2 to 4 cameras, a modelled camera without the first camera's model kind, a value
// that is not finite, or a model width or height outside 0..65535.
std::optional<std::string> fisheyeCalibrationText(const std::vector<CalibrationEx>& calibrations, double offset,
                                                  const std::string& ucmTemplate, const std::string& seucmTemplate);

// Reads a file text into `calibrations` and `offset` (which keeps its value when the text has no
// "timestampoffset"). False, logged at error level, when the text is not a JSON object (list and
// offset untouched) or lacks the left or right pose (list empty). A model whose keys are all present
// but do not hold a model (a size that is not an integer in 0..65535, a value that is not a number)
// is left out, logged at error level; a model whose keys are all missing is left out silently.
bool readFisheyeCalibrationText(const std::string& text, std::vector<CalibrationEx>& calibrations, double& offset);

}  // namespace wq::detail
