// The static device configuration: the input as its key/value text, parsed and, when the record
// fits the device block, encoded, decoded and parsed from its own text again; and its first 48
// bytes as a device block, decoded and encoded. A decoded record must come back unchanged.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/static_config_codec.h"

#include <cstring>
#include <sstream>
#include <string>

namespace wq::fuzz {

namespace {

using FqSlam::detail::StaticConfigBlock;

// The block of a record, or false when it does not fit.
bool encode(const FqSlam::StaticDeviceConfig& config, StaticConfigBlock& block) {
    std::string badKey;
    return FqSlam::detail::encodeStaticDeviceConfig(config, block, badKey);
}

std::string textOf(const StaticConfigBlock& block) {
    return FqSlam::detail::staticDeviceConfigText(FqSlam::detail::decodeStaticDeviceConfig(block));
}

void textFirst(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    FqSlam::StaticDeviceConfig config{};
    StaticConfigBlock block{};
    if (!FqSlam::detail::parseStaticDeviceConfigText(in, config) || !encode(config, block)) {
        return;
    }
    const std::string text = textOf(block);
    std::istringstream again(text);
    FqSlam::StaticDeviceConfig reread{};
    StaticConfigBlock reblock{};
    if (!FqSlam::detail::parseStaticDeviceConfigText(again, reread)) {
        finding("the text of a decoded block is refused by the parser");
    }
    // Decoding rounds (floats to their decimals), so the decoded record is the fixed point.
    if (!encode(reread, reblock) || textOf(reblock) != text) {
        finding("a decoded record read back from its text decodes to another record");
    }
}

void blockFirst(const std::uint8_t* data, std::size_t size) {
    StaticConfigBlock block{};
    if (size < block.size()) {
        return;
    }
    std::memcpy(block.data(), data, block.size());
    StaticConfigBlock encoded{};
    if (!encode(FqSlam::detail::decodeStaticDeviceConfig(block), encoded)) {
        finding("a decoded device block does not encode");
    }
    if (textOf(encoded) != textOf(block)) {
        finding("a device block decodes to another record once encoded");
    }
}

}  // namespace

void prepare() {
    hid::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    textFirst(data, size);
    blockFirst(data, size);
}

}  // namespace wq::fuzz
