// Fisheye stream packets to public records: images in camera order, keypoints with their
// descriptors, host times, and the process-wide time-order check of four-camera keypoint sets.
#pragma once

#include <wq/fisheye_cameras.h>

#include "transport/common/include/stereo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wq {

class TimeServer;

namespace detail {

// The time server's host time (µs) of a packet's device time plus `shiftUs`; TimeServer::kNoTime
// while the server gives none, without a server, for a packet without device time, and when the
// shifted time lies beyond the 64-bit range.
std::int64_t fisheyeServerTimeUs(TimeServer* timeServer, const std::string& serialNumber,
                                 const FqSlam::stereo& packet, std::int32_t shiftUs);
// Seconds, +infinity for kNoTime.
double fisheyeHostSeconds(std::int64_t serverTimeUs);

// Images of positions 0, 1 (two images, or `firstPairOnly`) or 0, 1, 3, 2 (any other count), the
// pixels shared with the packet. Empty when a position is missing. An image without pixels or
// with fewer bytes than width × height becomes 0 × 0 without data.
std::optional<std::vector<GrayScaleImage>> fisheyeImagesOf(const FqSlam::stereo& packet, bool firstPairOnly);

// The record of the image kinds: times and frame number (hostTimestamp as given), images.
// Empty for a packet without images or lacking a position.
std::optional<FisheyeImages> fisheyeImagesRecord(const FqSlam::stereo& packet, double hostTimestamp,
                                                 bool firstPairOnly);

// Features of positions 0, 1 (N = 2) or 0, 1, 3, 2 (N = 4). A camera without keypoints gets
// empty pointers for N = 2 and arrays of length 0 for N = 4. Empty when the packet does not hold
// exactly N images or lacks a position.
template <int N>
std::optional<std::array<typename FisheyeKeyPoints<N, 32>::Features, N>> fisheyeFeaturesOf(
    const FqSlam::stereo& packet);

// The keypoint set of an N-camera packet with times and frame number.
template <int N>
std::optional<FisheyeKeyPoints<N, 32>> fisheyeKeyPointsRecord(const FqSlam::stereo& packet, double hostTimestamp);

// Images with the keypoints of a two- or four-camera packet (the other set left default).
std::optional<Frames> fisheyeFramesRecord(const FqSlam::stereo& packet, double hostTimestamp);

// Process-wide time-order and size check of four-camera keypoint sets: logs host times going
// backwards (and their share every 1500 sets) and small sets; false for a set without keypoints.
bool checkFourCameraSet(std::int64_t hostTimestampUs, const FisheyeKeyPoints<4, 32>& keypoints);

extern template std::optional<std::array<FisheyeKeyPoints<2, 32>::Features, 2>> fisheyeFeaturesOf<2>(
    const FqSlam::stereo&);
extern template std::optional<std::array<FisheyeKeyPoints<4, 32>::Features, 4>> fisheyeFeaturesOf<4>(
    const FqSlam::stereo&);
extern template std::optional<FisheyeKeyPoints<2, 32>> fisheyeKeyPointsRecord<2>(const FqSlam::stereo&, double);
extern template std::optional<FisheyeKeyPoints<4, 32>> fisheyeKeyPointsRecord<4>(const FqSlam::stereo&, double);

}  // namespace detail
}  // namespace wq
