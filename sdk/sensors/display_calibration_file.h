// "display_calib.json", the display calibration of the virtual device: the two eyes' PDM
// intrinsics and extrinsics as one compact JSON object in template key order, and the check a
// display calibration list passes before it is written anywhere.
#pragma once

#include <wq/calibration.h>

#include <optional>
#include <string>
#include <vector>

namespace wq::detail {

inline constexpr const char* kDisplayCalibrationFileName = "display_calib.json";

// The compact template: for "left" then "right": P+"pdmw", P+"pdmh" (0), P+"pdmfx", P+"pdmfy",
// P+"pdmu0", P+"pdmv0", P+"distor0".."distor4" (0.0), P+"translation", P+"rotation" ([]).
std::string displayJsonTemplate();

// Entries 0 and 1 are the eyes a write takes (more are ignored); each needs a PDM model, of which
// the first is written. False, logged at error level, for an empty list or an eye without PDM
// model; an eye with several models is logged and accepted.
bool checkDisplayCalibrationForWrite(const std::vector<CalibrationEx>& calibrations);

// The file's text of the list filled into `templateText`: entry 0 the left eye, entry 1 (when
// present) the right eye; an eye without entry keeps the template's zeros and empty arrays. None
// for a list the check refuses, for values that are not finite (logged) and for a template that
// is not a JSON object.
std::optional<std::string> displayCalibrationText(const std::vector<CalibrationEx>& calibrations,
                                                  const std::string& templateText);

// Reads a file text into two entries, left and right. False, logged at error level, when the
// text is not a JSON object; `calibrations` is then untouched. Otherwise both entries start all
// zero (rotation included) without models; an eye whose eleven intrinsic keys are all present
// gets one PDM model (a size that is not an int counts as 0 unless it is a finite number in the
// int range, which is truncated; any other value that is not a number counts as 0); the
// translation and rotation take the first 3 and 9 elements of their arrays, elements that are not
// numbers and missing ones counting as 0.
bool readDisplayCalibrationText(const std::string& text, std::vector<CalibrationEx>& calibrations);

}  // namespace wq::detail
