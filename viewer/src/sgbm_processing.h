// Processing of the device's stereo-depth frames for display: hole filling of 16-bit depth maps,
// the depth colour ramps and the disparity colouring, all producing packed RGB (red first).
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// Far end of the displayed depth range in metres: the configured maximal distance, limited by the
// distance at which a one-pixel disparity still resolves for a frame `width` pixels wide (the
// device's 8 cm baseline over a 96° field of view).
double sgbmFarMetres(int width, std::uint16_t maxDistanceMm);

// Fills the holes of a 16-bit depth map (CV_16UC1, millimetres) that valid depth encloses. A value
// is valid when holeMin <= v <= holeMax. The valid mask is closed twice with an ellipse of
// (2k+1)x(2k+1), k = (halfWidth + 1) / 2; every invalid pixel inside the closed mask takes the upper
// median of the valid values in the window of rows and columns -halfWidth .. halfWidth-1 around it
// (clipped to the frame), read from the unfilled map; a pixel without any keeps its value.
// halfWidth <= 0 returns `depth` itself (no copy); otherwise the result is a new matrix.
cv::Mat sgbmFillHoles(const cv::Mat& depth, int halfWidth, std::uint16_t holeMin, std::uint16_t holeMax);

// Colours a 16-bit depth map (CV_16UC1, millimetres) into `rgb` (CV_8UC3, red first).
// colorIndex 0: the built-in ramp, black at or below nearM and beyond farM, dark blue near through
// cyan, yellow and red to dark red at farM. Any other value: the OpenCV colour map of that number
// applied to the depth clamped to [nearM, farM] and scaled to 0..255; an index that names no
// OpenCV map falls back to the built-in ramp. farM <= nearM colours every pixel black.
void sgbmColorize(const cv::Mat& depth, double nearM, double farM, int colorIndex, cv::Mat& rgb);

// Colours an 8-bit disparity map (CV_8UC1) into `rgb` (CV_8UC3, red first): disparity x 2.5,
// rounded and saturated, through the JET map. With maskSpeckles, pixels whose 3x3 median of the
// scaled disparity is 0 are black.
void sgbmColorizeDisparity(const cv::Mat& disparity, bool maskSpeckles, cv::Mat& rgb);
