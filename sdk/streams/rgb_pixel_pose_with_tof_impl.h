// The pixel lookup of RgbPixelPoseWithTof, apart from the device so that it can be checked alone.
#pragma once

#include <wq/camera_model.h>
#include <wq/transform.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace wq::detail {

// Moves each cloud point by `tofToColor` (ToF camera at its time to colour camera at its time),
// projects it with `colorModel` and gathers it for every requested pixel it lands strictly within
// `radius` of (in x and in y). A pixel with at least 6 points gives colourToWorld · (the point of
// rank n/2 by increasing z); one with fewer logs a trace line and is left out.
std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>> resolvePixelsFromCloud(
    const std::vector<std::array<float, 3>>& cloud, float scale, const Transform& tofToColor,
    const Transform& colorToWorld, const std::shared_ptr<CameraModel>& colorModel,
    const std::vector<std::array<double, 2>>& pixels, double radius);

}  // namespace wq::detail
