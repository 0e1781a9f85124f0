// The text form of "fisheye_calib.json": the key order of its two templates (UCM and SEUCM
// intrinsics) for the four camera prefixes.
#pragma once

#include <string>

namespace wq::detail {

enum class FisheyeFileModel { Ucm, Seucm };

// The compact template object of one model kind: "timestampoffset", then for left, right, left2
// and right2 the model's keys (sizes 0, other values 0.0), P + "translation" and P + "rotation"
// (empty arrays).
std::string fisheyeJsonTemplate(FisheyeFileModel model);

}  // namespace wq::detail
