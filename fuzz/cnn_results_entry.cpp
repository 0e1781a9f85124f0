// Neural-network result payloads: the first input byte picks the decoder (bits 0..1: TensorFlow,
// grid detector, human pose heat maps, hand skeleton) and the source (bits 2..3: none, stereo with
// its flip, colour, ToF), the rest is the payload as the demultiplexer hands it on.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <array>
#include <memory>
#include <string>

namespace wq::fuzz {

namespace {

constexpr std::array<const char*, 4> kTypes = {"tensorflow", "yolo", "openpose", "handskele"};

std::array<std::unique_ptr<FqSlam::VSC_Private>, kTypes.size()>& engines() {
    static std::array<std::unique_ptr<FqSlam::VSC_Private>, kTypes.size()> all;
    return all;
}

}  // namespace

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
        auto engine = std::make_unique<FqSlam::VSC_Private>();
        const std::string text = std::string(R"({"version": 1, "type": ")") + kTypes[i] +
                                 R"(", "threshold": 0.5, "classes": ["a", "b", "c"], "flip_stereo": true,)"
                                 R"( "flip_tof": true})";
        if (!engine->setCNNDescriptor(writeScratchFile("descriptor.json", text.data(), text.size()))) {
            finding("a descriptor of the fuzz entry was refused");
        }
        engine->m_cnn_signal.connect([](std::vector<FqSlam::object>) {});
        engine->setCnnSourceSize({640, 400});
        engines()[i] = std::move(engine);
    }
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    FqSlam::VSC_Private& engine = *engines()[data[0] % kTypes.size()];
    engine.m_cnn_source = (data[0] >> 2) % 4;
    engine.parseCNN(data + 1, static_cast<unsigned>(size - 1), 0);
    engine.m_cnn_queue.clear();
}

}  // namespace wq::fuzz
