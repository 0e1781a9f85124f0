// Processing of the ToF camera's depth frames for the viewer: 16-bit millimetres to float metres,
// and the colourised depth that snapshots and videos show.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// metres[i] = millimetres[i] / 1000 for i < count, the millimetres being native 16-bit values at
// any alignment.
void tofMillimetresToMetres(const unsigned char* millimetres, std::size_t count, float* metres);

// Colours a float depth map in metres (CV_32FC1) through the depth colour table into a CV_8UC3
// matrix in blue-green-red order (the video writer's order). A pixel deeper than 0.1 m takes entry
// round((d - minM) * 255 / (maxM - minM)), ties to even, clamped to 0..255, where depths beyond
// 9.5 m count as 0 m; every other pixel, and every pixel when maxM equals minM, takes entry 0.
cv::Mat tofColorize(const cv::Mat& depthM, double minM, double maxM);
