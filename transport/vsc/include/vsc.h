// `FqSlam::VSC`: the vendor-specific bulk channel of one tracking device: binding and replug
// restore, stream commands, camera-control and HID settings, callbacks, disparity to depth, the
// exchange of the device's map and playback on its speaker.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"
#include "transport/vsc/include/vsc_records.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

namespace spdlog {
class logger;
}

namespace FqSlam {

class HID;
class VSC_Private;
struct VscCallbackIds;
namespace platform {
class Clock;
}

// The channel borrows the libusb context and handle of its device (from the shared HID channel, or
// given directly). Every stream delivers its records on the channel's publisher thread. The
// operations are called from the application's threads; callback registration may come from
// several threads at once. From inside a VSC callback only registration and destroying the
// channel are allowed.
class VSC {
public:
    // Numeric values are the device's; the channel passes them through.
    enum SGBM_TYPE : int32_t {};
    enum ThermalMode : int32_t {};
    enum ObjectDetectionSource : int32_t { LEFT = 0, RIGHT = 1, RGB = 2, TOF = 3 };
    // Colour resolutions 1 to 5, sent as device codes 1, 2, 4, 5, 8 (any other value as 0).
    enum RgbResolution : int32_t {};
    // 0, 1 and 3 are sent unchanged, any other value as 2.
    enum TofStreamMode : int32_t {};
    // Pixel count of one fisheye image, as for the UVC channel.
    using ResolutionMode = FqSlam::ResolutionMode;

    using EdgeLocData = std::tuple<std::shared_ptr<const int8_t>, uint64_t, int64_t>;
    using TofCallback = std::function<void(std::shared_ptr<const tof>)>;
    using RgbCallback = std::function<void(std::shared_ptr<const rgb>)>;
    using StereoCallback = std::function<void(std::shared_ptr<const stereo>)>;
    using EyetrackingCallback = std::function<void(std::shared_ptr<const eyetracking>)>;
    using AudioCallback = std::function<void(std::shared_ptr<const audio>)>;
    using StereoDepthCallback = std::function<void(std::shared_ptr<const stereo_depth>)>;
    using ObjectCallback = std::function<void(std::vector<object>)>;
    using CnnRawCallback = std::function<void(std::shared_ptr<const cnn_raw_wrapper>)>;
    using ThermalCallback = std::function<void(std::shared_ptr<const thermal>)>;
    using EdgeLocCallback = std::function<void(EdgeLocData)>;

    // ---- construction and binding ----------------------------------------------------------------
    // Binds through attachUsb(hid).
    explicit VSC(std::shared_ptr<HID> hid);
    // Binds without HID channel (HID settings then refuse).
    VSC(libusb_context* context, libusb_device_handle* handle);
    // Creates the engine only: no device is bound (the argument is not used).
    explicit VSC(bool unused);
    virtual ~VSC();
    VSC(const VSC&) = delete;
    VSC& operator=(const VSC&) = delete;

    // Detaches, then binds the device of `hid` and restarts the streams that were on, with their
    // stored parameters. Throws std::runtime_error "Invalid libusb context", "Invalid libusb
    // handle" or "Failed to get device"; the channel then stays detached.
    void attachUsb(std::shared_ptr<HID> hid);
    void attachUsb(libusb_context* context, libusb_device_handle* handle);
    // Stops the engine's threads and drops the borrowed context, device and handle (the discovery
    // closes that handle on unplug); stream flags, stored parameters and callbacks stay. Until the
    // next attach every request fails at once.
    void detachUsb();

    libusb_context* getContext() const;
    libusb_device_handle* getHandle() const;
    std::shared_ptr<HID> hid() const;  // empty without HID
    std::shared_ptr<spdlog::logger> getLogger() const;
    // Operating-system id of the publisher thread.
    int getVscThreadId() const;

    static const char* version() { return "4.0.0-1"; }

    // ---- stream commands -------------------------------------------------------------------------
    // A start starts the channel's threads first (false when they do not start); a stop refuses
    // while the threads do not run and stops them when no counted stream is left.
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

    // ---- camera-control settings (26-byte blocks; each returns the request's result) -------------
    // `camera` is the selector: 0 colour camera 0, 1 ToF, 3 colour camera 1.
    // Modes above 8 are refused. Like every control 7, the mode is sent again after a replug.
    bool setRgbAwb(int mode, int camera);
    // Values -9..9.
    bool setRgbCompensation(int value, int camera);
    // Mode 0 automatic, 1 manual with gain and time in ms (time × 1000 must fit 32 bits).
    bool setRgbExposure(int mode, int gain, float time, int camera);
    // Clamped to 6..30.
    bool setRgbFrameRate(int fps, int camera);
    bool setRgbResolution(RgbResolution resolution, int camera);
    bool setTofMode(int mode);
    // Only while the ToF stream is on. `manual` 0: automatic, else `exposure` in ms.
    bool setSonyTofExposure(int manual, float exposure);
    // Sends the last control-7 value (initially 2) to the stereo interface.
    bool updateVSCTransferMode();

    // ---- HID settings (one command report each, its reply dropped) -------------------------------
    bool setIrEnabled(bool on);
    bool setTofStreamMode(TofStreamMode mode);
    // 5 × floor(fps / 5), clamped to 5..30.
    bool setTofFramerate(int fps);
    // The frame rate, then after 1 s the distance mode; true when both were written.
    bool setTofDistanceMode(int mode, int fps);

    // ---- settings kept in the engine -------------------------------------------------------------
    void setResolutionMode(ResolutionMode mode);
    // How stereo/audio and ToF payloads are read (0 or 1).
    void setVscType(int type);
    void setSonyTofFaceID(bool enabled);
    // Written to the device over HID; stored only when written.
    bool setSonyTofLibMode(int mode);
    bool setObjectDetectionSource(ObjectDetectionSource source);
    ObjectDetectionSource getObjectDetectionSource() const;
    // Starts stereo depth with `config`; a started configuration is kept (null: the kept one stays).
    bool setSgbmConfig(SGBM_TYPE type, const sgbm_config* config);
    sgbm_config getSgbmConfig(SGBM_TYPE type) const;

    // ---- callbacks -------------------------------------------------------------------------------
    // Ids count from 1 per kind; unregistering an id that is not registered for that kind returns
    // false. Registration never starts a stream. A callback that throws is logged and the next one
    // runs.
    int registerTofCallback(TofCallback callback);
    bool unregisterTofCallback(int id);
    int registerRgbCallback(RgbCallback callback);
    bool unregisterRgbCallback(int id);
    int registerRgb2Callback(RgbCallback callback);
    bool unregisterRgb2Callback(int id);
    int registerStereoCallback(StereoCallback callback);
    bool unregisterStereoCallback(int id);
    int registerStereoBCallback(StereoCallback callback);
    bool unregisterStereoBCallback(int id);
    int registerStereoAntiDistortionCallback(StereoCallback callback);
    bool unregisterStereoAntiDistortionCallback(int id);
    int registerEyetrackingCallback(EyetrackingCallback callback);
    bool unregisterEyetrackingCallback(int id);
    int registerAudioCallback(AudioCallback callback);
    bool unregisterAudioCallback(int id);
    int registerStereoDepthCallback(StereoDepthCallback callback);
    bool unregisterStereoDepthCallback(int id);
    int registerObjectCallback(ObjectCallback callback);
    bool unregisterObjectCallback(int id);
    int registerCNNRawWrapperCallback(CnnRawCallback callback);
    bool unregisterCNNRawWrapperCallback(int id);
    int registerThermalCallback(ThermalCallback callback);
    bool unregisterThermalCallback(int id);
    // No payload of the device fills this stream.
    int registerEdgeLocCallback(EdgeLocCallback callback);
    bool unregisterEdgeLocCallback(int id);

    // ---- disparity to depth ----------------------------------------------------------------------
    // Turns an 8-bit disparity frame (kind 0) into a float depth frame (kind 1, metres, 100 for
    // no depth) in place, smoothed over 3 × 3 neighbourhoods. Any other frame stays unchanged.
    void convertDisparityToDepth(std::shared_ptr<stereo_depth> frame);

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

    // Neural network. The descriptor (a JSON or keyword text file) tells how the device's results
    // are decoded; setting it also selects its source camera and uploads its models. A model path
    // list holds up to four files separated by white space. Progress goes to the standard streams.
    bool setObjectDetectionDescriptor(const std::string& path);
    bool setObjectDetectionModel(const std::string& path);
    object_descriptor getObjectDetectionDescriptor() const;

protected:
    // Sends control 7 again and starts the engine.
    void init();
    // Restarts the streams whose flags are set.
    void restore();
    VSC_Private* engine() const { return m_engine.get(); }

private:
    void bindChecked(libusb_context* context, libusb_device_handle* handle, std::shared_ptr<HID> hid);
    bool sendHidCommand(const std::vector<uint8_t>& report);

    std::unique_ptr<VSC_Private> m_engine;
    std::unique_ptr<VscCallbackIds> m_callbacks;  // under m_callbackMutex
    mutable std::mutex m_callbackMutex;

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
