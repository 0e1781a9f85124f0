// `wq::SlamInputsLoader`: the SLAM library's device input on one SDK device (IMU, fisheye images,
// keypoints or frames, ToF depth, colour), and `wq::SlamInputsEdgeLocLoader`, which also exchanges
// the edge-localisation buffers with the device over its VSC channel.
#pragma once

#include <fq/slam_device.h>

#include <wq/color_image.h>
#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>
#include <wq/tof_camera.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace wq {

class Device;
class TimeServer;

// Handlers run on the threads that deliver the items and call the library's input functions
// there. An item arriving while the library has not bound the matching input is dropped. The
// loader stays subscribed until it is destroyed; its destructor waits for a handler that is
// running and no handler starts afterwards. The device must outlive the loader.
//
// Lock order: m_gate (shared by handlers), then an input function's own mutex; m_timesMutex and
// m_calibrationMutex are leaves.
class SlamInputsLoader : public virtual fq::SlamDevice {
public:
    // withImages false: keypoint mode (the device's keypoints; the fisheye stream is started);
    // withImages and withFrames: frames mode; withImages alone: images mode (the library detects
    // the features).
    SlamInputsLoader(Device* device, bool withTof, bool withImu, bool withImages, bool withRgb, bool withFrames);
    ~SlamInputsLoader() override;

    // Subscribes the IMU handler if it is not; std::runtime_error "IMU not available in SLAM"
    // when the device has no IMU stream.
    void useImu();
    // Subscribes the ToF handler when the device has a ToF camera and it is not subscribed.
    void useTof();

    bool empty() const override { return false; }
    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override;
    std::shared_ptr<std::vector<fq::CalibrationModels>> rgbCalibration() override;
    std::shared_ptr<fq::CalibrationModels> tofCalibration() override;
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override { return {}; }
    // The host clock the SDK stamps its records with, in seconds to the microsecond.
    fq::Timestamp getTimestamp() override;
    std::string getUuid() override;

    // The item handlers, callable directly (the colour and ToF streams deliver through them).
    void onImu(const Imu& imu);
    void onTof(const DepthImage& image);
    void onColor(const ColorImage& image);
    void onImages(const FisheyeImages& images);
    void onKeyPoints(const FisheyeKeyPoints<2, 32>& keypoints);
    void onKeyPoints(const FisheyeKeyPoints<4, 32>& keypoints);
    void onFrames(const Frames& frames);

protected:
    explicit SlamInputsLoader(Device* device);
    void plugInputs(bool withTof, bool withImu, bool withRgb);
    // Blocks the handlers for good, waiting for a running one. Called first by every destructor.
    void closeGate();
    Device* device() const { return m_inputDevice; }

    struct Gate {
        std::shared_mutex mutex;
        bool open = true;
    };
    // A stream callback that runs `handle` on this loader unless it is closing. It holds the gate
    // and not the loader, so it may outlive the loader.
    template <typename Arg, typename Handle>
    std::function<void(const Arg&)> gated(Handle handle) {
        return [gate = m_gate, this, handle](const Arg& item) {
            std::shared_lock lock(gate->mutex);
            if (gate->open) {
                (this->*handle)(item);
            }
        };
    }
    template <typename Arg, typename Handle>
    void runGated(Handle handle, const Arg& item) {
        std::shared_lock lock(m_gate->mutex);
        if (m_gate->open) {
            (this->*handle)(item);
        }
    }
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();

private:
    void handleImu(const Imu& imu);
    void handleTof(const DepthImage& image);
    void handleColor(const ColorImage& image);
    void handleImages(const FisheyeImages& images);
    void handleKeyPoints2(const FisheyeKeyPoints<2, 32>& keypoints);
    void handleKeyPoints4(const FisheyeKeyPoints<4, 32>& keypoints);
    void handleFrames(const Frames& frames);
    void plugFisheyes(bool withImages, bool withFrames);
    std::shared_ptr<fq::CalibrationModels> cachedFisheyes() const;
    std::shared_ptr<fq::CalibrationModels> buildFisheyesCalibration();
    // Width and height of the first camera model of the cache, -1 each without cache.
    std::pair<int, int> expectedSize() const;
    template <int N>
    void handleKeyPointsOf(const FisheyeKeyPoints<N, 32>& keypoints);

    Device* m_inputDevice = nullptr;
    mutable std::mutex m_calibrationMutex;  // guards the three caches
    std::shared_ptr<fq::CalibrationModels> m_fisheyesCalibration;
    std::shared_ptr<std::vector<fq::CalibrationModels>> m_rgbCalibration;
    std::shared_ptr<fq::CalibrationModels> m_tofCalibration;
    int m_imuCallbackId = -1;
    int m_tofCallbackId = -1;
    int m_rgbCallbackId = -1;
    int m_imagesCallbackId = -1;
    int m_keyPoints2CallbackId = -1;
    int m_keyPoints4CallbackId = -1;
    int m_framesCallbackId = -1;
    bool m_framesOf4 = false;
    std::mutex m_registrationMutex;  // useImu / useTof against each other
    std::mutex m_timesMutex;
    double m_lastImuHostTime;
    std::int64_t m_lastImuDeviceTime;
    double m_lastKeyPointsHostTime;
    std::int64_t m_lastKeyPointsDeviceTime;
};

// Host mapping with localisation on the device: the device's localisation buffers go to the
// library with their host time, and its answers go back to the device.
class SlamInputsEdgeLocLoader : public fq::SlamMixedModeDevice, public SlamInputsLoader {
public:
    SlamInputsEdgeLocLoader(Device* device, bool withTof, bool withImu, bool withRgb);
    ~SlamInputsEdgeLocLoader() override;

    // One buffer of the VSC channel: bytes, byte count, the channel's time value (µs).
    void onEdgeBuffer(const std::shared_ptr<const std::int8_t>& bytes, std::uint64_t size, std::int64_t channelTimeUs);

    // The VSC registration's identifier (-1 when none), handed over to the caller, who then owns
    // its removal.
    int takeEdgeLocCallbackId();

private:
    struct EdgeBuffer {
        std::shared_ptr<const std::int8_t> bytes;
        std::uint64_t size = 0;
        std::int64_t channelTimeUs = 0;
    };
    void handleEdgeBuffer(const EdgeBuffer& buffer);

    int m_edgeLocCallbackId = -1;
    std::shared_ptr<TimeServer> m_timeServer;
};

}  // namespace wq
