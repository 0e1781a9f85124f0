/*
 * Turns transport packets into the records that callbacks receive, and converts device times to
 * host times. Images are looked up by position and put into camera order; a packet that lacks an
 * expected position gives no record at all, so a camera's index always means the same position.
 * Keypoints are copied into arrays owned by the record, while times without a usable value become
 * infinity. Apart from the statistics of the four-camera check, which the whole process shares
 * under a mutex, nothing is kept between calls.
 */
#include "sdk/sensors/fisheye_stream_records.h"

#include "sdk/core/device_clock.h"
#include "sdk/core/logger.h"

#include <wq/time_server.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>

namespace wq::detail {
namespace {

constexpr float kSubPixelScale = 0.03125f;  // sub-pixel coordinates count in 1/32 pixel
// Number of four-camera frames after which the share of wrongly ordered ones is reported and both
// counters restart.
constexpr std::int64_t kOrderReportBlock = 1500;
// Sets with fewer keypoints than this are logged, not rejected.
constexpr std::int64_t kSmallSetKeypoints = 250;

constexpr std::array<FqSlam::stereo::Position, 2> kTwoCameraOrder{0, 1};
// The transports store a four-camera frame's images at positions 0, 1, 3, 2 in frame order.
constexpr std::array<FqSlam::stereo::Position, 4> kFourCameraOrder{0, 1, 3, 2};

// The pointer leads into the packet's own map, so it is valid as long as the packet is; null when
// the position is absent.
const FqSlam::stereo_image* imageAt(const FqSlam::stereo& packet, FqSlam::stereo::Position position) {
    const auto it = packet.images.find(position);
    return it == packet.images.end() ? nullptr : &it->second;
}

void logMissingPosition(FqSlam::stereo::Position position, std::size_t count) {
    log::getLogger()->debug("Fisheye packet of {} images lacks position {}: skipped", count, position);
}

GrayScaleImage grayImageOf(const FqSlam::stereo_image& image) {
    // Multiplied in 64 bits so that large sizes do not wrap. A 640x400 image needs 256000 bytes; a
    // larger buffer is accepted.
    const std::uint64_t needed = std::uint64_t{image.width} * std::uint64_t{image.height};
    if (!image.data || image.size < needed) {
        // An image without enough data becomes an empty one instead of being left out, so the
        // images after it keep their index.
        return {};
    }
    return GrayScaleImage{image.width, image.height, image.data};
}

// Copies one camera's keypoints into two flat arrays: x and y as consecutive floats, and 32
// descriptor bytes per point. Point 3 thus has its coordinates at xy[6] and xy[7] and its
// descriptor from byte 96.
template <int N>
typename FisheyeKeyPoints<N, 32>::Features featuresOf(const FqSlam::stereo_image& image) {
    typename FisheyeKeyPoints<N, 32>::Features features{};
    const std::size_t k = image.keypoints.size();
    features.size = static_cast<std::int64_t>(k);
    if (k == 0) {
        // Four-camera features without points still get non-null arrays of length zero, which must
        // not be read; two-camera ones keep null pointers.
        if constexpr (N == 4) {
            features.keypoints = std::shared_ptr<const float>(new float[0], std::default_delete<float[]>());
            features.descriptors =
                std::shared_ptr<const std::uint8_t>(new std::uint8_t[0], std::default_delete<std::uint8_t[]>());
        }
        return features;
    }
    auto* xy = new float[2 * k];
    auto* bytes = new std::uint8_t[32 * k];
    features.keypoints = std::shared_ptr<const float>(xy, std::default_delete<float[]>());
    features.descriptors = std::shared_ptr<const std::uint8_t>(bytes, std::default_delete<std::uint8_t[]>());
    // Example: a stored x of 325 becomes 10.15625 with sub-pixel data and stays 325 without.
    const float scale = image.subpixel ? kSubPixelScale : 1.0f;
    for (std::size_t j = 0; j < k; ++j) {
        const FqSlam::point_data& point = image.keypoints[j];
        xy[2 * j] = static_cast<float>(point.x) * scale;
        xy[2 * j + 1] = static_cast<float>(point.y) * scale;
        std::memcpy(bytes + 32 * j, point.descriptor.data(), 32);
    }
    return features;
}

}  // namespace

std::int64_t fisheyeServerTimeUs(TimeServer* timeServer, const std::string& serialNumber,
                                 const FqSlam::stereo& packet, std::int32_t shiftUs) {
    if (!timeServer || packet.edgeTimestamp < 0) {
        return TimeServer::kNoTime;
    }
    // The device time comes from the device: a sum beyond the type has no time either.
    std::int64_t shiftedUs = 0;
    // The shift may be negative: 1000000 with a shift of -2500 gives 997500. The builtin reports
    // an overflow, which in plain signed addition would be undefined.
    if (__builtin_add_overflow(packet.edgeTimestamp, std::int64_t{shiftUs}, &shiftedUs)) {
        return TimeServer::kNoTime;
    }
    return timeServer->newSensorData(serialNumber, "frame", shiftedUs, static_cast<std::int64_t>(packet.hostTimestamp),
                                     kDeviceClockPeriodUs);
}

// Infinity marks a missing time, so users of a record should test it for being finite before
// calculating with it.
double fisheyeHostSeconds(std::int64_t serverTimeUs) {
    return serverTimeUs > TimeServer::kNoTime ? static_cast<double>(serverTimeUs) * 1e-6
                                              : std::numeric_limits<double>::infinity();
}

std::optional<std::vector<GrayScaleImage>> fisheyeImagesOf(const FqSlam::stereo& packet, bool firstPairOnly) {
    const std::size_t count = packet.images.size();
    std::vector<GrayScaleImage> images;
    const auto take = [&](const auto& order) {
        images.reserve(order.size());
        for (const auto position : order) {
            const FqSlam::stereo_image* image = imageAt(packet, position);
            if (!image) {
                logMissingPosition(position, count);
                return false;
            }
            images.push_back(grayImageOf(*image));
        }
        return true;
    };
    // Any count other than 2 uses the four-camera order, so packets of one or three images fail in
    // the lookup.
    const bool complete = (firstPairOnly || count == 2) ? take(kTwoCameraOrder) : take(kFourCameraOrder);
    if (!complete) {
        return std::nullopt;
    }
    return images;
}

std::optional<FisheyeImages> fisheyeImagesRecord(const FqSlam::stereo& packet, double hostTimestamp,
                                                 bool firstPairOnly) {
    if (packet.images.empty()) {
        return std::nullopt;
    }
    auto images = fisheyeImagesOf(packet, firstPairOnly);
    if (!images) {
        return std::nullopt;
    }
    FisheyeImages record;
    record.hostTimestamp = hostTimestamp;
    record.edgeTimestampUs = packet.edgeTimestamp;
    record.images = std::move(*images);
    // The transport's frame number becomes the id, so the images and keypoints records of one
    // packet can be matched.
    record.id = packet.frameNumber;
    return record;
}

template <int N>
std::optional<std::array<typename FisheyeKeyPoints<N, 32>::Features, N>> fisheyeFeaturesOf(
    const FqSlam::stereo& packet) {
    if (packet.images.size() != N) {
        return std::nullopt;
    }
    // The two orders are arrays of different types, which if constexpr allows the lambda to
    // return. Binding to a const reference keeps the returned array alive.
    const auto& order = [] {
        if constexpr (N == 2) {
            return kTwoCameraOrder;
        } else {
            return kFourCameraOrder;
        }
    }();
    std::array<typename FisheyeKeyPoints<N, 32>::Features, N> features{};
    for (int i = 0; i < N; ++i) {
        const FqSlam::stereo_image* image = imageAt(packet, order[i]);
        if (!image) {
            logMissingPosition(order[i], packet.images.size());
            return std::nullopt;
        }
        // Index i is the camera index; for four cameras, index 2 reads position 3 and index 3
        // reads position 2.
        features[i] = featuresOf<N>(*image);
    }
    return features;
}

template <int N>
std::optional<FisheyeKeyPoints<N, 32>> fisheyeKeyPointsRecord(const FqSlam::stereo& packet, double hostTimestamp) {
    auto features = fisheyeFeaturesOf<N>(packet);
    if (!features) {
        return std::nullopt;
    }
    FisheyeKeyPoints<N, 32> record;
    record.id = packet.frameNumber;
    record.hostTimestamp = hostTimestamp;
    record.edgeTimestampUs = packet.edgeTimestamp;
    record.descriptors = std::move(*features);
    return record;
}

// Combines the images and features of one packet, and gives nothing if either is incomplete. The
// id and times are set in `images`; of the keypoint parts just the descriptors are filled, in the
// member matching the image count.
std::optional<Frames> fisheyeFramesRecord(const FqSlam::stereo& packet, double hostTimestamp) {
    auto images = fisheyeImagesRecord(packet, hostTimestamp, false);
    if (!images) {
        return std::nullopt;
    }
    Frames frames;
    frames.images = std::move(*images);
    if (packet.images.size() == 2) {
        auto features = fisheyeFeaturesOf<2>(packet);
        if (!features) return std::nullopt;
        frames.keypoints.descriptors = std::move(*features);
    } else if (packet.images.size() == 4) {
        auto features = fisheyeFeaturesOf<4>(packet);
        if (!features) return std::nullopt;
        frames.keypoints4.descriptors = std::move(*features);
    }
    return frames;
}

bool checkFourCameraSet(std::int64_t hostTimestampUs, const FisheyeKeyPoints<4, 32>& keypoints) {
    // Shared by every four-camera stream of the process.
    static std::mutex mutex;
    static std::int64_t lastHostUs = 0;
    static std::int64_t frames = 0;
    static std::int64_t wrongOrder = 0;
    {
        std::lock_guard lock(mutex);
        // Zero means that no earlier frame exists. Equal times count as correct order.
        if (lastHostUs != 0 && hostTimestampUs < lastHostUs) {
            ++wrongOrder;
            log::getLogger()->error("Last FE<4,32> host time stamp {}  is greater than this frame {}", lastHostUs,
                                    hostTimestampUs);
        }
        // Stored even after a step back, so one jump counts once: times 100, 90, 95 give one wrong
        // frame, not two.
        lastHostUs = hostTimestampUs;
        ++frames;
        if (frames % kOrderReportBlock == 0) {
            if (wrongOrder > 0) {
                // Integer division: 20 wrong frames of 1500 give 2000 / 1500, reported as 1, and
                // fewer than 15 are reported as 0.
                log::getLogger()->error("Last FE<4,32> host time stamp greater than this frame percent: {}",
                                        100 * wrongOrder / frames);
            }
            frames = 0;
            wrongOrder = 0;
        }
    }
    const auto& d = keypoints.descriptors;
    const std::int64_t sum = d[0].size + d[1].size + d[2].size + d[3].size;
    if (sum < kSmallSetKeypoints) {
        log::getLogger()->debug("Fisheye descriptors size: {} {} {} {}, sum: {}", d[0].size, d[1].size, d[2].size,
                                d[3].size, sum);
    }
    // A single keypoint in any camera is enough for the set to be delivered.
    return sum != 0;
}

// The template bodies are in this source file, so the sizes used elsewhere must be instantiated
// here; another N would compile at the caller but not link.
template std::optional<std::array<FisheyeKeyPoints<2, 32>::Features, 2>> fisheyeFeaturesOf<2>(const FqSlam::stereo&);
template std::optional<std::array<FisheyeKeyPoints<4, 32>::Features, 4>> fisheyeFeaturesOf<4>(const FqSlam::stereo&);
template std::optional<FisheyeKeyPoints<2, 32>> fisheyeKeyPointsRecord<2>(const FqSlam::stereo&, double);
template std::optional<FisheyeKeyPoints<4, 32>> fisheyeKeyPointsRecord<4>(const FqSlam::stereo&, double);

}  // namespace wq::detail
