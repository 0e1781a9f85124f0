// The streams of the device's HID reports: device events, status, GPS, GPS distance and the
// terrestrial magnetism sensor.
#pragma once

#include <wq/stream.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace wq {

// One device event, as the device's HID reports carry it.
struct Event {
    // Host clock, seconds; +∞ while the device's clock is not aligned with the host's yet.
    double hostTimestamp = std::numeric_limits<double>::infinity();
    std::int64_t edgeTimestampUs = std::numeric_limits<std::int64_t>::min();  // device clock, µs
    std::int32_t type = 0;
    std::int32_t state = 0;
};

// One record of the GPS distance sensor; the meaning of the three values is the device's.
struct GPSDistanceData {
    std::int32_t value0 = 0;  // bytes 2-3 of the record, little-endian
    std::int32_t value1 = 0;  // bytes 4-5, little-endian
    std::uint8_t value2 = 0;  // byte 8
};

// One record of the terrestrial magnetism sensor, the device's 40 bytes as sent.
struct TerrestrialMagnetismData {
    std::array<std::uint8_t, 40> data{};
};

class EventStream : public virtual Stream<const Event&> {
public:
    ~EventStream() override = default;
};

class DeviceStatusStream : public virtual Stream<const std::vector<std::uint8_t>&> {
public:
    ~DeviceStatusStream() override = default;
};

class GPSStream : public virtual Stream<const std::vector<std::uint8_t>&> {
public:
    ~GPSStream() override = default;
};

class GPSDistanceStream : public virtual Stream<const GPSDistanceData&> {
public:
    ~GPSDistanceStream() override = default;
};

class TerrestrialMagnetismStream : public virtual Stream<const TerrestrialMagnetismData&> {
public:
    ~TerrestrialMagnetismStream() override = default;
};

}  // namespace wq
