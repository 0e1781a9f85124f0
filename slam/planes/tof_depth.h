// Depth helpers of ToF plane detection: median smoothing with subsampling, median and robust mean
// of valid depths, and a point-set transform. Depths are 32-bit floats in metres, NaN invalid.
#pragma once

#include "slam/core/image.h"
#include "slam/core/transform.h"
#include "slam/planes/planar_surface.h"

#include <vector>

namespace w {

// The (rows / step) × (columns / step) float image (type 5) whose cell (r, c) is the median of
// the valid depths (> 0.001) in rows and columns within half of input pixel (r·step, c·step):
// the value of rank N / 2 in ascending order, NaN when the window holds half / 2 valid depths or
// fewer. The image form needs a float image with pixels; anything else, a step below 1 or a
// negative half gives an empty image.
fqMat2 med_smooth_tof(const fqMat2& depth, int half, int step);
// The same over rows × columns floats, row by row.
fqMat2 med_smooth_tof(const float* depth, int rows, int columns, int half, int step);

// Median of the values above 0.001 (the mean of the two middle ones for an even count); NaN with
// fewer than 6 of them.
float median(const std::vector<float>& values);
// Mean of the values above 0.001 within 0.1 of their median; NaN with fewer than 6 of them or
// none that close.
float robust_mean(std::vector<float>& values);

// Every point mapped by a ∘ b: rotation a.R·b.R, translation a.R·b.t + a.t.
PlanePoints3d from_sensor_to_world_frame(const PlanePoints3d& points, const fq::Transform_<double>& a,
                                         const fq::Transform_<double>& b);

}  // namespace w
