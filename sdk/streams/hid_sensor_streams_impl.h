// The streams of the device's HID reports: events, device status, GPS, GPS distance and the
// terrestrial magnetism sensor.
#pragma once

#include <wq/sensor_streams.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FqSlam {
struct event;
}

namespace wq {

class DeviceDriver;
class TimeServer;

// Each registration is its own connection to the device's HID channel, whose reader thread runs
// the converter and the user function; a stream keeps no list of its own and its destruction
// disconnects nothing. A converter holds only what it uses (the time server and the serial for
// events), never the stream.
namespace detail {
// The device's records, checked for their length: empty (and a rate-limited error) when shorter.
std::optional<GPSDistanceData> gpsDistanceFrom(const std::vector<std::uint8_t>& record);
std::optional<TerrestrialMagnetismData> terrestrialMagnetismFrom(const std::vector<std::uint8_t>& record);
// host: the time server's answer in µs, or TimeServer::kNoTime.
Event eventFrom(const FqSlam::event& e, std::int64_t hostUs);
}  // namespace detail

class EventStreamImpl : public EventStream {
public:
    explicit EventStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~EventStreamImpl() override;

    // Switches the device's IMU reports (which carry the events) on unless they already flow.
    bool start() override;
    // Lets the IMU stream switch the reports off if nobody else needs them; true.
    bool stop() override;
    int registerCallback(std::function<void(const Event&)> callback) override;
    bool unregisterCallback(int id) override;

    // Whether the stream counts as started (it keeps the IMU reports flowing).
    bool running() const { return m_running.load(); }

private:
    std::shared_ptr<DeviceDriver> m_driver;
    std::shared_ptr<TimeServer> m_timeServer;
    std::string m_serialNumber;
    std::atomic<bool> m_running{false};
};

class DeviceStatusStreamImpl : public DeviceStatusStream {
public:
    explicit DeviceStatusStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~DeviceStatusStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<std::uint8_t>&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class GPSStreamImpl : public GPSStream {
public:
    explicit GPSStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~GPSStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const std::vector<std::uint8_t>&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class GPSDistanceStreamImpl : public GPSDistanceStream {
public:
    explicit GPSDistanceStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~GPSDistanceStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const GPSDistanceData&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

class TerrestrialMagnetismStreamImpl : public TerrestrialMagnetismStream {
public:
    explicit TerrestrialMagnetismStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~TerrestrialMagnetismStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const TerrestrialMagnetismData&)> callback) override;
    bool unregisterCallback(int id) override;

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
