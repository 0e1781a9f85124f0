// The eye-tracking streams: the eye cameras (each user callback its own VSC subscription, frames
// split into one image per eye), the gaze and iris streams around the process-wide registries.
#pragma once

#include <wq/eyetracking.h>

#include "sdk/core/rate_limited_log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace FqSlam {
struct eyetracking;
}

namespace wq {

class DeviceDriver;
class TimeServer;

namespace detail {

// The record of one eye-tracking packet: the frame's first and second halves copied into one image
// each. Nothing, with "Cannot get eyetracking images" logged when `errors` lets it, for a packet
// without bytes, of width or height 0, of odd height, or holding fewer than width × height bytes.
std::optional<EyetrackingImage> eyetrackingImageFromPacket(const FqSlam::eyetracking& packet, TimeServer* timeServer,
                                                           const std::string& serial, RateLimitedLog& errors);

// The 26-byte exposure block: 12, 1, 1, a, b × 10 (int32), c, d × 10 (int32), zeros. Nothing for a
// time that is not finite or whose × 10 leaves int32.
std::optional<std::vector<std::uint8_t>> eyetrackingExposureBlock(int a, float b, int c, float d);

}  // namespace detail

// Each registration is a VSC subscription of its own whose function holds the stream weakly and
// captures the serial number and the time server by value; the destructor ends the subscriptions
// still held. Hold the stream by shared_ptr.
class EyetrackingCameraImpl : public EyetrackingCamera, public std::enable_shared_from_this<EyetrackingCameraImpl> {
public:
    explicit EyetrackingCameraImpl(std::shared_ptr<DeviceDriver> driver);
    ~EyetrackingCameraImpl() override;

    bool start() override;
    bool stop() override;
    // The VSC identifier of a new subscription; -1 without VSC channel.
    int registerCallback(std::function<void(const EyetrackingImage&)> callback) override;
    bool unregisterCallback(int id) override;

    // False, with nothing sent, for a time that is not finite or whose × 10 leaves int32.
    bool setExposure(int leftGain, float leftTimeMs, int rightGain, float rightTimeMs) override;
    // Eye 2 sends eye 0, then eye 1 10 ms later (transport clock), and returns the second result;
    // eyes other than 0..2 send nothing and return false.
    bool setLedBrighness(int eye, int index, int brightness) override;

private:
    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    std::mutex m_subscriptionsMutex;
    std::set<int> m_subscriptions;  // identifiers this object made and has not removed
};

class GazeDataImpl : public GazeStream {
public:
    explicit GazeDataImpl(std::shared_ptr<DeviceDriver> driver);
    ~GazeDataImpl() override;

    bool start() override;
    // Clears the started flag and returns false; the eye-tracking stream keeps running.
    bool stop() override;
    int registerCallback(std::function<void(const WQ_ET_EYE_DATA_EX&)> callback) override;
    // Always false; nothing is removed.
    bool unregisterCallback(int id) override;
    void setConfigPath(std::string path) override;

    std::string configPath() const;

private:
    std::shared_ptr<TimeServer> m_timeServer;
    std::shared_ptr<DeviceDriver> m_driver;
    mutable std::mutex m_mutex;
    bool m_started = false;
    std::string m_configPath = "/sdcard";
    GanzinGazeData m_gazeRecord;
};

class IrisDataImpl : public IrisStream {
public:
    explicit IrisDataImpl(std::shared_ptr<DeviceDriver> driver);
    ~IrisDataImpl() override;

    // False, doing nothing.
    bool start() override;
    // Stops the device's eye-tracking camera stream; false.
    bool stop() override;
    // Drops the function; -1.
    int registerCallback(std::function<void(const WQ_IRIS_DATA&)> callback) override;
    bool unregisterCallback(int id) override;

    void setUserName(std::string name) override;
    int registerEnrollCallback(std::function<void(const WQ_IRIS_DATA&)> callback) override;
    bool UnregisterEnrollCallback(int id) override;
    int registerIdentifyCallback(std::function<void(const WQ_IRIS_DATA&)> callback) override;
    bool UnregisterIdentifyCallback(int id) override;
    bool loadIrisInfo(std::uint8_t* data, int size) override;
    void setConfigPath(std::string path) override;

    std::string configPath() const;

private:
    bool unregisterFrom(CallbackMap<const WQ_IRIS_DATA&>& registry, int id);

    std::shared_ptr<DeviceDriver> m_driver;
    mutable std::mutex m_mutex;
    std::string m_configPath = "/sdcard/";
    std::string m_userName;
    int m_irisEyetrackingCallbackId = -1;
};

}  // namespace wq
