// The streams of the device's HID reports: device events, status, GPS, GPS distance and the
// terrestrial magnetism sensor.
#pragma once

#include <wq/stream.h>

#include <cstdint>
#include <vector>

namespace wq {

struct Event;
struct GPSDistanceData;
struct TerrestrialMagnetismData;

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
