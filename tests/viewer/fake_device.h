// A device without hardware for the viewer's own logic: a serial number, an information map and
// an optional object detector; every stream empty and every operation failing.
#pragma once

#include <wq/device.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wq::test {

// Stands in for a Device whose answers a test fixes beforehand. The accessors return constants
// except three: info, objectDetector and id, which read the members. Viewer code run against it
// therefore meets a null stream at every other accessor and has to cope with that.
class FakeDevice : public Device {
public:
    // Explicit, so a plain string never turns into a device by accident. Leaving out the map gives
    // a device that answers info with an empty map, which differs from one that throws.
    explicit FakeDevice(std::string id, std::map<std::string, std::string> info = {})
        : m_id(std::move(id)), m_info(std::move(info)) {}

    // Null until a test assigns it, so by default the detector is missing like the other streams.
    std::shared_ptr<ObjectDetector> detector;
    bool throwOnInfo = false;

    std::map<std::string, std::string> info() override {
        // The flag is read on each call, so a test can let one query succeed and make the next one
        // throw on the same device.
        if (throwOnInfo) {
            throw std::runtime_error("no information");
        }
        // Returned by value: a caller that edits its map leaves the device's own entries as they
        // were.
        return m_info;
    }
    std::shared_ptr<Slam> slam() override { return nullptr; }
    std::shared_ptr<ImuSensor> imuSensor() override { return nullptr; }
    std::shared_ptr<EventStream> eventStream() override { return nullptr; }
    std::shared_ptr<OrientationStream> orientationStream() override { return nullptr; }
    std::shared_ptr<FisheyeCameras> fisheyeCameras() override { return nullptr; }
    std::shared_ptr<ColorCamera> colorCamera() override { return nullptr; }
    std::shared_ptr<TofCamera> tofCamera() override { return nullptr; }
    std::shared_ptr<SgbmCamera> sgbmCamera() override { return nullptr; }
    std::shared_ptr<ThermalCamera> thermalCamera() override { return nullptr; }
    std::shared_ptr<EyetrackingCamera> eyetracking() override { return nullptr; }
    std::shared_ptr<GazeStream> gaze() override { return nullptr; }
    std::shared_ptr<IrisStream> iris() override { return nullptr; }
    std::shared_ptr<GestureStream> gesture() override { return nullptr; }
    std::shared_ptr<GPSStream> gpsModule() override { return nullptr; }
    std::shared_ptr<GPSDistanceStream> gpsDistanceModule() override { return nullptr; }
    std::shared_ptr<TerrestrialMagnetismStream> terrestrialMagnetismModule() override { return nullptr; }
    std::shared_ptr<ExternalStream> externalSensor() override { return nullptr; }
    std::shared_ptr<MicStream> mic() override { return nullptr; }
    std::shared_ptr<Speaker> speaker() override { return nullptr; }
    std::shared_ptr<Display> display() override { return nullptr; }
    // Hands out the shared pointer the test holds too, so both sides work on one detector.
    std::shared_ptr<ObjectDetector> objectDetector() override { return detector; }
    std::shared_ptr<ObjectDetectorRKNN3588> objectDetectorRKNN3588() override { return nullptr; }
    std::shared_ptr<DeviceStatusStream> deviceStatus() override { return nullptr; }
    bool sleep(int) override { return false; }
    bool wakeup() override { return false; }
    bool control(const DeviceSetting&) override { return false; }
    // The reply vector is left untouched, so the false result is the only sign of failure here and
    // in the two calls below.
    bool hidWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool uvcWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool vscWriteAndRead(const std::vector<unsigned char>&, std::vector<unsigned char>&) override { return false; }
    bool enableSync(bool) override { return false; }
    std::string id() const override { return m_id; }

private:
    std::string m_id;
    std::map<std::string, std::string> m_info;
};

}  // namespace wq::test
