// The SDK's converters of the HID sensor records the device sends: byte 0 of the input picks the
// GPS distance (even) or the magnetometer (odd) converter, the rest is the record. A record shorter
// than its layout is dropped; a longer one yields only its own bytes.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/streams/hid_sensor_streams_impl.h"

#include <cstring>
#include <vector>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::vector<std::uint8_t> record(data + 1, data + size);
    if (data[0] % 2 == 0) {
        const auto d = detail::gpsDistanceFrom(record);
        if (d.has_value() != (record.size() >= 9)) finding("a GPS distance record's length was misjudged");
        if (d && (d->value0 != (record[2] | record[3] << 8) || d->value1 != (record[4] | record[5] << 8) ||
                  d->value2 != record[8])) {
            finding("a GPS distance record was misread");
        }
    } else {
        const auto m = detail::terrestrialMagnetismFrom(record);
        if (m.has_value() != (record.size() >= 40)) finding("a magnetometer record's length was misjudged");
        if (m && std::memcmp(m->data.data(), record.data(), 40) != 0) finding("a magnetometer record was misread");
    }
}

}  // namespace wq::fuzz
