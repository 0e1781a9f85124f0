// `FqSlam::VSC`: the vendor-specific bulk channel of one tracking device: the stream commands that
// open and close its streams, camera controls, and the upload of edge-localisation data.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"
#include "transport/vsc/include/vsc_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace FqSlam {

class VSC_Private;

// Every stream delivers its records on the channel's publisher thread. The operations are called
// from the application's threads, never from a VSC callback.
class VSC {
public:
    // Numeric values are the device's; the channel passes them through.
    enum SGBM_TYPE : int32_t {};
    enum ThermalMode : int32_t {};
    enum ObjectDetectionSource : int32_t { LEFT = 0, RIGHT = 1, RGB = 2, TOF = 3 };
    enum RgbResolution : int32_t {};

    // Creates the engine only: no device is bound (the argument is not used).
    explicit VSC(bool unused);
    virtual ~VSC();
    VSC(const VSC&) = delete;
    VSC& operator=(const VSC&) = delete;

    // Stream commands. A start starts the channel's threads first (false when they do not start);
    // a stop refuses while the threads do not run and stops them when no counted stream is left.
    bool startRgbStreaming(uint8_t formatIndex, uint8_t frameIndex, uint8_t camera);
    bool stopRgbStreaming(uint8_t camera);
    bool startTofStreaming(uint8_t formatIndex, uint8_t frameIndex);
    bool stopTofStreaming();
    bool startAudioStreaming();
    bool stopAudioStreaming();
    bool setAudioParameters(const audio_arg_t* parameters);
    bool startSpeakerStreaming();
    bool stopSpeakerStreaming();
    bool startStereoDepthStreaming(SGBM_TYPE type, const sgbm_config* config);
    bool stopStereoDepthStreaming(SGBM_TYPE type);
    bool startEyetrackingStreaming();
    bool stopEyetrackingStreaming();
    bool startThermalStreaming();
    bool stopThermalStreaming();
    bool setThermalMode(ThermalMode mode);
    bool startStereoStreaming();
    bool stopStereoStreaming();
    bool startStereoBStreaming();
    bool stopStereoBStreaming();
    bool startEdgeLocStreaming();
    bool stopEdgeLocStreaming();
    bool sendEdgeLocData(std::pair<std::shared_ptr<const int8_t>, uint64_t> data);
    bool startCnnStreaming();
    bool stopCnnStreaming();
    bool camControl(const wqusb_data_t* data);

    // Operating-system id of the publisher thread.
    int getVscThreadId() const;

    static const char* version() { return "4.0.0-1"; }

    // ---- raw ToF frames: processing set-up and calibration ----------------------------------
    // The set-up for turning raw ToF frames into depth and IR records on the ToF callbacks:
    // `softwareId` (-1: no set-up, raw frames are dropped), the sensor's calibration blob (copied;
    // empty counts as none), a bundle path that is only logged, and the uid of each frame format.
    void initSonyTof(int softwareId, const uint8_t* calibration, std::size_t size, std::string bundlePath,
                     const std::vector<int>& uidList);
    // The filter configuration (JSON bytes) handed to the processor when it is next created.
    void setFilterFile(const std::vector<uint8_t>& bytes);
    // Writes 640, 480, fx, fy, cx, cy, k1, k2, p1, p2, k3 of a calibration blob into `intrinsics`
    // (11 doubles) and prints them; false, with `intrinsics` untouched, when the blob cannot be read
    // or `intrinsics` is null.
    static bool getSonyIntrinsic(double* intrinsics, const uint8_t* calibration, int size);

protected:
    VSC_Private* engine() const { return m_engine.get(); }

private:
    std::unique_ptr<VSC_Private> m_engine;
};

}  // namespace FqSlam
