// The IMU stream on emulated devices: subscription and report switching byte for byte, the
// calibration in the device's flash, the device object's calibration paths, registrations racing
// with the sample flow, and the way from injected reports to the public callbacks.
#include "sdk/sensors/imu_sensor_impl.h"

#include "tests/sdk/device_fixture.h"
#include "tests/sdk/imu_calibration_fixtures.h"
#include "tests/support/hid_reports.h"
#include "tests/support/registry_fixture.h"

#include <wq/sdk.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using Level = spdlog::level::level_enum;
using DeviceId = EmulatedUsbBus::DeviceId;

// A model that hands out a fixed 112-byte buffer whatever it holds (the offset model itself
// refuses a degenerate one).
class FixedBufferModel : public fq::ImuCalibration {
public:
    explicit FixedBufferModel(fq::ImuCalibrationBuffer bytes) : m_bytes(std::move(bytes)) {}
    fq::Imu apply_calibration(fq::Imu imu) const override { return imu; }
    fq::ImuCalibrationBuffer buffer() const override { return m_bytes; }
    bool init_from_buffer(const fq::ImuCalibrationBuffer&) override { return false; }
    std::ostream& disp(std::ostream& os) const override { return os; }

private:
    fq::ImuCalibrationBuffer m_bytes;
};

reports::Report imuReport(uint32_t deviceTime, float seed) {
    reports::ImuDefault fields;
    fields.t0 = deviceTime;
    fields.accel = {0.01f * seed, -0.02f, 1.0f + 0.001f * seed};
    fields.gyro = {0.001f * seed, 0.002f, -0.003f};
    fields.magneto = {1, 2, 3};
    fields.temperature = 300.0f;
    return reports::imuDefault(fields);
}

// Samples a callback received.
struct Received {
    std::mutex mutex;
    std::vector<Imu> samples;
    void add(const Imu& s) {
        std::lock_guard lock(mutex);
        samples.push_back(s);
    }
    std::vector<Imu> get() {
        std::lock_guard lock(mutex);
        return samples;
    }
};

class ImuStream : public DeviceFixture {
protected:
    std::shared_ptr<ImuSensorImpl> imuOf(const std::shared_ptr<DeviceDriver>& driver) {
        return std::static_pointer_cast<ImuSensorImpl>(driver->deviceImpl()->imuSensor());
    }
    void feed(DeviceId id, const std::vector<reports::Report>& reports) {
        hid.inject(id, reports);
        ASSERT_TRUE(hid.waitReportsConsumed(id));
    }
};

TEST_F(ImuStream, RegistrationSubscribesOnceAndDeliversInOrder) {
    DeviceId id = 0;
    const auto imu = imuOf(bringUp({}, &id));
    Received a, b;
    const int first = imu->registerCallback([&](const Imu& s) { a.add(s); });
    feed(id, {imuReport(1000, 1), imuReport(2000, 2)});
    const int second = imu->registerCallback([&](const Imu& s) { b.add(s); });
    feed(id, {imuReport(3000, 3), imuReport(4000, 4)});
    EXPECT_FALSE(imu->unregisterCallback(first));  // others remain
    EXPECT_FALSE(imu->unregisterCallback(first));  // unknown now
    feed(id, {imuReport(5000, 5)});

    const auto times = [](const std::vector<Imu>& v) {
        std::vector<std::int64_t> t;
        for (const Imu& s : v) t.push_back(s.edgeTimestampUs);
        return t;
    };
    EXPECT_EQ(times(a.get()), (std::vector<std::int64_t>{1000, 2000, 3000, 4000}));
    EXPECT_EQ(times(b.get()), (std::vector<std::int64_t>{3000, 4000, 5000}));
    // No calibration anywhere: the device's g become m/s² (the axes mapped to the host frame).
    const auto accel = b.get().back().accel;
    EXPECT_NEAR(std::hypot(accel[0], accel[1], accel[2]), std::hypot(0.05, 0.02, 1.005) * 9.80665, 1e-5);
    EXPECT_TRUE(imu->unregisterCallback(second));  // the HID unsubscription's result
    EXPECT_TRUE(logs->contains(Level::info, "int __cdecl wq::ImuSensorImpl::registerCallback(class "
                                            "std::function<void __cdecl(struct wq::Imu const &)>)"));
    EXPECT_TRUE(logs->contains(Level::info, "bool __cdecl wq::ImuSensorImpl::unregisterCallback(int)"));
}

// Byte for byte: the mode command, the IMU-off report with exactly one reply read, the failures.
TEST_F(ImuStream, StartAndStopSwitchTheReports) {
    DeviceId id = 0;
    const auto imu = imuOf(bringUp({}, &id));
    EXPECT_FALSE(imu->running());
    ASSERT_TRUE(imu->start());
    const auto modes = writesStartingWith(id, {0x02, 0x19, 0x95});
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front()[3], 0x00);  // 6-DoF output off: the device sends its IMU reports
    EXPECT_TRUE(imu->running());
    EXPECT_TRUE(logs->contains(Level::info, "bool __cdecl wq::ImuSensorImpl::start(void)"));

    hid.clearCalls(id);
    EXPECT_TRUE(imu->stop());
    const auto calls = hid.calls(id);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, HidCall::Write);
    EXPECT_EQ(calls[0].bytes, report({0x02, 0xBD, 0xDF, 0x00}));
    EXPECT_EQ(calls[1].kind, HidCall::GetInputReport);
    EXPECT_EQ(calls[1].requested, 63u);
    EXPECT_FALSE(imu->running());
    EXPECT_TRUE(logs->contains(Level::info, "bool __cdecl wq::ImuSensorImpl::stop(void)"));

    // A failed IMU-off write: false, and the reply is read all the same.
    hid.fail(id, {0xBD, 0xDF}, HidFault::WriteFails, 1);
    hid.clearCalls(id);
    EXPECT_FALSE(imu->stop());
    EXPECT_EQ(hid.calls(id).back().kind, HidCall::GetInputReport);

    // A failed mode command leaves the stream stopped.
    hid.fail(id, {0x19, 0x95}, HidFault::WriteFails);
    EXPECT_FALSE(imu->start());
    EXPECT_FALSE(imu->running());
}

TEST_F(ImuStream, VirtualDeviceSendsNothingAndTakesPushedSamples) {
    const auto driver = virtualDriver();
    const auto imu = imuOf(driver);
    Received got;
    const int id = imu->registerCallback([&](const Imu& s) { got.add(s); });
    EXPECT_TRUE(imu->start());
    EXPECT_TRUE(imu->running());
    EXPECT_TRUE(imu->chainStop());
    EXPECT_TRUE(imu->stop());
    Imu sample;
    sample.accel = {0, 0, 9.8};
    sample.edgeTimestampUs = 42;
    sample.hostTimestamp = 1.5;
    std::static_pointer_cast<DeviceEx>(driver->deviceImpl())->pushImu(sample, true, false);
    ASSERT_EQ(got.get().size(), 1u);
    EXPECT_EQ(got.get()[0].accel, sample.accel);  // no calibration file: nothing applied
    EXPECT_EQ(got.get()[0].hostTimestamp, 1.5);
    EXPECT_FALSE(imu->unregisterCallback(id));
}

// The flash block, read at each calibration() and written with a read-back check.
TEST_F(ImuStream, CalibrationInFlash) {
    DeviceId id = 0;
    const auto imu = imuOf(bringUp({}, &id));
    EXPECT_TRUE(logs->contains(Level::err, "Converting buffer to ImuSensorCalibration0 failed"));  // zero flash
    EXPECT_TRUE(logs->contains(Level::warn, "Cannot load IMU calibration"));
    EXPECT_FALSE(imu->calibration());

    const ImuSensorCalibration extended = extendedCalibration();
    const ImuSensorCalibration offset = OffsetValues{}.calibration();
    // Reading: int 1 at byte 0 is the extended form; the float 1.0 the offset form, whose unused
    // bytes (0xEE) play no part.
    for (const ImuSensorCalibration* c : {&extended, &offset}) {
        storeInFlash(hid, id, c->buffer());
        const auto read = imu->calibration();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->buffer(), c->buffer());
    }
    hid.fail(id, {0xFD, 0x66, 0x02, 0x0D}, HidFault::NoReply, 1);
    EXPECT_EQ(imu->calibration()->buffer(), offset.buffer());  // the one held stays
    EXPECT_TRUE(logs->contains(Level::err, "Firmware cannot load ImuSensorCalibration"));

    // Writing the extended form: one block, bytes 132..173 zero.
    hid.setFlash(id, 15, std::vector<uint8_t>(58, 0xAB));
    EXPECT_TRUE(imu->writeCalibration(extended));
    std::vector<uint8_t> block;
    for (uint8_t p : {13, 14, 15}) {
        const auto bytes = hid.flash(id, p);
        block.insert(block.end(), bytes.begin(), bytes.begin() + 58);
    }
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 132), bytesOf(extended.buffer(), 0, 132));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 132, block.end()), std::vector<uint8_t>(42, 0));

    // Writing the offset form: the gyroscope half into parameter 13, the accelerometer half into 14.
    EXPECT_TRUE(imu->writeCalibration(offset));
    const auto p13 = hid.flash(id, 13);
    const auto p14 = hid.flash(id, 14);
    EXPECT_EQ(std::vector<uint8_t>(p13.begin(), p13.begin() + 56), bytesOf(offset.buffer(), 56, 56));
    EXPECT_EQ(std::vector<uint8_t>(p14.begin(), p14.begin() + 56), bytesOf(offset.buffer(), 0, 56));
    EXPECT_EQ(imu->calibration()->buffer(), offset.buffer());

    // A corrupted read-back, and a matrix that the read-back model refuses, never verify.
    hid.fail(id, {0xFD, 0x66, 0x02}, HidFault::CorruptData);
    EXPECT_FALSE(imu->writeCalibration(offset));
    EXPECT_FALSE(imu->writeCalibration(extended));
    hid.fail(id, {0xFD, 0x66, 0x02}, HidFault::CorruptData, 0);
    OffsetValues degenerate;
    degenerate.gyroMatrix = {};
    ImuSensorCalibration unverifiable;
    unverifiable.setCalibration(std::make_shared<FixedBufferModel>(degenerate.buffer()));
    EXPECT_FALSE(imu->writeCalibration(unverifiable));
    EXPECT_EQ(hid.flash(id, 13)[0], 0);  // what it wrote stays in flash

    // Refusals without any transfer.
    hid.clearCalls(id);
    EXPECT_FALSE(imu->writeCalibration(ImuSensorCalibration{}));
    EXPECT_TRUE(logs->contains(Level::err, "ImuSensorCalibration not defined"));
    EXPECT_FALSE(imu->setCalibration(ImuSensorCalibration{}));
    ImuSensorCalibration longOne;
    longOne.setCalibration(std::make_shared<FixedBufferModel>(fq::ImuCalibrationBuffer(280, 1)));
    EXPECT_FALSE(imu->writeCalibration(longOne));
    EXPECT_TRUE(logs->contains(Level::warn, "writeCalibration check buffer size: 280"));
    EXPECT_TRUE(hid.calls(id).empty());
    // The degenerate block left in flash is refused on reading: the one held stays.
    EXPECT_EQ(imu->calibration()->buffer(), offset.buffer());
}

TEST_F(ImuStream, WithoutHidNothingIsRead) {
    FqSlam::USB_Device record;
    record.serialNumber = "SN-NOHID";
    const auto driver = std::make_shared<DeviceDriver>(record, nullptr);
    const auto imu = std::make_shared<ImuSensorImpl>(driver);
    EXPECT_TRUE(logs->contains(Level::err, "No HID to load ImuSensorCalibration"));
    EXPECT_FALSE(imu->calibration());
    EXPECT_FALSE(imu->start());
    EXPECT_FALSE(imu->stop());
    EXPECT_FALSE(imu->writeCalibration(OffsetValues{}.calibration()));
    Received got;
    const int id = imu->registerCallback([&](const Imu& s) { got.add(s); });
    EXPECT_FALSE(imu->unregisterCallback(id));
}

// get, set and write through the device object: the flash of a real device, the calibration file
// of a virtual one.
TEST_F(ImuStream, DeviceObjectCalibrationPaths) {
    DeviceId id = 0;
    const auto real = bringUp({}, &id)->deviceImpl();
    const ImuSensorCalibration offset = OffsetValues{}.calibration();
    ImuSensorCalibration out;
    EXPECT_FALSE(real->getImuCalibration(out));  // nothing in flash
    EXPECT_FALSE(real->setImuCalibration(offset));
    ASSERT_TRUE(real->writeImuCalibration(offset));
    ASSERT_TRUE(real->getImuCalibration(out));
    EXPECT_EQ(out.buffer(), offset.buffer());
    EXPECT_TRUE(real->setImuCalibration(extendedCalibration()));

    const fs::path folder = fs::temp_directory_path() / ("imu_stream_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    detail::setDefaultCalibrationFolder(folder.string() + "/");
    const auto writer = virtualDriver()->deviceImpl();
    const ImuSensorCalibration extended = extendedCalibration();
    ASSERT_TRUE(writer->writeImuCalibration(extended));
    EXPECT_TRUE(fs::exists(folder / "imu_calib.json"));
    ASSERT_TRUE(writer->getImuCalibrationFromFile(out));
    EXPECT_EQ(out.buffer(), extended.buffer());

    // A virtual device built now loads the file and applies it to pushed samples.
    const auto reader = virtualDriver()->deviceImpl();
    Received got;
    reader->imuSensor()->registerCallback([&](const Imu& s) { got.add(s); });
    Imu sample;
    sample.accel = {0.5, -0.5, 9.81};
    sample.gyro = {0.01, 0.02, 0.03};
    reader->pushImu(sample, true, false);
    fq::Imu in;
    for (int i = 0; i < 3; ++i) {
        in.accel[i] = sample.accel[i] / kG;
        in.gyro[i] = sample.gyro[i];
    }
    const fq::Imu expected = extended.model->apply_calibration(in);
    ASSERT_EQ(got.get().size(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got.get()[0].accel[i], expected.accel[i] * kG, 1e-9);
        EXPECT_NEAR(got.get()[0].gyro[i], expected.gyro[i], 1e-9);
    }
    detail::setDefaultCalibrationFolder("/sdcard/");
    fs::remove_all(folder);
}

// Two threads register and remove first and last callbacks while samples flow: every sample
// reaches every callback at most once (a double subscription would deliver it twice), and
// afterwards one callback gets each sample exactly once.
TEST_F(ImuStream, RegistrationRace) {
    DeviceId id = 0;
    const auto driver = bringUp({}, &id);
    const auto imu = imuOf(driver);
    // Keeps the reader running whatever the stream does.
    const int keeper = driver->hid()->registerImuCallback([](const std::shared_ptr<FqSlam::imu>&) {});
    std::atomic<bool> done{false};
    std::atomic<uint32_t> nextTime{1000};
    std::thread feeder([&] {
        while (!done) {
            if (hid.queuedReports(id) < 50) hid.inject(id, imuReport(nextTime.fetch_add(1000), 1));
            std::this_thread::yield();
        }
    });
    std::atomic<int> duplicates{0};
    const auto churn = [&] {
        for (int i = 0; i < 200; ++i) {
            // Owned by the callback: it may still run on the reader right after its removal.
            auto last = std::make_shared<std::int64_t>(-1);
            const int cb = imu->registerCallback([last, &duplicates](const Imu& s) {
                if (s.edgeTimestampUs <= *last) ++duplicates;
                *last = s.edgeTimestampUs;
            });
            std::this_thread::yield();
            imu->unregisterCallback(cb);
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    done = true;
    feeder.join();
    ASSERT_TRUE(hid.waitReportsConsumed(id));
    EXPECT_EQ(duplicates.load(), 0);

    Received got;
    const int cb = imu->registerCallback([&](const Imu& s) { got.add(s); });
    std::vector<reports::Report> batch;
    const uint32_t from = nextTime.load();
    for (uint32_t k = 0; k < 100; ++k) batch.push_back(imuReport(from + 1000 * k, 2));
    feed(id, batch);
    const auto samples = got.get();
    ASSERT_EQ(samples.size(), 100u);
    for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(samples[k].edgeTimestampUs, from + 1000 * k);
    EXPECT_TRUE(imu->unregisterCallback(cb));
    driver->hid()->unregisterImuCallback(keeper);
}

// Through the public API only; the HID channel gives the expected values.
class ImuEndToEnd : public RegistryFixture {};

TEST_F(ImuEndToEnd, SamplesFromAnEmulatedDevice) {
    startDiscovery();
    const DeviceId id = plug("SN-IMU-E2E", 0);
    const OffsetValues values;
    storeInFlash(hid, id, values.buffer());
    pass();
    const auto devices = getDevices(5.0);
    ASSERT_EQ(devices.count("SN-IMU-E2E"), 1u);
    const std::shared_ptr<ImuSensor> imu = devices.at("SN-IMU-E2E")->imuSensor();
    ASSERT_TRUE(imu);

    Received got;
    const int cb = imu->registerCallback([&](const Imu& s) { got.add(s); });
    ASSERT_GE(cb, 0);
    std::mutex packetsMutex;
    std::vector<FqSlam::imu> packets;
    const auto channel = std::dynamic_pointer_cast<DeviceImpl>(devices.at("SN-IMU-E2E"))->deviceDriver()->hid();
    const int capture = channel->registerImuCallback([&](const std::shared_ptr<FqSlam::imu>& p) {
        std::lock_guard lock(packetsMutex);
        packets.push_back(*p);
    });
    ASSERT_TRUE(imu->start());

    // 3000 reports 1 ms apart on a counter that wraps (modulo 2³² − 1) halfway through.
    constexpr std::int64_t kPeriod = 4294967295;
    const std::int64_t start = kPeriod - 1500 * 1000 + 7;
    std::vector<std::int64_t> deviceTimes;
    for (int k = 0; k < 3000; ++k) {
        const std::int64_t t = (start + 1000 * std::int64_t(k)) % kPeriod;
        deviceTimes.push_back(t);
        hid.inject(id, imuReport(static_cast<uint32_t>(t), float(k % 50)));
        ASSERT_TRUE(hid.waitReportsConsumed(id));
        clock.advance(1000);
    }
    const auto samples = got.get();
    ASSERT_EQ(samples.size(), 3000u);
    std::lock_guard lock(packetsMutex);
    ASSERT_EQ(packets.size(), 3000u);
    for (int k = 0; k < 3000; ++k) {
        const Imu& s = samples[k];
        const FqSlam::imu& p = packets[k];
        ASSERT_EQ(s.edgeTimestampUs, deviceTimes[k]) << k;
        EXPECT_NEAR(s.hostTimestamp, p.hostTimestamp * 1e-6, 0.002) << k;
        if (k > 0) {
            EXPECT_GT(s.hostTimestamp, samples[k - 1].hostTimestamp) << k;
        }
        const Eigen::Vector3d accel = values.accel({p.accel[0], p.accel[1], p.accel[2]}) * kG;
        const Eigen::Vector3d gyro = values.gyro({p.gyro[0], p.gyro[1], p.gyro[2]});
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s.accel[i], accel[i], 1e-12) << k;
            EXPECT_NEAR(s.gyro[i], gyro[i], 1e-12) << k;
        }
    }
    packets.clear();
    EXPECT_TRUE(channel->unregisterImuCallback(capture));
    EXPECT_TRUE(imu->unregisterCallback(cb));
}

TEST_F(ImuEndToEnd, ARealTimeRunAtOneKilohertzLosesNothing) {
    startDiscovery();
    const DeviceId id = plug("SN-IMU-RT", 0);
    pass();
    const std::shared_ptr<ImuSensor> imu = getDevices(5.0).at("SN-IMU-RT")->imuSensor();
    Received got;
    const int cb = imu->registerCallback([&](const Imu& s) { got.add(s); });
    ASSERT_TRUE(imu->start());
    auto next = std::chrono::steady_clock::now();
    for (uint32_t k = 0; k < 2000; ++k) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(1);
        hid.inject(id, imuReport(1000 + 1000 * k, 1));
        clock.advance(1000);
    }
    ASSERT_TRUE(hid.waitReportsConsumed(id));
    const auto samples = got.get();
    ASSERT_EQ(samples.size(), 2000u);
    for (uint32_t k = 0; k < 2000; ++k) ASSERT_EQ(samples[k].edgeTimestampUs, 1000 + 1000 * k);
    EXPECT_TRUE(imu->stop());
    EXPECT_TRUE(imu->unregisterCallback(cb));
}

}  // namespace
}  // namespace wq::test
