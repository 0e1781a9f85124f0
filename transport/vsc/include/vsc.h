// `FqSlam::VSC`: the vendor-specific bulk channel of one tracking device: the stream commands that
// open and close its streams, camera controls, and the upload of edge-localisation data.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"
#include "transport/vsc/include/vsc_records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

    // Neural network. The descriptor (a JSON or keyword text file) tells how the device's results
    // are decoded; setting it also selects its source camera and uploads its models. A model path
    // list holds up to four files separated by white space. Progress goes to the standard streams.
    bool setObjectDetectionDescriptor(const std::string& path);
    bool setObjectDetectionModel(const std::string& path);
    object_descriptor getObjectDetectionDescriptor() const;

protected:
    VSC_Private* engine() const { return m_engine.get(); }

private:
    std::unique_ptr<VSC_Private> m_engine;
};

}  // namespace FqSlam
