// The HID-fed streams on an emulated device: events from the IMU reports with their host times,
// status reports, GPS records from two halves, GPS distances, magnetometer records, the switch
// commands byte for byte, and the converters' checks of record lengths.
#include "sdk/streams/hid_sensor_streams_impl.h"

#include "tests/sdk_orientation/orientation_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;
constexpr uint32_t kGpsFeatures = 1u << 15;  // the feature bit that brings both GPS streams

class HidSensorStreams : public OrientationFixture {
protected:
    DeviceImpl& device() const { return *driver->deviceImpl(); }
    uint32_t deviceTime = 1000000;
    void feedImu(std::array<uint8_t, 5> eventBytes = {}) {
        DeviceSample s;
        s.time_us = deviceTime;
        s.eventBytes = eventBytes;
        deviceTime += 5000;
        feed(imuReport(s));
    }
};

// Events ride in the IMU reports: each reaches the callback with its type, state and device time,
// and a host time once the device's clock is aligned (ten IMU samples), +∞ before. A serial of its
// own: the process-wide time server keeps each device's alignment, which an earlier test of the
// default serial in the same process has made already.
TEST_F(HidSensorStreams, EventsWithHostTimes) {
    DriverSpec spec;
    spec.serial = "SN-EVENTS";
    bringUpDevice(identityCalibration(), spec);
    std::vector<Event> got;
    const int id = events()->registerCallback([&](const Event& e) { got.push_back(e); });
    ASSERT_GE(id, 0);
    const int imuId = imu()->registerCallback([](const Imu&) {});  // the IMU samples align the clock
    feedImu({0, 0, 3, 1, 0});  // bytes 59-61: ignored, type 3, state 1
    for (int k = 0; k < 12; ++k) feedImu();
    feedImu({0, 0, 5, 2, 0});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 3);
    EXPECT_EQ(got[0].state, 1);
    EXPECT_EQ(got[0].edgeTimestampUs, 1000000);
    EXPECT_EQ(got[0].hostTimestamp, std::numeric_limits<double>::infinity());
    EXPECT_EQ(got[1].type, 5);
    EXPECT_EQ(got[1].state, 2);
    EXPECT_EQ(got[1].edgeTimestampUs, 1065000);
    ASSERT_TRUE(std::isfinite(got[1].hostTimestamp));

    EXPECT_FALSE(events()->unregisterCallback(id + 100));  // unknown: nothing disconnected
    feedImu({0, 0, 6, 0, 0});
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(events()->unregisterCallback(id));
    feedImu({0, 0, 6, 0, 0});
    EXPECT_EQ(got.size(), 3u);
    imu()->unregisterCallback(imuId);
}

// The event stream keeps the IMU reports on: started while the IMU stream runs it sends nothing, and
// the IMU stream's stop leaves the reports flowing until the event stream stops too.
TEST_F(HidSensorStreams, EventStreamKeepsTheImuReportsOn) {
    bringUpDevice();
    ASSERT_TRUE(imu()->start());
    hid.clearCalls(id);
    EXPECT_TRUE(events()->start());
    EXPECT_TRUE(events()->start());
    EXPECT_EQ(modeCommands(), 0);
    EXPECT_TRUE(imu()->stop());
    EXPECT_EQ(imuOffReports(), 0);
    EXPECT_TRUE(events()->stop());
    EXPECT_EQ(imuOffReports(), 1);

    // A failed mode command leaves the stream stopped.
    hid.fail(id, {0x19, 0x95}, HidFault::WriteFails);
    EXPECT_FALSE(events()->start());
    EXPECT_FALSE(events()->running());
}

// Status reports reach their callback although the stream has nothing to switch; GPS halves arrive
// as one 80-byte record; the switches send their 63-byte commands and answer the exchange's result.
TEST_F(HidSensorStreams, StatusGpsAndTheirSwitches) {
    DriverSpec spec;
    spec.features = kGpsFeatures;
    bringUpDevice(identityCalibration(), spec);
    const auto status = device().deviceStatus();
    const auto gps = device().gpsModule();
    const auto distance = device().gpsDistanceModule();
    const auto magnetism = device().terrestrialMagnetismModule();
    ASSERT_TRUE(status && gps && distance && magnetism);

    std::vector<std::vector<uint8_t>> statusReports, gpsRecords;
    status->registerCallback([&](const std::vector<uint8_t>& r) { statusReports.push_back(r); });
    gps->registerCallback([&](const std::vector<uint8_t>& r) { gpsRecords.push_back(r); });
    EXPECT_FALSE(status->start());
    EXPECT_FALSE(status->stop());
    feed(reports::status(1234, 0x5A));
    ASSERT_EQ(statusReports.size(), 1u);
    EXPECT_EQ(statusReports[0], reports::status(1234, 0x5A));

    std::vector<uint8_t> first(39), second(41);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(100 + i);
    feed(reports::gpsHalf(1, first));
    feed(reports::gpsHalf(2, second));
    ASSERT_EQ(gpsRecords.size(), 1u);
    std::vector<uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(gpsRecords[0], joined);

    struct Switch {
        std::function<bool()> call;
        Bytes command;
    };
    const std::vector<Switch> switches = {
        {[&] { return gps->start(); }, {0x02, 0xAB, 0xF0, 0x01, 0x00, 0x01}},
        {[&] { return gps->stop(); }, {0x02, 0xAB, 0xF0, 0x01, 0x00, 0x00}},
        {[&] { return distance->start(); }, {0x02, 0xAB, 0xF0, 0x01, 0x01, 0x01}},
        {[&] { return distance->stop(); }, {0x02, 0xAB, 0xF0, 0x01, 0x01, 0x00}},
        {[&] { return magnetism->start(); }, {0x02, 0xBD, 0xE0, 0x01, 0x01}},
        {[&] { return magnetism->stop(); }, {0x02, 0xBD, 0xE0, 0x01, 0x00}},
    };
    for (const Switch& s : switches) {
        hid.clearCalls(id);
        EXPECT_TRUE(s.call());
        ASSERT_EQ(hid.writes(id).size(), 1u);
        EXPECT_EQ(hid.writes(id)[0], report(s.command));
        // A failed write: false, and nothing more is sent.
        hid.fail(id, {s.command[1], s.command[2]}, HidFault::WriteFails, 1);
        EXPECT_FALSE(s.call());
    }
    EXPECT_TRUE(logs->contains(Level::err, "Failed to write HID"));
    EXPECT_TRUE(logs->contains(Level::info, "virtual bool wq::GPSStreamImpl::start()"));
}

// 59 59 10 27 E8 03 00 00 05 gives 10000, 1000 and 5; a magnetometer record prints one line with its
// size and arrives byte for byte.
TEST_F(HidSensorStreams, DistanceAndMagnetometerRecords) {
    DriverSpec spec;
    spec.features = kGpsFeatures;
    bringUpDevice(identityCalibration(), spec);
    std::vector<GPSDistanceData> distances;
    std::vector<TerrestrialMagnetismData> fields;
    device().gpsDistanceModule()->registerCallback([&](const GPSDistanceData& d) { distances.push_back(d); });
    device().terrestrialMagnetismModule()->registerCallback(
        [&](const TerrestrialMagnetismData& d) { fields.push_back(d); });

    feed(reports::gpsDistance({0x10, 0x27, 0xE8, 0x03, 0x00, 0x00, 0x05}));
    ASSERT_EQ(distances.size(), 1u);
    EXPECT_EQ(distances[0].value0, 10000);
    EXPECT_EQ(distances[0].value1, 1000);
    EXPECT_EQ(distances[0].value2, 5);

    std::array<uint8_t, 40> record{};
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(200 - i);
    ::testing::internal::CaptureStdout();
    feed(reports::magnetometer(record));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].data, record);
    const std::string line = "get registerTerrestrialMagnetismDataCallback result, size 40\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);
}

// The converters take their records' lengths from the device: shorter ones are dropped with an
// error line, longer ones read only their own bytes.
TEST_F(HidSensorStreams, ConvertersCheckTheRecordLength) {
    bringUpDevice();
    const std::vector<uint8_t> distance = {0x59, 0x59, 0x10, 0x27, 0xE8, 0x03, 0x00, 0x00, 0x05};
    EXPECT_FALSE(detail::gpsDistanceFrom(std::vector<uint8_t>(distance.begin(), distance.end() - 1)));
    EXPECT_TRUE(logs->contains(Level::err, "GPS distance record of 8 bytes (needs 9): dropped"));
    std::vector<uint8_t> longer = distance;
    longer.push_back(0xFF);
    const auto d = detail::gpsDistanceFrom(longer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->value2, 5);
    EXPECT_EQ(d->value0, 10000);

    EXPECT_FALSE(detail::terrestrialMagnetismFrom(std::vector<uint8_t>(39, 1)));
    EXPECT_TRUE(logs->contains(Level::err, "Terrestrial magnetism record of 39 bytes (needs 40): dropped"));
    EXPECT_FALSE(detail::terrestrialMagnetismFrom({}));
    const auto m = detail::terrestrialMagnetismFrom(std::vector<uint8_t>(41, 7));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data[39], 7);
}

}  // namespace
}  // namespace wq::test
