// The engine behind `FqSlam::VSC`: control requests and bulk OUT, the reader that keeps one bulk IN
// transfer in flight, the payload demultiplexer, the per-stream queues and the publisher thread.
#pragma once

#include "transport/common/include/stereo.h"
#include "transport/common/include/stream_records.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/include/vsc_records.h"
#include "transport/platform/clock.h"
#include "transport/platform/usb_backend.h"
#include "transport/vsc/src/cnn_descriptor.h"
#include "transport/vsc/src/safe_queue.h"

#include <boost/signals2.hpp>

#include <condition_variable>
#include <functional>
#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace spdlog {
class logger;
}

namespace FqSlam {

class HID;
class TofProcessor;

// The device's bulk endpoints and the time-out of one bulk transfer, shared by the reader, the
// requests, the map exchange and the model upload.
inline constexpr unsigned char kBulkIn = 0x81;
inline constexpr unsigned char kBulkOut = 0x01;
inline constexpr unsigned kBulkTimeout_ms = 5000;

// What the application gave for the processing of raw ToF frames. Replaced whole, never changed in
// place, so the publisher reads one consistent set-up per frame.
struct SonyTofSetup {
    int32_t softwareId = -1;  // -1: no set-up, raw ToF payloads are dropped
    std::vector<uint8_t> calibration;  // a copy of the sensor's blob; empty = none
    std::string bundlePath;  // only logged
    std::vector<int32_t> uidList;  // indexed by a frame's format index
    std::vector<uint8_t> filterConfig;  // JSON bytes; empty = none
    bool faceId = false;  // depth and IR turned 90° clockwise
};

#pragma pack(push, 1)
// The setup of a control request as built; the type byte is rewritten to the vendor type when sent.
struct Internal_request_t {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;  // as given; the data stage is always the data actually passed
};
static_assert(sizeof(Internal_request_t) == 8);

// The video probe and commit block: hint, format index, frame index, interval in 100 ns units.
struct Internal_probe_t {
    uint16_t hint = 0;
    uint8_t formatIndex = 0;
    uint8_t frameIndex = 0;
    uint32_t frameInterval = 0;
    uint8_t reserved[18] = {};
};
static_assert(sizeof(Internal_probe_t) == 26);

// A bulk OUT block: 16-byte header, then the data.
struct Internal_frame_t_2 {
    uint32_t magic = 0;
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint8_t data[1];  // `size` bytes follow
};
#pragma pack(pop)

Internal_request_t createRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 uint16_t length);
Internal_probe_t createProbe(uint8_t formatIndex, uint8_t frameIndex, uint32_t frameInterval);

// Request indexes of the channel's streams and targets.
enum deviceIndex : uint16_t {
    RGB_INDEX = 3,
    TOF_INDEX = 5,
    AUDIO_INDEX = 6,
    SPEAKER_INDEX = 7,
    SGBM_INDEX = 8,
    CNN_INDEX = 9,
    EYETRACKING_INDEX = 12,
    THERMAL_INDEX = 13,
    STEREO_INDEX = 14,
    EDGE_LOC_INDEX = 18,
    EDGE_LOC_DATA_INDEX = 19,
    STEREO_B_INDEX = 20,
    RGB2_INDEX = 23,
};

// Size of a baseline JPEG, 0 × 0 when not found.
struct Size {
    int width = 0;
    int height = 0;
};

bool isJpeg(const uint8_t* data, unsigned length);
Size parseExif(const uint8_t* data, unsigned length);

// Reads a stereo packet's device data block into its frame number, device time, keypoints and
// 3-D points. Bounds for keypoint coordinates come from the image at position 0, or from
// `fallbackWidth` × `fallbackHeight` when that image has no size (data-only frames).
void readVscStereoBlock(stereo& packet, uint32_t fallbackWidth, uint32_t fallbackHeight);

// The map a device's map message of `total` bytes carries: a 16-byte header whose bytes 4..7 (u32,
// little-endian) announce the map's length, then the map. Empty, with an error line, when the
// message is shorter than its header or than the length it announces.
binary_map mapOfMessage(const uint8_t* message, int total);

// A stereo packet with the keypoint bounds of its payload header (width, height of one image).
struct StereoEntry {
    std::shared_ptr<stereo> packet;
    uint32_t width = 0;
    uint32_t height = 0;
};

class VSC_Private {
public:
    using EdgeLoc = std::tuple<std::shared_ptr<const int8_t>, uint64_t, int64_t>;

    VSC_Private();
    virtual ~VSC_Private();
    VSC_Private(const VSC_Private&) = delete;
    VSC_Private& operator=(const VSC_Private&) = delete;

    // Binds the engine to a device (context, device, handle borrowed; hid may be empty). Binding
    // null pointers leaves the engine without a device: requests, bulk transfers and starts then
    // fail at once ("VSC channel has no device").
    void bind(libusb_context* context, libusb_device* device, libusb_device_handle* handle,
              std::shared_ptr<HID> hid);
    libusb_context* context() const { return m_context; }
    libusb_device* device() const { return m_device; }
    libusb_device_handle* handle() const { return m_handle; }
    std::shared_ptr<HID> hid() const { return m_hid; }
    platform::Clock& clock() const { return m_clock; }

    // Starts the reader and the publisher; false when the reader does not run within 3 s on the
    // transport clock (both stopped again) or when called on the publisher thread.
    bool start();
    void stop();
    bool running() const { return m_running; }
    bool anyStreamEnabled() const;
    int numSlots() const;
    int getVscThreadId() const { return static_cast<int>(m_publisher_thread_id.load()); }
    bool onPublisherThread() const;
    // For an engine whose owner is destroyed from a VSC callback: the publisher thread deletes it
    // once its loop has ended (stop() must have been called).
    void releaseOnPublisherExit(std::unique_ptr<VSC_Private> self);
    std::shared_ptr<spdlog::logger> getLogger() const;

    // ---- stream commands ----------------------------------------------------------------------
    bool startRgbStreaming(uint8_t formatIndex, uint8_t frameIndex, uint8_t camera);
    bool stopRgbStreaming(uint8_t camera);
    bool startTofStreaming(uint8_t formatIndex, uint8_t frameIndex);
    bool stopTofStreaming();
    bool startAudioStreaming();
    bool stopAudioStreaming();
    bool setAudioParameters(const audio_arg_t* parameters);
    bool startSpeakerStreaming();
    bool stopSpeakerStreaming();
    bool startStereoDepthStreaming(VSC::SGBM_TYPE type, const sgbm_config* config);
    bool stopStereoDepthStreaming(VSC::SGBM_TYPE type);
    bool startEyetrackingStreaming();
    bool stopEyetrackingStreaming();
    bool startThermalStreaming();
    bool stopThermalStreaming();
    bool setThermalMode(VSC::ThermalMode mode);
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

    int sendControl(bool open, deviceIndex index, uint8_t* data, int length);
    int vsc_send(Internal_frame_t_2* frame, unsigned length);
    int vsc_speaker_transfer(uint8_t* data, unsigned length);
    bool setObjectDetectionSource(VSC::ObjectDetectionSource source);
    bool setSonyTofLibMode(int mode);
    static SourceSize size(VSC::RgbResolution resolution);
    // Stores the colour resolution code; with the colour camera as neural-network source the
    // source size follows it.
    void setRgbResolution(VSC::RgbResolution resolution);

    // ---- raw ToF processing set-up (each call replaces the set-up under m_sony_setup_mutex) ----
    void initSonyTof(int32_t softwareId, const uint8_t* calibration, std::size_t size, std::string bundlePath,
                     std::vector<int32_t> uidList);
    void setTofFilterConfig(std::vector<uint8_t> bytes);
    void setSonyTofFaceId(bool on);
    std::shared_ptr<const SonyTofSetup> sonyTofSetup() const;

    // ---- signals (connected by the facade's registrations) -----------------------------------
    boost::signals2::signal<void(std::shared_ptr<const tof>)> m_tof_signal;
    boost::signals2::signal<void(std::shared_ptr<const rgb>)> m_rgb_signal;
    boost::signals2::signal<void(std::shared_ptr<const rgb>)> m_rgb2_signal;
    boost::signals2::signal<void(std::shared_ptr<const stereo>)> m_stereo_signal;
    boost::signals2::signal<void(std::shared_ptr<const stereo>)> m_stereo_b_signal;
    boost::signals2::signal<void(std::shared_ptr<const stereo>)> m_stereo_undistorted_signal;
    boost::signals2::signal<void(std::shared_ptr<const eyetracking>)> m_eyetracking_signal;
    boost::signals2::signal<void(std::shared_ptr<const audio>)> m_audio_signal;
    boost::signals2::signal<void(std::shared_ptr<const stereo_depth>)> m_sgbm_signal;
    boost::signals2::signal<void(std::vector<object>)> m_cnn_signal;
    boost::signals2::signal<void(std::shared_ptr<const cnn_raw_wrapper>)> m_cnn_raw_signal;
    boost::signals2::signal<void(std::shared_ptr<const thermal>)> m_thermal_signal;
    boost::signals2::signal<void(EdgeLoc)> m_edge_loc_signal;

    // ---- queues (capacity 2) -------------------------------------------------------------------
    safe_queue<std::shared_ptr<tof>> m_tof_queue{2};
    safe_queue<std::shared_ptr<sony_tof>> m_sony_tof_queue{2};
    safe_queue<std::shared_ptr<rgb>> m_rgb_queue{2};
    safe_queue<std::shared_ptr<rgb>> m_rgb2_queue{2};
    safe_queue<StereoEntry> m_stereo_queue{2};
    safe_queue<StereoEntry> m_stereo_b_queue{2};
    safe_queue<StereoEntry> m_stereo_undistorted_queue{2};
    safe_queue<std::shared_ptr<eyetracking>> m_eyetracking_queue{2};
    safe_queue<std::shared_ptr<audio>> m_audio_queue{2};
    safe_queue<std::shared_ptr<stereo_depth>> m_sgbm_queue{2};
    safe_queue<std::vector<object>> m_cnn_queue{2};
    safe_queue<std::shared_ptr<cnn_raw_wrapper>> m_cnn_raw_queue{2};
    safe_queue<std::shared_ptr<thermal>> m_thermal_queue{2};
    safe_queue<EdgeLoc> m_edge_loc_queue{2};

    // ---- settings read by the demultiplexer (set by the facade) --------------------------------
    std::atomic<int> m_vsc_type{0};
    std::atomic<bool> m_rgb_codec_header{true};
    std::atomic<int> m_cnn_source{0};
    std::atomic<int> m_rgb_resolution{0};
    std::atomic<int> m_resolution_mode{0};     // pixel count of one fisheye image
    std::atomic<int> m_tof_stream_mode{0};

    // ---- stream state --------------------------------------------------------------------------
    bool m_cnn_enabled = false;
    bool m_rgb_enabled = false;
    bool m_rgb2_enabled = false;
    bool m_tof_enabled = false;
    bool m_stereo_enabled = false;
    bool m_stereo_b_enabled = false;
    bool m_eyetracking_enabled = false;
    bool m_sgbm_enabled = false;
    bool m_audio_enabled = false;
    bool m_speaker_enabled = false;
    bool m_thermal_enabled = false;
    bool m_edge_loc_enabled = false;
    uint8_t m_rgb_format_index = 0;
    uint8_t m_rgb_frame_index = 0;
    uint8_t m_tof_format_index = 0;
    uint8_t m_tof_frame_index = 0;
    VSC::SGBM_TYPE m_sgbm_type{};
    sgbm_config m_sgbm_config;
    int m_sonytoflib_mode = -1;
    bool m_speaker_open = false;
    int m_camera_control_7 = -1;  // value of the last control 7, sent again after a reconnection

    SourceSize cnnSourceSize() const;
    // Scale of the neural-network results (written by the source and colour-resolution setters
    // and by the demultiplexer, read by the decoders).
    void setCnnSourceSize(SourceSize size);

    // ---- internals reachable by tests and the benchmark ----------------------------------------
    bool process_payload(uint8_t* data, unsigned length);
    bool send_cmd(Internal_request_t* request, uint8_t* data, int length);
    bool send_cmd(Internal_request_t* request, Internal_probe_t* probe);
    // Serves each queue once; true when any queue with a listener held a record.
    bool publishPass();

    // Turns a raw ToF frame into a depth and an IR record on the ToF signal (publisher thread).
    void processSonyTof(const std::shared_ptr<sony_tof>& frame);

    // ---- transfers of the facade outside the stream flow (map blob, speaker packets) ----------
    // Claims the vendor interface for the caller's own transfers while the reader is stopped,
    // detaching a kernel driver as the reader does; the interface number, or -1 (logged).
    int claimExchangeInterface(bool* detached);
    void releaseExchangeInterface(int interfaceNumber, bool detached) { releaseInterface(interfaceNumber, detached); }
    // One synchronous bulk IN read from 0x81; libusb's result.
    int bulkRead(uint8_t* data, int length, int* transferred, unsigned timeout_ms);
    // One synchronous bulk OUT write to 0x01 under the control mutex; libusb's result.
    int bulkWrite(uint8_t* data, int length, int* transferred, unsigned timeout_ms);
    // Runs `fill` under the speaker lock with the speaker buffer, or with null while the speaker
    // stream is not open, and returns its result. Lock order: speaker lock, then control mutex.
    int withSpeakerBuffer(const std::function<int(uint8_t* buffer)>& fill);

    // ---- neural network: descriptor, model upload, result decoding ------------------------------
    // What one payload is decoded with: the descriptor, source and source size taken when it came.
    struct CnnContext {
        std::shared_ptr<const CNNModelDescriptor> descriptor;
        int source = 0;
        SourceSize size;
    };

    static CNNModelDescriptor parseCNNDescriptor(const std::string& path);
    static CNNModelDescriptor parseCNNDescriptorJSON(const std::string& path);
    static CNNModelDescriptor parseCNNDescriptorTXT(const std::string& path);
    // Reads and stores a descriptor, selects its source and uploads its models.
    bool setCNNDescriptor(const std::string& path);
    // Uploads up to four model files (white-space separated paths) as blobs over bulk OUT.
    bool sendBlob(const std::string& paths);
    // Sends the bytes over bulk OUT in chunks of at most 1 MiB, holding the control mutex throughout.
    bool sendBlobData(const uint8_t* bytes, std::size_t count);
    std::shared_ptr<const CNNModelDescriptor> cnnDescriptor() const;

    // Kind-17 payloads (data from payload offset 16): decoded objects and raw floats. False when
    // nothing was queued for lack of a decoder or of bytes.
    bool parseCNN(const uint8_t* data, unsigned length, uint32_t parameter);
    bool parseCNN_raw(const uint8_t* data, unsigned length, uint32_t parameter, double host_us,
                      uint64_t deviceTime);
    std::vector<object> parseCNN_TensorFlow(const CnnContext& context, const uint8_t* data, unsigned length,
                                            uint32_t parameter) const;
    std::vector<object> parseCNN_Yolo(const CnnContext& context, const uint8_t* data, unsigned length,
                                      uint32_t parameter) const;
    std::vector<object> parseCNN_OpenPose(const CnnContext& context, const uint8_t* data, unsigned length,
                                          uint32_t parameter) const;
    std::vector<object> parseCNN_HandSkeleton(const CnnContext& context, const uint8_t* data, unsigned length,
                                              uint32_t parameter) const;
    // Turns boxes and keypoints by 180 degrees when the descriptor asks it for the context's source.
    static void flipCNNResults(const CnnContext& context, std::vector<object>& objects);

protected:
    void run();
    static void LIBUSB_CALL internalCallback(libusb_transfer* transfer);
    void publish();
    bool waitForStarted(int timeout_us);

private:
    void onTransferComplete(libusb_transfer* transfer);
    bool startIfNeeded(const char* operation);
    bool stopCommand(bool allowed, const std::function<bool()>& send, bool* flag);
    void stopThreadsIfIdle();
    int findVendorInterface();
    bool claimInterface(int interfaceNumber, bool* detached);
    void releaseInterface(int interfaceNumber, bool detached);
    void countBadPayload();
    void joinThreads();
    // False with an error line when no device is bound.
    bool hasDevice() const;

    template <typename Record>
    std::shared_ptr<Record> newRecord(int64_t host_us) const;

    // Picked up when the engine is created.
    platform::UsbBackend& m_usb;
    platform::Clock& m_clock;

    libusb_context* m_context = nullptr;
    libusb_device* m_device = nullptr;
    libusb_device_handle* m_handle = nullptr;
    std::shared_ptr<HID> m_hid;

    std::mutex m_thread_mutex;  // start/stop from different threads
    std::thread m_reader_thread;
    std::thread m_publisher_thread;
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_running{false};
    std::mutex m_reader_state_mutex;
    std::condition_variable m_reader_state;  // the reader started streaming, failed a pass or ended
    bool m_reader_ended = true;
    std::atomic<uint32_t> m_publisher_thread_id{0};
    std::atomic<std::thread::id> m_publisher_std_id{};
    std::unique_ptr<VSC_Private> m_self;  // set by releaseOnPublisherExit
    std::atomic<int32_t> m_transfer_submitted{0};
    std::atomic<int> m_resubmit_failures{0};
    // The bulk transfer's user data: the engine while it owns the transfer. A transfer left in
    // flight keeps its buffer here; an engine destroyed meanwhile clears `owner`, and the late
    // completion then frees the transfer, the buffer and the link instead of calling into it.
    struct TransferLink {
        std::mutex mutex;
        VSC_Private* owner = nullptr;
        platform::UsbBackend* usb = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
    };
    // Frees a transfer no completion can reach any more, and its link.
    void freeTransfer(libusb_transfer* transfer, TransferLink* link);
    std::atomic<libusb_transfer*> m_abandoned_transfer{nullptr};  // left in flight by a failed cancellation
    TransferLink* m_abandoned_link = nullptr;

    std::recursive_mutex m_control_mutex;
    std::mutex m_speaker_mutex;
    std::unique_ptr<uint8_t[]> m_speaker_buffer;

    mutable std::mutex m_sony_setup_mutex;
    std::shared_ptr<const SonyTofSetup> m_sony_setup;
    // Publisher thread only: the processor slot and the format and mode it was created for.
    std::unique_ptr<TofProcessor> m_tof_processor;
    int m_sony_format = -1;
    int m_sony_mode = -1;

    std::atomic<uint64_t> m_cnn_source_size{0};  // width in the low 32 bits, height in the high
    mutable std::mutex m_cnn_descriptor_mutex;    // guards the pointer only; the record is immutable
    std::shared_ptr<const CNNModelDescriptor> m_cnn_descriptor;
    std::atomic<int64_t> m_cnn_short_notice_us{INT64_MIN};  // last "payload too short" line

    CnnContext cnnContext() const;
    bool refuseShortCnnPayload(unsigned length, uint64_t needed);

    int m_bad_payloads = 0;  // demultiplexer thread only
    uint64_t m_byte_count = 0;
    int64_t m_bandwidth_time_us = -1;
    // Host time of the last line about colour frames dropped for their camera word, by word.
    std::map<uint16_t, int64_t> m_rgb_word_drop_log_us;  // demultiplexer thread only
};

}  // namespace FqSlam
