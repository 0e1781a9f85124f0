// The fisheye resolutions a device offers (its reply to 02 CA 13 00) and the calibrations derived
// from the native one for each of them.
#pragma once

#include <wq/calibration.h>
#include <wq/fisheye_cameras.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace wq::detail {

// One entry of the resolution list: width and height (uint16 LE), flags, one extra byte.
struct FisheyeResolution {
    static constexpr std::uint8_t kAvailable = 1u << 0;
    static constexpr std::uint8_t kNative = 1u << 1;  // the flash calibration belongs to it
    static constexpr std::uint8_t kCurrent = 1u << 2;

    int width = 0;
    int height = 0;
    std::uint8_t flags = 0;
    std::uint8_t extra = 0;

    bool available() const { return flags & kAvailable; }
    bool native() const { return flags & kNative; }
    bool current() const { return flags & kCurrent; }
};

// The entries of a resolution-list reply: 4 header bytes, the count n, then n entries of 6 bytes.
// Empty, with the error logged, for a reply shorter than 11 bytes or than its entries need.
std::optional<std::vector<FisheyeResolution>> parseFisheyeResolutions(const std::vector<std::uint8_t>& reply);

// The resolution class of an image width; none below 300.
std::optional<FisheyeCamerasEx::ResolutionMode> resolutionModeOfWidth(int width);

// The native calibrations scaled to `width`: the first UCM, PDCM and SEUCM model of each camera
// (focal lengths, principal point, eu and ev times width / model width; sizes truncated), and a
// new first camera model built from them when the old one had another width. Rotation,
// translation, xi, distortion, alpha and beta are shared. Empty, with an error logged, when a
// scaled size leaves 1..65535.
std::optional<std::vector<CalibrationEx>> scaleCalibrations(const std::vector<CalibrationEx>& native, int width);

// Whether the transports decode images of this many pixels (640x400, 640x480, 1280x720, 1280x800).
bool isStereoResolution(std::int64_t pixels);

// A size read as a float or a double: its value truncated toward zero when that lies in
// 1..65535; none when not finite or outside.
std::optional<int> checkedImageSize(double value);

}  // namespace wq::detail
