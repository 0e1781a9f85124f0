// The VSC payload demultiplexer: one bulk payload becomes one record in its stream's queue. Runs
// on the thread that handles the libusb events. Every header read and every copy is checked
// against the payload's length first.
#include "transport/common/include/stereo_block.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

// Little-endian fields of a payload; callers check the bounds first.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint64_t u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The payload's bytes with the one length check every read goes through.
struct Payload {
    uint8_t* data;
    uint64_t n;
    unsigned kind;

    // Whether the payload holds `size` bytes at `offset`; logs the drop when not.
    bool holds(uint64_t offset, uint64_t size) const {
        if (offset <= n && n - offset >= size) {
            return true;
        }
        log::info("VSC payload too short: kind {} length {} needs {}", kind, n, offset + size);
        return false;
    }
    uint32_t time32() const { return u32(data + 8); }  // n > 16 always
};

// Whether the 20 bytes at `p` read "dddd:dd:dd dd:dd:dd" and a zero.
bool isExifDate(const uint8_t* p) {
    static constexpr char kPattern[] = "dddd:dd:dd dd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        const bool digit = p[i] >= '0' && p[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : p[i] != static_cast<uint8_t>(kPattern[i])) {
            return false;
        }
    }
    return p[19] == 0;
}

void rewriteJpegDates(uint8_t* data, uint64_t length) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const int written = std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (written != 19) {
        return;
    }
    for (const uint64_t offset : {177u, 615u, 635u}) {
        if (offset + 20 <= length && isExifDate(data + offset)) {
            std::memcpy(data + offset, text, 20);
        }
    }
}

struct RawSize {
    uint64_t length;
    uint32_t width;
    uint32_t height;
    rgb::Codec codec;
};

constexpr RawSize kRawSizes[] = {
    {460800, 640, 480, rgb::YUV420p},     {614400, 640, 480, rgb::YUYV},
    {1382400, 1280, 720, rgb::YUV420p},   {1843200, 1280, 720, rgb::YUYV},
    {3110400, 1920, 1080, rgb::YUV420p},  {4147200, 1920, 1080, rgb::YUYV},
    {4106880, 1920, 1426, rgb::YUV420p},  {5475840, 1920, 1426, rgb::YUYV},
    {4967424, 2112, 1568, rgb::YUV420p},  {6623232, 2112, 1568, rgb::YUYV},
    {12441600, 3840, 2160, rgb::YUV420p}, {16588800, 3840, 2160, rgb::YUYV},
};

bool validDimension(int value) { return value >= 1 && value <= 9998; }

}  // namespace

bool isJpeg(const uint8_t* data, unsigned length) {
    return data != nullptr && length > 1 && data[0] == 0xFF && data[1] == 0xD8;
}

Size parseExif(const uint8_t* data, unsigned length) {
    if (data == nullptr) {
        return {};
    }
    uint64_t i = 0;
    while (i < length) {
        if (data[i] == 0xFF) {  // fill bytes and marker prefixes
            ++i;
            continue;
        }
        const uint8_t marker = data[i];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            ++i;
            continue;
        }
        if (marker == 0xD9) {
            return {};
        }
        if (marker == 0xC0) {
            if (i + 8 > length) {
                return {};
            }
            return {static_cast<int>((data[i + 6] << 8) | data[i + 7]),
                    static_cast<int>((data[i + 4] << 8) | data[i + 5])};
        }
        if (i + 3 > length) {
            return {};
        }
        const uint64_t segment = static_cast<uint64_t>((data[i + 1] << 8) | data[i + 2]);
        i += segment + 1;
    }
    return {};
}

template <typename Record>
std::shared_ptr<Record> VSC_Private::newRecord(int64_t host_us) const {
    auto record = std::make_shared<Record>();
    record->hostTimestamp = host_us;
    return record;
}

void VSC_Private::countBadPayload() {
    ++m_bad_payloads;
    log::info("Failed to process VSC payload {}/10", m_bad_payloads);
    if (m_bad_payloads >= 10) {
        log::warn("Restart after {} bad payload", m_bad_payloads);
        m_bad_payloads = 0;
    }
}

bool VSC_Private::process_payload(uint8_t* data, unsigned length) {
    if (length == 0) {
        log::info("Bulk transfer not complete");
        countBadPayload();
        return false;
    }
    if (length <= 16) {
        log::info("Payload is less than frame header");
        countBadPayload();
        return false;
    }
    const int64_t host_us = m_clock.now_us();
    if (m_bad_payloads > 0) {
        --m_bad_payloads;
    }
    const Payload p{data, length, data[0]};
    const uint64_t n = length;
    const uint64_t L = n - 16;

    m_byte_count += n;
    if (m_bandwidth_time_us < 0) {
        m_bandwidth_time_us = host_us;
    } else if (host_us - m_bandwidth_time_us > 2000000) {
        const double seconds = static_cast<double>(host_us - m_bandwidth_time_us) / 1e6;
        log::debug("VSC bandwidth: {} Mo/s  =  {} Gbit/s", static_cast<double>(m_byte_count) / seconds / 1e6,
                   static_cast<double>(m_byte_count) / seconds * 8 / 1e9);
        m_byte_count = 0;
        m_bandwidth_time_us = host_us;
    }

    const int vscType = m_vsc_type;
    switch (p.kind) {
    case 1:
    case 2: {
        if (p.kind == 2 && vscType == 1) {
            if (m_tof_signal.empty() || !p.holds(24, 8)) {
                break;
            }
            const uint64_t width = u16(data + 16);
            const uint64_t height = u16(data + 18);
            const uint64_t bytes = width * height * 2;
            if (L < bytes + 16) {
                log::info("bad tof data: w*h*2={}, datalen={}", bytes, L);
                break;
            }
            auto record = newRecord<tof>(host_us);
            record->kind = 4;
            record->deviceTimestamp = u64(data + 24);
            record->height = static_cast<uint32_t>(height);
            record->width = static_cast<uint32_t>(width);
            record->data = copyToByteBuffer(data + 32, bytes);
            record->dataSize = static_cast<uint32_t>(bytes);
            m_tof_queue.push(std::move(record));
            break;
        }
        if (p.kind == 2 && vscType != 0) {
            break;
        }
        if (m_rgb_signal.empty() && m_rgb2_signal.empty()) {
            break;
        }
        auto record = newRecord<rgb>(host_us);
        record->source = p.kind == 1 ? 0 : 1;
        if (p.kind == 2 || vscType == 0) {
            record->deviceTimestamp = p.time32();
        } else if (vscType == 1) {
            if (!p.holds(24, 8)) {
                break;
            }
            record->deviceTimestamp = u64(data + 24);
        }
        const bool jpeg = L >= 2 && data[16] == 0xFF && data[17] == 0xD8;
        const bool header = !jpeg && m_rgb_codec_header;
        uint8_t* image = data + 16;
        uint64_t imageLength = L;
        int width = 0;
        int height = 0;
        int codec = 0;
        if (jpeg) {
            codec = rgb::JPEG;
            const Size jpegSize = parseExif(image, static_cast<unsigned>(imageLength));
            if (validDimension(jpegSize.width) && validDimension(jpegSize.height)) {
                width = jpegSize.width;
                height = jpegSize.height;
                if (p.kind == 1) {
                    rewriteJpegDates(image, imageLength);
                }
            } else {
                log::info("RGB JPEG size invalid: {}x{}", jpegSize.width, jpegSize.height);
            }
        } else if (header) {
            if (!p.holds(16, 16)) {
                break;
            }
            image = data + 32;
            imageLength = n - 32;
            const uint16_t wordA = u16(data + 16);
            codec = wordA == 5 ? 1 : wordA - 1;
            if (codec > 3) {
                log::info("RGB codec invalid: {0:x}", wordA);
                break;
            }
            const int wordC = u16(data + 20);
            const int wordD = u16(data + 22);
            if (!validDimension(wordC) || !validDimension(wordD)) {
                log::info("RGB size invalid: {}x{}", wordC, wordD);
                break;
            }
            width = wordC;
            height = wordD;
            const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
            const bool checked = codec == 0 || codec == 1;
            const uint64_t expected = codec == 0 ? pixels * 2 : pixels * 3 / 2;
            if (checked && imageLength != expected) {
                log::debug("RGB data size for codec: {} {}x{} {}", codec, width, height, imageLength);
                width = 0;
                height = 0;
            }
        } else {
            bool found = false;
            for (const RawSize& raw : kRawSizes) {
                if (raw.length == imageLength) {
                    width = static_cast<int>(raw.width);
                    height = static_cast<int>(raw.height);
                    codec = raw.codec;
                    found = true;
                }
            }
            if (!found) {
                log::info("RGB length invalid: {}", imageLength);
            }
        }
        if (width == 0 || height == 0) {
            break;
        }
        record->codec = static_cast<rgb::Codec>(codec);
        record->width = static_cast<uint32_t>(width);
        record->height = static_cast<uint32_t>(height);
        if (m_cnn_source == 2) {
            setCnnSourceSize({width, height});
        }
        // Header mode names the camera in word A; JPEG and raw frames carry image bytes there and
        // belong to the first camera.
        safe_queue<std::shared_ptr<rgb>>* queue = &m_rgb_queue;
        if (header) {
            const uint16_t wordA = u16(data + 16);
            queue = wordA == 2 ? &m_rgb_queue : wordA == 5 ? &m_rgb2_queue : nullptr;
            if (queue == nullptr) {
                // A stream the SDK does not take (or a firmware that names the cameras otherwise):
                // said once per word and then at most every 10 s, not once per frame.
                const auto [last, first] = m_rgb_word_drop_log_us.try_emplace(wordA, host_us);
                if (first || host_us - last->second >= 10000000) {
                    last->second = host_us;
                    log::info("VSC colour frame dropped: header word A {} names no colour camera", wordA);
                }
                break;
            }
        }
        record->data = copyToByteBuffer(image, imageLength);
        record->dataSize = static_cast<uint32_t>(imageLength);
        queue->push(std::move(record));
        break;
    }
    case 3: {
        if (m_tof_signal.empty()) {
            break;
        }
        uint32_t kind = 0;
        uint64_t bytes = 0;
        switch (L) {
        case 77056: kind = 2; bytes = 77056; break;
        case 115584: kind = 0; bytes = 77056; break;
        case 154112: kind = 1; bytes = 154112; break;
        case 231168: kind = 5; bytes = 231168; break;
        case 462336:
        case 616448: kind = 3; bytes = 462336; break;
        case 693504: kind = 4; bytes = 693504; break;
        default: log::info("VSC TOF_POINT_CLOUD not parsed, length={}", L); break;
        }
        if (bytes == 0 || !p.holds(16, bytes)) {
            break;
        }
        auto record = newRecord<tof>(host_us);
        record->kind = kind;
        record->deviceTimestamp = p.time32();
        record->width = 224;
        record->height = 172;
        record->data = copyToByteBuffer(data + 16, bytes);
        record->dataSize = static_cast<uint32_t>(bytes);
        m_tof_queue.push(std::move(record));
        break;
    }
    case 4: {
        if (vscType == 0 && !m_audio_signal.empty()) {
            auto record = newRecord<audio>(host_us);
            record->deviceTimestamp = p.time32();
            record->data = copyToByteBuffer(data + 16, L);
            record->dataSize = static_cast<uint32_t>(L);
            m_audio_queue.push(std::move(record));
        } else if (vscType == 1 && !m_stereo_signal.empty()) {
            constexpr uint64_t kRawStereo = 512640;
            if (!p.holds(32, kRawStereo)) {
                break;
            }
            auto packet = std::make_shared<stereo>();
            packet->hostTimestamp = static_cast<uint64_t>(host_us);
            packet->edgeTimestamp = static_cast<int64_t>(u64(data + 24));
            packet->data = copyToByteBuffer(data + 32, kRawStereo);
            packet->dataSize = kRawStereo;
            m_stereo_queue.push({std::move(packet), 0, 0});
        }
        break;
    }
    case 18: {
        // Edge localisation buffer: the bytes after the first half of the header, as the upload of
        // the other direction carries them; delivered with the host time of the payload.
        if (m_edge_loc_signal.empty()) {
            break;
        }
        std::shared_ptr<int8_t[]> bytes(new int8_t[L]);
        std::memcpy(bytes.get(), data + 16, L);
        m_edge_loc_queue.push(EdgeLoc{std::shared_ptr<const int8_t>(bytes, bytes.get()), L, host_us});
        break;
    }
    case 5:
    case 12:
    case 13: {
        if (m_sgbm_signal.empty()) {
            break;
        }
        auto record = newRecord<stereo_depth>(host_us);
        record->deviceTimestamp = p.time32();
        if (p.kind == 5) {
            record->kind = 0;
            if (L == 256000 || L == 256016 || L == 512000 || L == 512016) {
                record->width = 640, record->height = 400;
            } else if (L == 921600) {
                record->width = 1280, record->height = 720;
            } else if (L == 1024000) {
                record->width = 1280, record->height = 800;
            } else {
                log::info("SGBM_DATA length invalid: {}", L);
            }
        } else if (p.kind == 12) {
            record->kind = 1;
            if (L == 128000) {
                record->width = 320, record->height = 200;
            } else if (L == 512000) {
                record->width = 640, record->height = 400;
            } else if (L == 1843200) {
                record->width = 1280, record->height = 720;
            } else if (L == 2048000) {
                record->width = 1280, record->height = 800;
            } else {
                log::info("SGBM_DEPTH_DATA length invalid: {}", L);
            }
        } else {
            record->kind = 2;
            if (L == 1536000) {
                record->width = 640, record->height = 400;
            } else if (L == 5529600) {
                record->width = 1280, record->height = 720;
            } else if (L == 6144000) {
                record->width = 1280, record->height = 800;
            } else {
                log::info("SGBM_POINT_CLOUD length invalid: {}", L);
            }
        }
        record->data = copyToByteBuffer(data + 16, L);
        record->dataSize = static_cast<uint32_t>(L);
        m_sgbm_queue.push(std::move(record));
        break;
    }
    case 7: {
        if (m_eyetracking_signal.empty()) {
            break;
        }
        uint32_t width = 0;
        uint32_t height = 0;
        if (L == 768000 || L == 512000) {
            width = 640, height = 800;
        } else if (L == 614400) {
            width = 640, height = 960;
        } else if (L == 320000) {
            width = 400, height = 800;
        } else {
            std::cerr << "Invalid ET_DATA length: " << L << std::endl;
            break;
        }
        const uint64_t bytes = static_cast<uint64_t>(width) * height;
        if (!p.holds(16, bytes)) {
            break;
        }
        auto record = newRecord<eyetracking>(host_us);
        record->deviceTimestamp = p.time32();
        record->width = width;
        record->height = height;
        record->data = copyToByteBuffer(data + 16, bytes);
        record->dataSize = static_cast<uint32_t>(bytes);
        m_eyetracking_queue.push(std::move(record));
        break;
    }
    case 8: {
        if (m_thermal_signal.empty() || !p.holds(16, 16)) {
            break;
        }
        auto record = newRecord<thermal>(host_us);
        record->deviceTimestamp = u64(data + 24);
        record->width = u16(data + 16);
        record->height = u16(data + 18);
        record->data = copyToByteBuffer(data + 32, n - 32);
        record->dataSize = static_cast<uint32_t>(n - 32);
        m_thermal_queue.push(std::move(record));
        break;
    }
    case 14:
    case 20:
    case 23: {
        auto& signal = p.kind == 14 ? m_stereo_signal : p.kind == 20 ? m_stereo_b_signal : m_stereo_undistorted_signal;
        if (signal.empty() || !p.holds(16, 16)) {
            break;
        }
        const uint64_t width = u16(data + 16);
        const uint64_t totalHeight = u16(data + 18);
        const unsigned format = data[20];
        const bool undistorted = p.kind == 23;
        const uint64_t imageHeight = undistorted ? 400 : (totalHeight % 400 == 0 ? 400 : 480);
        const uint64_t cameras = undistorted ? 2 : totalHeight / imageHeight;
        const uint64_t imageBytes = width * imageHeight;
        if (!undistorted) {
            const uint64_t available = n - 32;
            uint64_t expected = available;
            if (format == 1) {
                expected = width * totalHeight;
            } else if (format == 2) {
                expected = width * totalHeight / 2;
            } else if (format == 3) {
                expected = width * totalHeight * 3 / 2;
            }
            if (expected != available) {
                log::error("VSC FE_DATA not parsed, fmt={}, width={}, height={}, length={}", format, width,
                           totalHeight, L);
                break;
            }
        }
        auto packet = std::make_shared<stereo>();
        packet->hostTimestamp = static_cast<uint64_t>(host_us);
        packet->edgeTimestamp = static_cast<int64_t>(u64(data + 24));
        packet->frameNumber = p.time32();
        packet->timestampValid = true;
        packet->dataSize = static_cast<uint32_t>(n - 32);
        const std::vector<stereo::Position> positions =
            cameras == 4 ? std::vector<stereo::Position>{0, 1, 3, 2} : std::vector<stereo::Position>{0, 1};
        for (const stereo::Position position : positions) {
            packet->images[position] = stereo_image{};
        }
        if (format == 1 || format == 3) {
            if (!p.holds(32, imageBytes * positions.size())) {
                break;
            }
            for (std::size_t k = 0; k < positions.size(); ++k) {
                stereo_image& image = packet->images[positions[k]];
                image.data = copyToByteBuffer(data + 32 + k * imageBytes, imageBytes);
                image.size = static_cast<uint32_t>(imageBytes);
                image.height = static_cast<uint32_t>(imageHeight);
                image.width = static_cast<uint32_t>(width);
            }
        }
        if (format == 1) {
            packet->dataSize = 0;
        } else if (!undistorted) {
            const uint64_t blockBytes = cameras == 2 ? block::kBlockSize : block::kBlockSize4;
            const uint64_t offset = format == 2 ? 32 : 32 + (cameras == 2 ? 2 : 4) * imageBytes;
            if (!p.holds(offset, blockBytes)) {
                break;
            }
            packet->data = copyToByteBuffer(data + offset, blockBytes);
            packet->dataSize = static_cast<uint32_t>(blockBytes);
        }
        StereoEntry entry{std::move(packet), static_cast<uint32_t>(width), static_cast<uint32_t>(imageHeight)};
        (p.kind == 14 ? m_stereo_queue : p.kind == 20 ? m_stereo_b_queue : m_stereo_undistorted_queue)
            .push(std::move(entry));
        break;
    }
    case 15: {
        log::trace("SONY_TOF_POINT_CLOUD {}", L);
        if (sonyTofSetup()->softwareId == -1) {
            m_sony_tof_queue.clear();
            break;
        }
        if (m_tof_signal.empty()) {
            break;
        }
        auto record = newRecord<sony_tof>(host_us);
        record->data = copyToByteBuffer(data + 16, L);
        record->dataSize = static_cast<uint32_t>(L);
        m_sony_tof_queue.push(std::move(record));
        break;
    }
    case 17: {
        const uint32_t parameter = u32(data + 4);
        if (!m_cnn_signal.empty()) {
            parseCNN(data + 16, static_cast<unsigned>(L), parameter);
        }
        if (!m_cnn_raw_signal.empty()) {
            parseCNN_raw(data + 16, static_cast<unsigned>(L), parameter, static_cast<double>(host_us), p.time32());
        }
        break;
    }
    default:
        log::info("Unknown VSC format '{0:x}' -> data_length={1}", p.kind, L);
        break;
    }
    return true;
}

}  // namespace FqSlam
