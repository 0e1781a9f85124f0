// The VSC map exchange: the input as the device's map message (16-byte header announcing the map's
// length, then the map) through its reader, and as a map file through loadMap; a loaded map is
// saved and loaded again and must come back byte for byte.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <cstring>
#include <string>

namespace wq::fuzz {

namespace {

bool holds(const FqSlam::binary_map& map, const std::uint8_t* data, std::size_t size) {
    return map.size >= 0 && static_cast<std::size_t>(map.size) == size &&
           (size == 0 || (map.data && std::memcmp(map.data.get(), data, size) == 0));
}

void message(const std::uint8_t* data, std::size_t size) {
    const int total = static_cast<int>(std::min<std::size_t>(size, 0x800010));
    const FqSlam::binary_map map = FqSlam::mapOfMessage(data, total);
    if (map.size == 0) {
        return;
    }
    const std::uint32_t announced = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                                    static_cast<std::uint32_t>(data[6]) << 16 |
                                    static_cast<std::uint32_t>(data[7]) << 24;
    if (announced + std::size_t{16} > static_cast<std::size_t>(total) || !holds(map, data + 16, announced)) {
        finding("a map message gives other bytes than the ones it announces");
    }
}

void file(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeScratchFile("map.bin", data, size);
    const FqSlam::binary_map map = FqSlam::VSC::loadMap(path);
    if (!holds(map, data, size)) {
        finding("a map file does not load as its bytes");
    }
    const std::string saved = scratchFolder() + "saved.bin";
    if (!FqSlam::VSC::saveMap(saved, map)) {
        finding("a loaded map cannot be saved");
    }
    if (!holds(FqSlam::VSC::loadMap(saved), data, size)) {
        finding("a saved map does not load back to the same bytes");
    }
}

}  // namespace

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    message(data, size);
    file(data, size);
}

}  // namespace wq::fuzz
