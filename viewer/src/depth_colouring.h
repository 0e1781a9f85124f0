// Colouring of metric depth images for display: near red to far blue through the depth colour
// table, or through one of OpenCV's colour maps.
#pragma once

#include <QImage>

#include <cstdint>

namespace viewer {

struct DepthRange {
    float minDistance = 0.2f;  // metres: this depth and nearer get grey level 0
    float maxDistance = 1.2f;  // metres: this depth and farther get grey level 255
};

// Metres per unit of a 16-bit depth sample: 4 m over the positive 16-bit range.
inline constexpr float kShortDepthScale = 4.0f / 32767.0f;

// Colours a width x height depth image, rows packed, into an opaque RGB32 picture. Depths of
// 0.1 m or less (and NaN) are invalid. colorIndex 0, or one that names no OpenCV colour map,
// colours through the depth colour table (invalid pixels take its entry 0); any other index
// applies that OpenCV colour map to the inverted grey level (invalid pixels stay black).
// width and height must be positive.
QImage colourizeDepth(const float* metres, int width, int height, DepthRange range, int colorIndex);
QImage colourizeDepth(const std::uint16_t* samples, int width, int height, DepthRange range, int colorIndex);

// Whether colourizeDepth applies an OpenCV colour map for this index.
bool isOpenCvColourMap(int colorIndex);

}  // namespace viewer
