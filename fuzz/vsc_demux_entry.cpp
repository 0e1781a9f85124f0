// The VSC payload demultiplexer and the stream decoders it feeds: the first input byte sets the
// channel settings the demultiplexer reads (bits 0..1 the channel type, bit 2 the colour codec
// header, bits 3..4 the ToF stream mode), the rest is one bulk payload with every stream listened to.
// What the demultiplexer queues then goes where the publisher sends it: stereo packets through the
// device-data block reader and the SDK's fisheye image, keypoint and frame records, raw ToF frames
// through the ToF step (the stand-in processor, set up with the ToF calibration corpus's blob),
// disparity frames through the conversion to depth. The payload also goes to the disparity
// conversion directly, as a frame whose first two bytes give its width and height.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/sensors/fisheye_stream_records.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/platform/tof_data_path.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef WQ_FUZZ_DATA_DIR
#error "WQ_FUZZ_DATA_DIR names the folder of the fuzz corpora"
#endif

namespace wq::fuzz {

namespace {

FqSlam::VSC_Private& engine() {
    static FqSlam::VSC_Private* const e = [] {
        // Installed before the engine picks its processor up; no platform processor is here.
        FqSlam::platform::setTofDataPath(&FqSlam::platform::standInTofDataPath());
        return new FqSlam::VSC_Private();
    }();
    return *e;
}

FqSlam::VSC& facade() {
    static FqSlam::VSC v(true);
    return v;
}

std::vector<std::uint8_t> tofCalibrationBlob() {
    const std::string path = std::string(WQ_FUZZ_DATA_DIR) + "/tof_calibration_corpus/default_blob";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (blob.empty()) {
        throw std::runtime_error(std::string("no ToF calibration blob at ") + path);
    }
    return blob;
}

void decodeStereo(FqSlam::safe_queue<FqSlam::StereoEntry>& queue, bool readBlock) {
    while (queue.size() > 0) {
        FqSlam::StereoEntry entry = queue.pop();
        if (readBlock) {
            FqSlam::readVscStereoBlock(*entry.packet, entry.width, entry.height);
        }
        const FqSlam::stereo& packet = *entry.packet;
        (void)detail::fisheyeImagesRecord(packet, 1.0, false);
        (void)detail::fisheyeImagesRecord(packet, 1.0, true);
        (void)detail::fisheyeKeyPointsRecord<2>(packet, 1.0);
        (void)detail::fisheyeKeyPointsRecord<4>(packet, 1.0);
        (void)detail::fisheyeFramesRecord(packet, 1.0);
    }
}

void decodeDisparity(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    auto frame = std::make_shared<FqSlam::stereo_depth>();
    frame->width = data[0];
    frame->height = data[1];
    frame->data = FqSlam::copyToByteBuffer(data + 2, size - 2);
    frame->dataSize = static_cast<std::uint32_t>(size - 2);
    facade().convertDisparityToDepth(frame);
}

}  // namespace

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    FqSlam::VSC_Private& e = engine();
    facade();
    e.m_tof_signal.connect([](auto) {});
    e.m_rgb_signal.connect([](auto) {});
    e.m_rgb2_signal.connect([](auto) {});
    e.m_stereo_signal.connect([](auto) {});
    e.m_stereo_b_signal.connect([](auto) {});
    e.m_stereo_undistorted_signal.connect([](auto) {});
    e.m_eyetracking_signal.connect([](auto) {});
    e.m_audio_signal.connect([](auto) {});
    e.m_sgbm_signal.connect([](auto) {});
    e.m_thermal_signal.connect([](auto) {});
    e.m_cnn_signal.connect([](auto) {});
    e.m_cnn_raw_signal.connect([](auto) {});
    e.m_edge_loc_signal.connect([](auto) {});
    // The stand-in calibration holds uid 7: every frame format maps to it.
    const std::vector<std::uint8_t> blob = tofCalibrationBlob();
    e.initSonyTof(5, blob.data(), blob.size(), "bundle", {7, 7, 7});
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    FqSlam::VSC_Private& e = engine();
    e.m_vsc_type = data[0] & 3;
    e.m_rgb_codec_header = (data[0] & 4) != 0;
    e.m_tof_stream_mode = (data[0] >> 3) & 3;
    // The demultiplexer works on the transfer buffer in place.
    std::vector<std::uint8_t> payload(data + 1, data + size);
    e.process_payload(payload.data(), static_cast<unsigned>(payload.size()));
    decodeStereo(e.m_stereo_queue, true);
    decodeStereo(e.m_stereo_b_queue, false);
    decodeStereo(e.m_stereo_undistorted_queue, true);
    while (e.m_sony_tof_queue.size() > 0) {
        e.processSonyTof(e.m_sony_tof_queue.pop());
    }
    while (e.m_sgbm_queue.size() > 0) {
        facade().convertDisparityToDepth(e.m_sgbm_queue.pop());
    }
    decodeDisparity(data + 1, size - 1);
    e.m_tof_queue.clear();
    e.m_rgb_queue.clear();
    e.m_rgb2_queue.clear();
    e.m_eyetracking_queue.clear();
    e.m_audio_queue.clear();
    e.m_cnn_queue.clear();
    e.m_cnn_raw_queue.clear();
    e.m_thermal_queue.clear();
    e.m_edge_loc_queue.clear();
}

}  // namespace wq::fuzz
