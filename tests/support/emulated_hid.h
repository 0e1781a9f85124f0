// The HID face of emulated USB devices, behind the HID backend seam: hidraw paths tied to ports,
// the device's side of the command protocol byte for byte, fault knobs, and a record of every call.
#pragma once

#include "tests/support/emulated_usb_bus.h"
#include "transport/platform/hid_backend.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

// ---- edge channel ------------------------------------------------------------------------------
// The device's answers to the edge queries (request after 02 -> reply after 01):
//   DE 6C 02 -> DE 6C 02, byte 3 = 2, byte 4 = imuCalibResult;
//   DE 6C 04 -> DE 6C 04, byte 3 = 4, byte 4 = imuCalibVersion, bytes 5..52 = imuCalib;
//   DE 78 -> DE 78, bytes 3..7 = temperature;   DE 56 -> DE 56, bootloaderVersion from byte 4;
//   FE 26 -> FE 26, timeBase (u32 LE) at 3..6;  71 83 -> 71 83, lastRecordTimestamp at 3..6;
//   FE 01 -> FE 01, i2cData from byte 3;        BF 9B 02 -> BF 9B, byte 3 = 2, imuAccuracy at 4..9.
// Every other edge command gets the table's ack.
struct EmulatedEdgeAnswers {
    uint8_t imuCalibResult = 0;
    uint8_t imuCalibVersion = 0;
    std::array<uint8_t, 48> imuCalib{};
    std::array<uint8_t, 5> temperature{};
    std::string bootloaderVersion = "BL 1.0.0";  // cut to 59 bytes; zero-terminated when shorter
    uint32_t timeBase = 0;
    uint32_t lastRecordTimestamp = 0;
    std::array<uint8_t, 60> i2cData{};
    std::array<uint8_t, 6> imuAccuracy{};
    // Replaces byte 3 (the reply's tag: 2, 4 or 2) of the DE 6C 02, DE 6C 04 and BF 9B 02 replies.
    std::optional<uint8_t> tagByte;
};
// ---- end of edge channel ---------------------------------------------------------------------

struct EmulatedHidSpec {
    std::string path;           // empty: EmulatedHid::portPath of the USB device, stable per port
    bool locationKnown = true;  // false: location(path) cannot tell where the path sits
    std::wstring serialNumber;
    int interfaceNumber = 0;
    // What the device answers.
    std::string uuid = "EMULATED-UUID-0001";
    std::string versionText = "V2.3P5|GRAYFINCH|x|V1.3";
    std::array<uint8_t, 48> configBlock{};  // all zero: ACC_RANGE 2 g
    uint8_t featureCode = 0;
    uint32_t featureWord = 0;
    EmulatedEdgeAnswers edge;  // the edge queries' answers
};

// Faults a command (matched by the bytes after the report id 0x02) can meet.
enum class HidFault {
    WriteFails,        // write returns -1, nothing reaches the device
    NoReply,           // get_input_report returns -1
    ShortReply,        // get_input_report returns 8 bytes
    WrongHeader,       // byte 1 of the reply is inverted
    UnplugAfterWrite,  // the USB device leaves right after the write: later calls return -1
    // Flash exchanges (FD 66 ...):
    WrongParameter,    // byte 4 of the reply (the parameter number) is one more
    WrongIndex,        // byte 5 of the reply (the packet index) is one more
    RefuseWrite,       // a flash write is not stored; the reply's byte 3 is 0xFF instead of 01
    CorruptData,       // byte 10 of the reply (a data byte) has its lowest bit flipped
};

struct HidCall {
    enum Kind { Open, Write, GetInputReport, ReadTimeout, Close };
    Kind kind;
    std::vector<uint8_t> bytes;  // Write: the report as written; GetInputReport: what was returned
    int result = 0;
    std::size_t requested = 0;  // GetInputReport: the length the caller asked for
};

// Thread-safe. A device's HID face answers on the interface opened by its path: write records the
// report, and get_input_report returns the reply to the most recent command (the same reply on
// every call until the next command; -1 when that command has none, or before any command).
// Command table (bytes after 02 -> reply after 01):
//   55 AA 09 -> none;  FD 66 00 02 -> echo, then the uuid from byte 5 (zero-terminated when short);
//   1C 99 -> byte 3 = text length, text from byte 4;  1B 98 -> the 48-byte block at bytes 3..50;
//   1B 97 + block -> stores the block, ack;  DE 62 01 -> byte 3 code, bytes 4..7 feature word (LE);
//   FE 55 04 -> 01 FE 20, byte 3 = text length, the next text of the device log from byte 4;
//   FD 66 02 p [i] -> echo, the parameter's 58 bytes from byte 5 (packet parameters: packet i's
//   48 bytes from byte 6);  FD 66 01 p [i] data -> stores, echo;  CA 12 -> the stereo fisheye
//   block over four replies;  CA 11 + 60 bytes -> stores the next part of the block, ack;
//   anything else -> ack (the two command bytes echoed).
// Interrupt input reports: the test injects them; read_timeout hands them out in order. With an
// empty queue it waits, in real time, for min(its time-out, the idle wait) and returns 0; an
// injection or an unplug ends the wait at once.
// After the USB device is unplugged every call on an interface opened on it returns -1.
class EmulatedHid final : public FqSlam::platform::HidBackend {
public:
    using DeviceId = EmulatedUsbBus::DeviceId;
    static constexpr std::size_t kReportLength = 63;

    explicit EmulatedHid(EmulatedUsbBus& bus);
    ~EmulatedHid() override;
    EmulatedHid(const EmulatedHid&) = delete;
    EmulatedHid& operator=(const EmulatedHid&) = delete;

    // The path a HID face gets on this port when its spec names none.
    static std::string portPath(uint8_t bus, const std::vector<uint8_t>& ports);

    // ---- the test's side --------------------------------------------------------------------
    // Plugs a USB device on the bus with a HID face.
    DeviceId plug(const EmulatedDeviceSpec& usb, const EmulatedHidSpec& hid = {});
    // Gives an already plugged USB device a HID face.
    void addInterface(DeviceId id, const EmulatedHidSpec& hid);
    // Unplugs and plugs the same device again on the same port; the HID face keeps its answers
    // (a stored configuration block and the flash store included). Returns the new id.
    DeviceId replug(DeviceId id);
    std::string path(DeviceId id) const;

    void setUuid(DeviceId id, const std::string& uuid);
    void setVersionText(DeviceId id, const std::string& text);
    void setConfigBlock(DeviceId id, const std::array<uint8_t, 48>& block);
    std::array<uint8_t, 48> configBlock(DeviceId id) const;  // as last stored
    void setFeatures(DeviceId id, uint8_t code, uint32_t word);
    void setEdgeAnswers(DeviceId id, const EmulatedEdgeAnswers& answers);
    // Commands starting with `command` (bytes after 02) get exactly `reply` (starting 01, padded
    // to 63 bytes) instead of the table's answer.
    void setReply(DeviceId id, const std::vector<uint8_t>& command, const std::vector<uint8_t>& reply);
    // Commands starting with `command` get the replies in turn (each padded to 63 bytes), the last
    // repeating once they are used up; checked before the single replies of setReply.
    void setReplies(DeviceId id, const std::vector<uint8_t>& command, const std::vector<std::vector<uint8_t>>& replies);
    // The next `times` matching calls meet `fault` (kAlways: every one); an empty `command`
    // matches every command. Write faults count writes, reply faults count reads.
    void fail(DeviceId id, const std::vector<uint8_t>& command, HidFault fault, int times = kAlways);

    // Interrupt reports (63 bytes, byte 0 the report id) queued for read_timeout, in order.
    void inject(DeviceId id, const std::vector<uint8_t>& report);
    void inject(DeviceId id, const std::vector<std::vector<uint8_t>>& reports);
    std::size_t queuedReports(DeviceId id) const;
    // Until every injected report has been read and the reader is back waiting in read_timeout,
    // i.e. the reports read so far have been handled. False when the reader takes no report and
    // makes no call for `timeout`.
    bool waitReportsConsumed(DeviceId id, std::chrono::milliseconds timeout = kHangGuard);
    // The longest real-time wait of read_timeout on an empty queue (default 10 ms).
    void setIdleReadWait(std::chrono::milliseconds wait);

    // The device log handed out by FE 55 04, one text per request; once used up, empty texts.
    void setDeviceLog(DeviceId id, const std::vector<std::string>& texts);
    // The k-th (from 1) read of a device-log reply, counted from now, fails (returns -1); 0 clears.
    void failDeviceLogRead(DeviceId id, int k);

    // ---- flash store ------------------------------------------------------------------------
    // One byte image per parameter number, zero until written: 58 bytes for a single parameter,
    // 48-byte packets for 17 (5), 18 (4) and 19 (9). Longer images given to setFlash are kept.
    static constexpr std::size_t kFlashParamBytes = 58;
    static constexpr std::size_t kFlashPacketBytes = 48;
    // The production flash area: parameter 0x20, 8192 bytes in 164 packets of 50 bytes (42 for
    // the last). FD 66 02 20 i -> 01 FD 66 02 20 i and the packet's bytes from byte 6;
    // FD 66 01 20 i + data -> stores them, 01 FD 66 01 20; the byte after packet 163's data is
    // the write's check byte (flashAreaCheckByte).
    static constexpr uint8_t kFlashArea = 0x20;
    static constexpr std::size_t kFlashAreaBytes = 8192;
    static constexpr std::size_t kFlashAreaPacketBytes = 50;
    static constexpr int kFlashAreaPackets = 164;
    static std::size_t flashSize(uint8_t parameter);
    void setFlash(DeviceId id, uint8_t parameter, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> flash(DeviceId id, uint8_t parameter) const;
    // The 156-byte stereo fisheye block of CA 12 / CA 11.
    void setFisheyeBlock(DeviceId id, const std::array<uint8_t, 156>& block);
    std::array<uint8_t, 156> fisheyeBlock(DeviceId id) const;
    // The first reply of each CA 12 sequence is filled with garbage (header included).
    void setGarbageFirstBlockReply(DeviceId id, bool garbage);
    // CA 12 answers camera 2 with its rotation's first column negated (determinant -1); the
    // stored block is unchanged.
    void setMirrorCamera2(DeviceId id, bool mirror);
    // Closing packets FD 66 01 13 0F received.
    int closingPackets(DeviceId id) const;
    // The check byte of the last stored write of flash-area packet 163; none before one.
    std::optional<uint8_t> flashAreaCheckByte(DeviceId id) const;

    // ---- bookkeeping ------------------------------------------------------------------------
    std::vector<HidCall> calls(DeviceId id) const;
    std::vector<std::vector<uint8_t>> writes(DeviceId id) const;  // reports written, in order
    void clearCalls(DeviceId id);
    int openCount() const;  // interfaces open now, over all devices

    // ---- HidBackend -------------------------------------------------------------------------
    std::vector<FqSlam::platform::HidDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override;
    hid_device* open_path(const char* path) override;
    int write(hid_device* device, const unsigned char* data, std::size_t length) override;
    int get_input_report(hid_device* device, unsigned char* data, std::size_t length) override;
    int read_timeout(hid_device* device, unsigned char* data, std::size_t length, int milliseconds) override;
    void close(hid_device* device) override;
    std::optional<FqSlam::platform::UsbLocation> location(const char* path) override;

private:
    struct Knob {
        std::vector<uint8_t> command;
        HidFault fault;
        int remaining;
    };
    struct Face {
        EmulatedHidSpec spec;  // path resolved
        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> replies;
        struct ReplySequence {
            std::vector<uint8_t> prefix;
            std::vector<std::vector<uint8_t>> replies;
            std::size_t next = 0;
        };
        std::vector<ReplySequence> sequences;
        std::vector<Knob> knobs;
        std::vector<uint8_t> lastCommand;  // bytes after 02 of the most recent write
        std::optional<std::vector<uint8_t>> reply;  // to the most recent command
        std::vector<HidCall> calls;
        std::deque<std::vector<uint8_t>> interrupts;
        uint64_t pops = 0;             // interrupt reports handed out
        uint64_t idleAfterPops = ~0ull;  // `pops` when a read last found the queue empty
        std::vector<std::string> logTexts;
        std::size_t logNext = 0;
        int logReads = 0;
        int failLogReadAt = 0;
        std::map<uint8_t, std::vector<uint8_t>> flash;
        std::array<uint8_t, 156> fisheyeBlock{};
        int blockReadNext = 0;   // CA 12 reply of the sequence (0..3)
        int blockWriteNext = 0;  // CA 11 packet of the sequence (0..2)
        bool garbageFirstBlockReply = false;
        bool mirrorCamera2 = false;
        int closingPackets = 0;
        std::optional<uint8_t> flashAreaCheckByte;
    };
    struct Handle {
        DeviceId id;
        bool open = true;
    };

    Face& face(DeviceId id);
    const Face& face(DeviceId id) const;
    Handle* handle(hid_device* device, const char* call);
    DeviceId pluggedWithPath(const std::string& path) const;  // 0 when none
    int writeLocked(hid_device* device, const unsigned char* data, std::size_t length);
    bool fire(Face& face, const std::vector<uint8_t>& command, HidFault fault);
    std::optional<std::vector<uint8_t>> answer(Face& face, const std::vector<uint8_t>& report);
    std::optional<std::vector<uint8_t>> answerFlash(Face& face, const std::vector<uint8_t>& command);
    std::vector<uint8_t> answerBlock(Face& face, const std::vector<uint8_t>& command);
    std::vector<uint8_t> answerFlashArea(Face& face, const std::vector<uint8_t>& command);
    std::vector<uint8_t>& flashImage(Face& face, uint8_t parameter);

    EmulatedUsbBus& m_bus;
    mutable std::mutex m_mutex;  // taken before the bus's own
    std::condition_variable m_interruptsChanged;
    std::chrono::milliseconds m_idleReadWait{10};
    std::map<DeviceId, Face> m_faces;
    std::deque<std::unique_ptr<Handle>> m_handles;
};

// Installs a HID backend process-wide for the lifetime of the object; create it before any channel.
class ScopedHidBackend {
public:
    explicit ScopedHidBackend(FqSlam::platform::HidBackend& backend) { FqSlam::platform::setHidBackend(&backend); }
    ~ScopedHidBackend() { FqSlam::platform::setHidBackend(nullptr); }
    ScopedHidBackend(const ScopedHidBackend&) = delete;
    ScopedHidBackend& operator=(const ScopedHidBackend&) = delete;
};

}  // namespace wq::test
