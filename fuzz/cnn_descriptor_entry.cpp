// Neural-network descriptor files: one input as the file through both readers (JSON, then the
// keyword text), as a descriptor is set.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

namespace wq::fuzz {

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = writeScratchFile("descriptor.json", data, size);
    (void)FqSlam::VSC_Private::parseCNNDescriptor(path);
}

}  // namespace wq::fuzz
