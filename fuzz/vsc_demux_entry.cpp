// The VSC payload demultiplexer and the stream decoders it feeds: the first input byte sets the
// channel settings the demultiplexer reads (bits 0..1 the channel type, bit 2 the colour codec
// header, bits 3..4 the ToF stream mode), the rest is one bulk payload with every stream listened to.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <vector>

namespace wq::fuzz {

namespace {

FqSlam::VSC_Private& engine() {
    static FqSlam::VSC_Private e;
    return e;
}

}  // namespace

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    FqSlam::VSC_Private& e = engine();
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
    e.m_tof_queue.clear();
    e.m_sony_tof_queue.clear();
    e.m_rgb_queue.clear();
    e.m_rgb2_queue.clear();
    e.m_stereo_queue.clear();
    e.m_stereo_b_queue.clear();
    e.m_stereo_undistorted_queue.clear();
    e.m_eyetracking_queue.clear();
    e.m_audio_queue.clear();
    e.m_sgbm_queue.clear();
    e.m_cnn_queue.clear();
    e.m_cnn_raw_queue.clear();
    e.m_thermal_queue.clear();
    e.m_edge_loc_queue.clear();
}

}  // namespace wq::fuzz
