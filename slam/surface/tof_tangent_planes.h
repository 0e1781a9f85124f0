// sr::tangentPlanesFromTof: a ToF depth frame turned into its tangent-plane image, one fitted plane
// per square cell of the fast-marching segmentation of the depth, points in the depth camera frame.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/frame.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/tangent_planes.h"

#include <memory>

namespace sr {

// Cell side in pixels from the model's larger dimension: 5 below 320, 7 below 640, else 9.
int tofRectSize(const fq::CameraModel_<double>& model);

// The frame's image holds z-depths in metres (one float per pixel, type code 5, 0 or NaN where
// none). A frame that is not such an image of the model's size, at least 2·rectSize + 1 pixels
// on each side, gives the model-sized image with no plane and no point (one WARNING per distinct
// bad size); a null model gives an empty image. Nothing outside the frame's buffer is read. Every
// pixel may keep its point, the frame's outer rows and columns too: the cells on the frame's edge
// are fitted on the pixels their regions hold like the others.
TangentPlanes tangentPlanesFromTof(const std::shared_ptr<const w::Frame>& frame,
                                   const std::shared_ptr<fq::CameraModel_<double>>& model,
                                   const TofPreProcessingConfig& settings);

}  // namespace sr
