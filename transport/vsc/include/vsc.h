// `FqSlam::VSC`: the vendor-specific bulk channel of one tracking device: stream commands, camera
// controls, edge-localisation upload, the exchange of the device's map and playback on its speaker.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"
#include "transport/vsc/include/vsc_records.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace FqSlam {

class VSC_Private;
namespace platform {
class Clock;
}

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

protected:
    VSC_Private* engine() const { return m_engine.get(); }

private:
    std::unique_ptr<VSC_Private> m_engine;

    // ---- device map exchange, speaker playback ------------------------------------------------
public:
    // The device's map, read over the bulk interface while the streams are paused (the engine
    // restarts afterwards when callbacks are connected); empty when the device sent none or the
    // message was not whole.
    binary_map getMap();
    // Sends a map to the device; false when a step failed (the engine then stays stopped) or the
    // map is invalid (nothing sent).
    bool setMap(binary_map map);
    // A map file holds the map bytes alone. loadMap: empty on any error ("Read error: ...").
    static binary_map loadMap(const std::string& path);
    static bool saveMap(const std::string& path, binary_map map);

    // Plays a sound file, or a buffer that must stay valid until isPlaying() is false, on the
    // device's speaker: a playback thread sends it in chunks paced on the transport clock taken
    // when the playback starts. A new play stops the previous one first.
    bool play(const char* path, Audio_Rate rate, Audio_Setereo channels, Audio_Bandwidth bandwidth);
    bool play(const unsigned char* data, int length, Audio_Rate rate, Audio_Setereo channels,
              Audio_Bandwidth bandwidth);
    // Ends the playback at once (the sound queued on the device is not waited for). Not from the
    // playback thread.
    void stopPlay();
    bool isPlaying() const { return m_playing; }
    // Sends sound bytes as speaker packets of at most 192,000 bytes each: 0, the first failing
    // transfer's result, -2 for a null buffer or a length of 0 or less, -99 while the speaker
    // stream is not open.
    int transferSpeakerBuffer(const unsigned char* data, int length);

private:
    struct PlaySource;
    bool startPlayback(const PlaySource& source);
    void playback(const PlaySource& source, platform::Clock& clock);
    bool waitUntil(platform::Clock& clock, int64_t time_us) const;

    std::atomic<bool> m_stopPlayRequested{false};
    std::atomic<bool> m_playing{false};
    std::thread m_playThread;
    std::ifstream m_playFile;  // read by the playback thread only while it runs
};

}  // namespace FqSlam
