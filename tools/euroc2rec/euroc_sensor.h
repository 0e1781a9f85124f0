// The camera description of the EuRoC folder layout: one camera's sensor.yaml (resolution,
// pinhole intrinsics, radial-tangential distortion, T_BS) as the values of a PDM camera.
#pragma once

#include "slam/core/transform.h"

#include <filesystem>
#include <vector>

namespace wq::euroc {

struct EurocCamera {
    std::vector<double> values;   // PDM: w, h, fx, fy, u0, v0, k1, k2, p1, p2, then 0, 0, 0
    fq::Transform_<double> T_BS;  // camera to body
};

// One camera's sensor.yaml (YAML, the "%YAML:1.0" first line included); std::runtime_error naming
// the file, and the entry where one is at fault, when the file cannot be read, is larger than 1 MiB
// or is not YAML, an entry is missing, of the wrong length or not finite, or the resolution is not a
// whole number of pixels from 1 to 65536 per side. Malformed text is refused at once: the parser
// never waits on input.
EurocCamera read_euroc_camera(const std::filesystem::path& sensor_yaml);

}  // namespace wq::euroc
