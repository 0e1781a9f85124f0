// The stereo depth stream computed on the device: its 82-byte configuration (record or JSON
// text), its frames as `wq::SgbmImage`, the output resolution, and depth images to point clouds
// through the first fisheye camera's model.
#pragma once

#include <wq/callback_map.h>
#include <wq/sgbm_camera.h>

#include "sdk/core/rate_limited_log.h"
#include "sdk/streams/vsc_subscription.h"
#include "transport/vsc/include/vsc_records.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace FqSlam {
struct stereo_depth;
}

namespace wq {

class DeviceDriver;
class CameraModel;

namespace detail {

// The device form of a configuration, field by field.
FqSlam::sgbm_config sgbmDeviceRecord(const sgbm_config& config);

// Reads the "sgbm_config" object of a JSON text into `record`: each value read replaces its field;
// reading stops at the first key missing or of another kind. False, with "JSON has no valid SGBM
// config" logged, when the text is not a JSON object nested at most 64 deep, or the object or one
// of its keys is missing or of another kind. An empty text changes nothing and is not an error.
bool readSgbmJson(const std::string& text, FqSlam::sgbm_config& record);

// The record of one stereo depth packet, or nothing for an empty packet or one of width or height
// 0 (the latter logs a warning when `warnings` lets it). The host time is the receive time.
std::optional<SgbmImage> sgbmImageFromPacket(const FqSlam::stereo_depth& packet, RateLimitedLog& warnings);

// The points of a 16-bit depth image through `model` (see SgbmCamera::depthImageToPointCloud).
std::shared_ptr<PointCloud> depthToPointCloud(const SgbmImage& image, const CameraModel& model);

}  // namespace detail

// Frames are delivered on the VSC publisher thread without any lock of the stream. The
// registration mutex makes "first callback → subscribe" and "last callback removed → unsubscribe"
// one step; delivery never takes it. The VSC function holds the stream weakly and the destructor
// ends the subscription. Hold the stream by shared_ptr.
class SgbmCameraImpl : public SgbmCamera, public std::enable_shared_from_this<SgbmCameraImpl> {
public:
    SgbmCameraImpl(std::shared_ptr<DeviceDriver> driver, SgbmCamera::Mode mode);
    ~SgbmCameraImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const SgbmImage&)> callback) override;
    // True only when the last callback left and the VSC subscription was ended.
    bool unregisterCallback(int id) override;

    Mode mode() const override;
    bool start(const sgbm_config& config) override;
    bool start(const std::string& json) override;
    bool setConfig(const std::string& json) override;
    bool setSgbmResolution(const Resolution& resolution) override;
    Resolution getSgbmResolution() override;
    std::shared_ptr<PointCloud> depthImageToPointCloud(const SgbmImage& image) const override;

    // Reads a JSON configuration into the held one (detail::readSgbmJson); true when valid.
    bool parse(const std::string& json);
    // The configuration the next start sends.
    FqSlam::sgbm_config deviceConfig() const;

private:
    void onPacket(const FqSlam::stereo_depth& packet);
    std::shared_ptr<CameraModel> fisheyeModel() const;

    std::shared_ptr<DeviceDriver> m_driver;
    const Mode m_mode;
    // Width in the high 32 bits, height in the low: one pair for the reader.
    std::atomic<std::uint64_t> m_lastSize{0};
    mutable std::mutex m_configMutex;
    FqSlam::sgbm_config m_config;
    CallbackMap<const SgbmImage&> m_callbacks;
    std::mutex m_registrationMutex;  // guards m_subscription
    detail::VscSubscription m_subscription;
    detail::RateLimitedLog m_warnings;
};

}  // namespace wq
