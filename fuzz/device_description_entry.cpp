// The device description JSON: one input as the description text through the list reader, and
// the entries it reads through the selection a bring-up makes.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/core/device_description_json.h"

#include <deque>
#include <string>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    std::deque<DeviceDescription> descriptions;
    readDeviceDescriptions(std::string(reinterpret_cast<const char*>(data), size), descriptions);
    (void)getDeviceDescription(descriptions, "V2.3P5|GRAYFINCH|x|V1.3", "SN0123456789");
}

}  // namespace wq::fuzz
