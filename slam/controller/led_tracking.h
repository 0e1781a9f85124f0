// Tracking of a controller whose pose is predicted: LED visibility per camera, blobs in crops
// around the predicted LEDs, and the anchor search that matches blobs to LEDs.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/controller/blob.h"
#include "slam/controller/led.h"
#include "slam/core/transform.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ctrl {

// What one camera should see of a controller at its predicted pose.
struct CameraVisibility {
    std::size_t cameraIndex = 0;
    double totalScore = 0;  // Σ scores of the visible LEDs, pixels²
    // Predicted pixel of every visible LED, in increasing LED index.
    using Projection = std::pair<std::size_t, Eigen::Vector2d>;
    std::vector<Projection, Eigen::aligned_allocator<Projection>> projections;
    std::int64_t bestLed = -1;  // the LED of the highest score (the first on ties); −1: none
    double bestScore = 0;       // pixels²
};

struct MatchCandidate {
    double squaredDistance;  // pixels²
    std::size_t ledIndex;
    std::size_t blobIndex;
};

// The LEDs of `leds` (controller frame) visible from a camera whose pose in the controller frame
// is G (camera → controller), in a width × height image: in front, within `visibilityAngle` of
// facing the camera, centre and rim projected more than 5 px from the border. Score:
// π · (apparent radius in px)² · facing cosine.
CameraVisibility cameraVisibility(std::size_t cameraIndex, const UCM& model, const fq::Transform_<double>& G,
                                  const Leds& leds, double visibilityAngle, double ledRadius, int width, int height);

// The crop around the projections: their bounding box grown by `margin` on every side, lower
// corner floored and upper corner ceiled, clamped to [0, width] × [0, height].
void cropBox(const CameraVisibility& record, double margin, int width, int height, int& x0, int& y0, int& x1,
             int& y1);

// Anchor search: each blob in turn taken as the image of the record's best LED; the predicted
// projections shifted onto it are paired greedily, nearest first, with blobs within
// max(blob diameter, minGatePixels). The assignment with most pairs (at least 3; then the least
// summed distance; then the earliest anchor) is written to ledToBlob (−1: unmatched; sized
// ledCount) and its count returned; 0 when no anchor reached 3.
std::size_t matchProjections(const CameraVisibility& record, const std::vector<Blob>& blobs, std::size_t ledCount,
                             double minGatePixels, std::vector<std::int64_t>& ledToBlob);

}  // namespace ctrl
