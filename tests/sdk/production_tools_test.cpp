// The production-tool functions on an emulated device: the flash area's packets byte for byte and
// its round trip, faulty replies, the device search, the serial number and the file transfers.
#include <wq/production_tools.h>

#include "tests/sdk/device_fixture.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kArea = EmulatedHid::kFlashArea;
constexpr std::size_t kAreaBytes = EmulatedHid::kFlashAreaBytes;

// Shared setup for the tool tests. id stays 0 until plugTool, or a test itself, stores what plug
// returned, and areaWrites looks up the recorded reports by it, so a device has to be plugged
// before either is of use.
class ProductionTools : public RegistryFixture {
protected:
    EmulatedUsbBus::DeviceId id = 0;

    // The tool functions keep the device they found in the global ::device. It has to be let go
    // before the base fixture tears down, or it would outlive the emulated bus and leak into the
    // next test.
    void TearDown() override {
        ::device.reset();
        RegistryFixture::TearDown();
    }

    void plugTool(uint32_t features = feature::edge) {
        startDiscovery();
        id = plug("SN-TOOL-0001", features);
        pass();
    }

    // Picks the flash-write requests for the area out of all recorded reports. The size is tested
    // before byte 4 is looked at, and byte 3 separates writes (01) from reads (02). Byte 0 is not
    // compared.
    std::vector<Bytes> areaWrites() const {
        std::vector<Bytes> found;
        for (const Bytes& report : hid.writes(id)) {
            if (report.size() > 4 && report[1] == 0xFD && report[2] == 0x66 && report[3] == 0x01 && report[4] == kArea) {
                found.push_back(report);
            }
        }
        return found;
    }
};

TEST_F(ProductionTools, WriteOfZerosEndsWithTheCheckByteOfAllRequests) {
    plugTool();
    const Bytes zeros(kAreaBytes, 0);
    EXPECT_EQ(fn_write_flash(zeros.data(), static_cast<int>(zeros.size())), 0);
    // Each request carries 50 data bytes, so 163 full packets hold 8150 bytes and packet 163,
    // counted from 0, takes the remaining 42.
    const auto writes = areaWrites();
    ASSERT_EQ(writes.size(), 164u);
    Bytes last{0x02, 0xFD, 0x66, 0x01, 0x20, 0xA3};
    last.resize(6 + 42, 0);
    // The check byte is the XOR of all request bytes, started at 0x2F. The five fixed header bytes
    // occur 164 times, an even number, and the indices 0 to 163 XOR to 0 because 163 is one less
    // than a multiple of 4. With zero data only the start value remains.
    last.push_back(0x2F);  // the 164 headers cancel out
    // The check byte directly follows the 42 data bytes, and zeros pad the report to 63 bytes.
    last.resize(63, 0);
    EXPECT_EQ(writes.back(), last);
    EXPECT_EQ(hid.flashAreaCheckByte(id), 0x2F);
    EXPECT_EQ(clock.sleepCount(3s), 1);
}

TEST_F(ProductionTools, RandomAreaRoundTripsWithOnePause) {
    plugTool();
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 random(32);
    Bytes data(kAreaBytes);
    for (auto& byte : data) {
        byte = static_cast<uint8_t>(random());
    }
    // The check byte written out: every byte of every request, headers included.
    uint8_t check = 0x2F;
    for (int i = 0; i < 164; ++i) {
        for (uint8_t b : {uint8_t{0x02}, uint8_t{0xFD}, uint8_t{0x66}, uint8_t{0x01}, uint8_t{0x20}, static_cast<uint8_t>(i)}) {
            check ^= b;
        }
        // The bound is clipped for the last packet: i = 163 starts at 8150 and stops at the end of
        // the area instead of at 8200.
        for (std::size_t k = 50 * i; k < std::min<std::size_t>(50 * i + 50, kAreaBytes); ++k) {
            check ^= data[k];
        }
    }
    EXPECT_EQ(fn_write_flash(data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(hid.flash(id, kArea), data);
    EXPECT_EQ(hid.flashAreaCheckByte(id), check);
    EXPECT_EQ(clock.sleepCount(3s), 1);

    // The filler differs from zero, so a stretch the read failed to fill would show up in the
    // comparison.
    Bytes back(kAreaBytes, 0xEE);
    EXPECT_EQ(fn_read_flash(back.data()), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(clock.sleepCount(3s), 1) << "a read does not pause";
}

struct FlashFault {
    const char* name;
    bool write;
    // The last byte is the packet index, so the fault strikes one chosen packet and the ones
    // before it go through normally.
    Bytes command;  // after 02
    HidFault fault;
    std::string error;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const FlashFault& row, std::ostream* out) { *out << row.name; }
};

class FlashFaults : public ProductionTools, public ::testing::WithParamInterface<FlashFault> {};

TEST_P(FlashFaults, AFaultyReplyFailsTheTransfer) {
    const FlashFault& row = GetParam();
    plugTool();
    // The stored bytes differ from the zeroed buffer, so even a partial copy before the failure
    // would be noticed.
    Bytes stored(kAreaBytes, 0x5A);
    hid.setFlash(id, kArea, stored);
    hid.fail(id, row.command, row.fault, 1);
    Bytes buffer(kAreaBytes, 0);
    const int result = row.write ? fn_write_flash(buffer.data(), static_cast<int>(buffer.size())) : fn_read_flash(buffer.data());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, row.error)) << row.error;
    if (!row.write) {
        EXPECT_EQ(buffer, Bytes(kAreaBytes, 0)) << "nothing copied out";
    }
    // The three-second pause belongs to a completed write. Even a bad reply to the very last
    // packet, 163, fails the call without it.
    EXPECT_EQ(clock.sleepCount(3s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FlashFaults,
    ::testing::Values(
        FlashFault{"WrongHeaderAtPacket17", false, {0xFD, 0x66, 0x02, 0x20, 17}, HidFault::WrongHeader,
                   "flash_read: bad reply to packet 17"},
        FlashFault{"WrongIndexAtPacket163", false, {0xFD, 0x66, 0x02, 0x20, 163}, HidFault::WrongIndex,
                   "flash_read: bad reply to packet 163"},
        FlashFault{"NoReplyAtPacket3", false, {0xFD, 0x66, 0x02, 0x20, 3}, HidFault::NoReply, "Failed to read HID"},
        FlashFault{"RefusedPacket5", true, {0xFD, 0x66, 0x01, 0x20, 5}, HidFault::RefuseWrite,
                   "flash_write: packet 5 refused"},
        FlashFault{"WrongHeaderAtPacket163", true, {0xFD, 0x66, 0x01, 0x20, 163}, HidFault::WrongHeader,
                   "flash_write: packet 163 refused"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductionTools, LengthIsCheckedBeforeAnyDeviceSearch) {
    Bytes data(kAreaBytes - 1, 0);
    EXPECT_EQ(fn_write_flash(data.data(), static_cast<int>(data.size())), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "length invalid"));
    // No USB context and no sleep shows that the length test comes first. A later test would cost
    // the caller the device wait before reporting a plain argument error.
    EXPECT_EQ(bus.contextsCreated(), 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(ProductionTools, GetDevicesGivesUpAfterTenSeconds) {
    startDiscovery();
    // Only the difference is compared, since the emulated clock need not start at zero.
    const int64_t start_us = clock.now_us();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDevices(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Timeout for device detection.\n");
    EXPECT_EQ(clock.now_us() - start_us, 10000000);
    char serial[256] = {};
    // The failed search leaves no device behind, so the serial number call reports an error too.
    EXPECT_EQ(fn_get_sn(serial), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "device invalid"));
}

TEST_F(ProductionTools, SerialNumberWaitsForTheFirstDevice) {
    startDiscovery();
    // Holding the 100 ms sleep parks the tool thread between two looks for a device. Plugging only
    // after waitParked proves that the first look found nothing and that the call really waited.
    clock.hold(100ms);
    char serial[256];
    // Filling with 'x' means the terminating zero has to come from the function itself.
    std::memset(serial, 'x', sizeof serial);
    int result = 1;
    std::thread tool([&] { result = fn_get_sn(serial); });
    ASSERT_TRUE(clock.waitParked(100ms));
    id = plug("SN-TOOL-0002", feature::edge);
    pass();
    clock.unhold(100ms);
    // The join must come before result and serial are read, because the other thread writes both.
    tool.join();
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(serial, "SN-TOOL-0002");
    EXPECT_EQ(::device->info().at("uuid"), "SN-TOOL-0002");

    // Twelve characters and the zero.
    char exact[13];
    EXPECT_EQ(fn_get_sn_s(exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "SN-TOOL-0002");
    // One byte less than needed: the twelve characters would fit, but not the terminating zero.
    char shortBuffer[12];
    EXPECT_EQ(fn_get_sn_s(shortBuffer, sizeof shortBuffer), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "buffer too small"));
}

TEST_F(ProductionTools, EyeTrackingSettingsNeedTheStream) {
    plugTool(feature::edge);
    EXPECT_EQ(fn_set_exposure(1, 2.0f, 3, 4.0f), -1);
    EXPECT_EQ(fn_set_led_brightness(0, 1, 2), -1);
    // One message from each of the two calls.
    EXPECT_EQ(logs->count(spdlog::level::err, "device has no eye-tracking camera"), 2);
}

TEST_F(ProductionTools, ConfigurationFilesAreReadAndWrittenByteForByte) {
    plugTool();
    TestFolder folder;
    // The explicit length keeps the embedded zero. Nine characters are written out and the tenth
    // is the literal's own terminating zero. The line endings would expose a text-mode
    // translation.
    const std::string content("a\r\nb\0c\n\x7f\x80", 10);
    const std::string path = folder.path("tool.cfg");
    EXPECT_EQ(fn_write_cfg(path.c_str(), content.data(), static_cast<int>(content.size())), 0);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content);

    char buffer[100] = {};
    int length = 100;
    EXPECT_EQ(fn_read_cfg(path.c_str(), buffer, &length), 0);
    // The length comes back as the buffer size passed in, although the file holds only 10 bytes.
    EXPECT_EQ(length, 100);
    EXPECT_EQ(std::string(buffer, content.size()), content);

    EXPECT_EQ(fn_read_cfg(folder.path("missing.cfg").c_str(), buffer, &length), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err, "File open failed"));
    // Missing parent folders are not created, so the open fails.
    EXPECT_EQ(fn_write_cfg(folder.path("no/such/folder.cfg").c_str(), content.data(), 3), -1);
    EXPECT_EQ(logs->count(spdlog::level::err, "File open failed"), 2);

    EXPECT_EQ(fn_read_cfg(nullptr, buffer, &length), -1);
    EXPECT_EQ(fn_write_cfg(nullptr, content.data(), 3), -1);
    EXPECT_EQ(logs->count(spdlog::level::err, "Invalid file name"), 2);

    const std::string untouched = folder.path("untouched.cfg");
    int negative = -1;
    EXPECT_EQ(fn_read_cfg(path.c_str(), nullptr, &length), -1);
    EXPECT_EQ(fn_read_cfg(path.c_str(), buffer, nullptr), -1);
    EXPECT_EQ(fn_read_cfg(path.c_str(), buffer, &negative), -1);
    EXPECT_EQ(fn_write_cfg(untouched.c_str(), nullptr, 3), -1);
    EXPECT_EQ(fn_write_cfg(untouched.c_str(), content.data(), -1), -1);
    // The log count runs over the whole test: three refused reads and two refused writes, one
    // message each.
    EXPECT_EQ(logs->count(spdlog::level::err, "Invalid buffer or length"), 5);
    // The arguments are checked before the file is opened. Opening for writing first would have
    // left an empty file here.
    EXPECT_FALSE(std::ifstream(untouched).good()) << "nothing opened";
}

}  // namespace
}  // namespace wq::test
