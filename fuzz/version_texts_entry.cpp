// Version texts: the input as a version text through the HID library's and the SDK's version
// records (the HID record must read back from its own text unchanged), and as the device's replies
// (63 bytes each) to the version, uuid and feature requests, with the version text then split
// into the hardware version, software version and code name.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scripted_device.h"

#include "transport/hid/include/version.h"
#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <wq/version.h>

#include <string>

namespace wq::fuzz {

void prepare() {
    hid::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    scriptedHidEngine();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ::Version hid(text);
    if (::Version(hid.toString()) != hid) {
        finding("a HID version record does not read back from its own text");
    }
    (void)hid.key();
    const wq::Version sdk(text);
    (void)sdk.toString();
    (void)sdk.key();

    FqSlam::HID_Private& e = scriptedHidEngine();
    scriptedDevice().script(data, size);
    if (e.readVersion()) {
        e.parseHardwareVersion();
        e.parseSoftwareVersion();
        e.parseCodeName();
        (void)FqSlam::HID_Private::parseHardware(e.hardwareVersion());
    }
    e.readUuid();
    (void)e.getFeatures();
    scriptedDevice().script(nullptr, 0);
}

}  // namespace wq::fuzz
