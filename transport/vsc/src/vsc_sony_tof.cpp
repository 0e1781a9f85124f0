// The engine's raw ToF step: the set-up the application gives, the checks on each raw frame, the
// (re)creation of the processor when the frame's format or mode changes, and the depth and IR
// records published on the ToF signal.
#include "transport/vsc/src/tof_processor.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <fmt/format.h>

#include <cstring>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

// Layout as read below: byte 4 holds the format, byte 5 the mode, bytes 8 to 15 the device
// timestamp, and the payload starts at byte 16.
constexpr uint32_t kFrameHeader = 16;
constexpr int kMaxMode = 6;

// The caller must guarantee eight readable bytes, which processSonyTof does with its header check;
// memcpy also copes with an unaligned address.
uint64_t u64(const uint8_t* p) {
    uint64_t value = 0;
    std::memcpy(&value, p, sizeof value);  // little-endian host
    return value;
}

}  // namespace

// The setters clone the current set-up, change the clone and swap the pointer, so a frame in
// progress keeps a consistent snapshot. The lock spans clone and swap; otherwise two setters
// running together could lose one change. Filter and face-ID settings carry over.
void VSC_Private::initSonyTof(int32_t softwareId, const uint8_t* calibration, std::size_t size,
                              std::string bundlePath, std::vector<int32_t> uidList) {
    std::lock_guard lock(m_sony_setup_mutex);
    auto setup = std::make_shared<SonyTofSetup>(*m_sony_setup);
    setup->softwareId = softwareId;
    // A copy: the caller's buffer may change or go while frames stream.
    setup->calibration = calibration != nullptr && size > 0 ? std::vector<uint8_t>(calibration, calibration + size)
                                                           : std::vector<uint8_t>{};
    setup->bundlePath = std::move(bundlePath);
    setup->uidList = std::move(uidList);
    m_sony_setup = std::move(setup);
}

// processSonyTof hands these bytes over just before it creates a processor, so a change does not
// reach one that is already running there.
void VSC_Private::setTofFilterConfig(std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_sony_setup_mutex);
    auto setup = std::make_shared<SonyTofSetup>(*m_sony_setup);
    setup->filterConfig = std::move(bytes);
    m_sony_setup = std::move(setup);
}

// Looked up on each frame of modes 0 to 2, so the switch needs no new processor.
void VSC_Private::setSonyTofFaceId(bool on) {
    std::lock_guard lock(m_sony_setup_mutex);
    auto setup = std::make_shared<SonyTofSetup>(*m_sony_setup);
    setup->faceId = on;
    m_sony_setup = std::move(setup);
}

std::shared_ptr<const SonyTofSetup> VSC_Private::sonyTofSetup() const {
    std::lock_guard lock(m_sony_setup_mutex);
    return m_sony_setup;
}

// m_sony_format and m_sony_mode describe the live processor, and format -1 means there is none. A
// frame is checked, may trigger a destroy and a create, and is then converted; a failure on the
// way publishes nothing for it.
void VSC_Private::processSonyTof(const std::shared_ptr<sony_tof>& frame) {
    const std::shared_ptr<const SonyTofSetup> setup = sonyTofSetup();
    const uint32_t size = frame && frame->data ? frame->dataSize : 0;
    // Checked before the processor is touched, so a bad frame never tears down a working one.
    if (size < kFrameHeader) {
        log::error("raw ToF frame refused: {} bytes, shorter than its 16-byte header", size);
        return;
    }
    // The working copy of the frame.
    const std::vector<uint8_t> bytes(frame->data.get(), frame->data.get() + size);
    const int format = bytes[4];
    const int mode = bytes[5];
    const uint64_t deviceTime = u64(bytes.data() + 8);
    if (mode > kMaxMode) {
        log::error("raw ToF frame refused: mode {} above {}", mode, kMaxMode);
        return;
    }
    // The format indexes uidList: with two uids, 0 and 1 pass and 2 is refused. An empty list
    // refuses every frame.
    if (static_cast<std::size_t>(format) >= setup->uidList.size()) {
        log::error("raw ToF frame refused: format {} beyond the {} uids of the set-up", format, setup->uidList.size());
        return;
    }
    const bool calibrated = !setup->calibration.empty();
    if (calibrated) {
        log::trace("got sony header fmt:{}  calib[0]:{} uid_list.size:{}", format, setup->calibration[0],
                   setup->uidList.size());
    }
    // A change of mode alone is enough: a processor made for format 1, mode 0 is destroyed when a
    // frame of format 1, mode 3 arrives. The reset to -1 lets the next block create its successor.
    if (m_sony_format != -1 && (format != m_sony_format || mode != m_sony_mode)) {
        log::debug("toflib_api_distory");
        if (!m_tof_processor->toflib_api_destroy()) {
            log::error("toflib_api_distory failed!");
        }
        m_sony_format = -1;
    }
    if ((m_sony_format == -1 || m_sony_mode == -1) && setup->softwareId != -1 && calibrated) {
        const int32_t uid = setup->uidList[static_cast<std::size_t>(format)];
        log::debug("toflib_api_create {} {} {} {} {}", setup->softwareId, uid, setup->calibration[0],
                   setup->calibration.size(), setup->bundlePath);
        if (!setup->filterConfig.empty()) {
            m_tof_processor->toflib_api_set_filter(setup->filterConfig.data(), setup->filterConfig.size());
        }
        // Format and mode are stored only on success, so after a failure the next accepted frame
        // tries again.
        if (m_tof_processor->toflib_api_create(setup->softwareId, uid, setup->calibration.data(),
                                               setup->calibration.size(), std::string())) {
            m_sony_format = format;
            m_sony_mode = mode;
        } else {
            log::error("toflib_api_create failed!");
        }
    }
    // The frame's format comes from a byte and is never -1, so this catches an incomplete set-up
    // as well as a failed create.
    if (m_sony_format != format) {
        log::error("Sony TOF lib have not initialized!");
        return;
    }
    const uint8_t* raw = bytes.data() + kFrameHeader;
    const std::size_t rawSize = bytes.size() - kFrameHeader;
    log::trace("call iu_456: {} datalen: {}", mode, rawSize);
    platform::TofDataPathOutput* output = nullptr;
    bool rotated = false;
    int32_t rows = 0;
    int32_t columns = 0;
    switch (mode) {
    case 0:
    case 1:
    case 2:
        // Mode 0 passes the same payload through two calls, and only the output of the second is
        // used.
        if (mode == 0) {
            (void)m_tof_processor->toflib_api_process_first(raw, rawSize);
        }
        if (setup->faceId) {
            output = m_tof_processor->toflib_api_process_rotated(raw, rawSize, &rows, &columns);
            rotated = true;
        } else {
            output = m_tof_processor->toflib_api_process(raw, rawSize);
        }
        break;
    case 3:
    case 4: output = m_tof_processor->toflib_api_mix_mode_process(raw, rawSize, 5); break;
    // Only modes 5 and 6 get here, since larger ones were refused above.
    default: output = m_tof_processor->toflib_api_mix_mode_process(raw, rawSize, 3); break;
    }
    if (output == nullptr) {
        log::error("Convert raw data to depth data failed!");
        return;
    }
    log::trace("got depth, len: {}", output->depthCount * 2);
    // Both records are built before either is published: the output belongs to the processor.
    const auto record = [&](uint32_t kind, const uint16_t* values, uint64_t count) {
        auto tofRecord = std::make_shared<tof>();
        tofRecord->kind = kind;
        tofRecord->hostTimestamp = frame->hostTimestamp;
        tofRecord->deviceTimestamp = deviceTime;
        // After the rotated call its two sizes are used crosswise: rows 640 and columns 480 give
        // height 480 and width 640.
        tofRecord->height = static_cast<uint32_t>(rotated ? columns : output->rows);
        tofRecord->width = static_cast<uint32_t>(rotated ? rows : output->columns);
        // Two bytes per 16-bit value: 43200 values make 86400 bytes.
        tofRecord->dataSize = static_cast<uint32_t>(count * 2);
        tofRecord->data = copyToByteBuffer(reinterpret_cast<const uint8_t*>(values), count * 2);
        return tofRecord;
    };
    std::shared_ptr<const tof> depth = record(0, output->depth, output->depthCount);
    std::shared_ptr<const tof> ir = record(2, output->ir, output->irCount);
    // Depth goes out before IR; both carry the same host and device timestamps, so a receiver can
    // pair them.
    if (!m_tof_signal.empty()) {
        m_tof_signal(std::move(depth));
    }
    if (!m_tof_signal.empty()) {
        m_tof_signal(std::move(ir));
    }
}

}  // namespace FqSlam
