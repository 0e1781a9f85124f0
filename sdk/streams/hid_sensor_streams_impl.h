// The streams of the device's HID reports: events, device status, GPS, GPS distance and the
// terrestrial magnetism sensor.
#pragma once

#include <wq/sensor_streams.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class EventStreamImpl : public EventStream {
public:
    explicit EventStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~EventStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Event&)> callback) override;
    bool unregisterCallback(int id) override;

    // Whether the device's event reports flow for this stream.
    bool running() const;

private:
    std::shared_ptr<DeviceDriver> m_driver;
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
    int m_gpsDistanceCallbackId = -1;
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
