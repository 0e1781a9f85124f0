// A channel whose reader thread runs on the emulated device: every callback kind recorded, reports
// injected through the device's interrupt queue and waited for until handled.
#pragma once

#include "tests/hid/hid_fixture.h"
#include "tests/support/hid_reports.h"

#include <mutex>
#include <string>

namespace wq::test {

namespace rep = wq::test::reports;

// Exposes what the channel keeps for its subclasses.
class TestChannel : public FqSlam::HID {
public:
    using FqSlam::HID::HID;
    using FqSlam::HID::getStereoTimestamp;
    using FqSlam::HID::restore;
};

// What each registry received, in order.
struct Received {
    std::vector<FqSlam::hid_raw> unhandled;
    std::vector<FqSlam::hid_raw> imu128;
    std::vector<FqSlam::imu> imus;
    std::vector<FqSlam::pose> poses;
    std::vector<FqSlam::event> events;
    std::vector<Bytes> status;
    std::vector<Bytes> gps;
    std::vector<Bytes> gpsDistance;
    std::vector<Bytes> magnetism;

    // The registries that received anything, by name.
    std::vector<std::string> kinds() const {
        std::vector<std::string> names;
        const std::pair<const char*, std::size_t> all[] = {
            {"unhandled", unhandled.size()}, {"imu128", imu128.size()},  {"imu", imus.size()},
            {"pose", poses.size()},          {"event", events.size()},   {"status", status.size()},
            {"gps", gps.size()},             {"gpsDistance", gpsDistance.size()},
            {"magnetism", magnetism.size()}};
        for (const auto& [name, count] : all) {
            if (count > 0) {
                names.emplace_back(name);
            }
        }
        return names;
    }
};

class ReaderFixture : public HidFixture {
protected:
    DeviceId device = 0;
    std::unique_ptr<TestChannel> hidChannel;

    // A channel on a device answering `versionText` (firmware | code name | x | hardware).
    void openChannel(const std::string& versionText = "V2.3P5|GRAYFINCH|x|V1.3") {
        EmulatedHidSpec spec;
        spec.versionText = versionText;
        device = plug({1}, spec);
        hidChannel = std::make_unique<TestChannel>(context, open(device), 1, 63);
    }
    void TearDown() override {
        hidChannel.reset();
        HidFixture::TearDown();
    }

    // Registers a recording callback of every kind.
    void recordAll() {
        auto& c = *hidChannel;
        c.registerUnhandledCallback([this](const auto& r) { keep(&Received::unhandled, *r); });
        c.registerImu128Callback([this](const auto& r) { keep(&Received::imu128, *r); });
        c.registerImuCallback([this](const auto& r) { keep(&Received::imus, *r); });
        c.registerPoseCallback([this](const auto& r) { keep(&Received::poses, *r); });
        c.registerEventCallback([this](const auto& r) { keep(&Received::events, *r); });
        c.registerDeviceStatusCallback([this](const Bytes& b) { keep(&Received::status, b); });
        c.registerGPSDataCallback([this](const Bytes& b) { keep(&Received::gps, b); });
        c.registerGPSDistanceDataCallback([this](const Bytes& b) { keep(&Received::gpsDistance, b); });
        c.registerTerrestrialMagnetismDataCallback([this](const Bytes& b) { keep(&Received::magnetism, b); });
    }

    // Injects the reports and waits until the reader has handled them all.
    void feed(const std::vector<Bytes>& reports) {
        hid.inject(device, reports);
        ASSERT_TRUE(hid.waitReportsConsumed(device)) << "the reader did not take the injected reports";
    }

    Received received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    void clearReceived() {
        std::lock_guard lock(m_mutex);
        m_received = {};
    }

    template <typename T>
    void keep(std::vector<T> Received::*member, const T& value) {
        std::lock_guard lock(m_mutex);
        (m_received.*member).push_back(value);
    }

private:
    mutable std::mutex m_mutex;
    Received m_received;
};

}  // namespace wq::test
