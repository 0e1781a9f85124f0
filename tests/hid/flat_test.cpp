// The flat C interface on the emulated bus: waiting for a device, a C client's calls, wrapping a
// file descriptor, bad arguments and calls without a channel.
#include "tests/hid/flat_c_client.h"
#include "tests/hid/reader_fixture.h"
#include "transport/hid/include/fqslam_hid.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace wq::test {
namespace {

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
void countFirst(fqslam_hid_raw*) { ++g_first; }
void countSecond(fqslam_hid_raw*) { ++g_second; }

class Flat : public ReaderFixture {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        bus.setHotplugCapable(false);
        clock.hold(1000ms);  // discovery scans once and then waits for the test
    }
    void TearDown() override {
        clock.unholdAll();
        fqslam_hid_uninit();
        ReaderFixture::TearDown();
    }

    bool channelExists() { return fqslam_hid_deviceVersion()[0] != '\0'; }
    // Lets the discovery thread go for good once it waits after its scan, before anything
    // destroys its discovery object.
    void releaseDiscovery() {
        EXPECT_TRUE(clock.waitParked(1000ms));
        clock.exemptParked(1000ms);
    }

    // Runs `init` on another thread and holds its 100 ms waits until `ready` holds, so that the
    // outcome does not depend on how fast the discovery thread is.
    int runHolding100ms(const std::function<int()>& init, const std::function<bool()>& ready) {
        clock.hold(100ms);
        int result = -2;
        std::thread caller([&] { result = init(); });
        EXPECT_TRUE(bus.waitFor(ready));
        clock.unhold(100ms);
        caller.join();
        return result;
    }
    // Until discovery has built the channel.
    int initOnDevice(const std::function<int()>& init) {
        return runHolding100ms(init, [this] { return channelExists(); });
    }
    // Until discovery has its libusb context, which wrapping needs.
    int initWithFd(int fd) {
        const int contexts = bus.contextsCreated();
        return runHolding100ms([fd] { return fqslam_hid_init_with_fd(fd); },
                               [&] { return bus.contextsCreated() > contexts; });
    }
};

TEST_F(Flat, InitPollsEvery100msUntilTheTimeout) {
    bus.failInit(kAlways);  // discovery finds nothing and ends at once
    EXPECT_EQ(fqslam_hid_init(500), -1);
    EXPECT_EQ(clock.sleepCount(100ms), 5);
    EXPECT_EQ(fqslam_hid_init(0), -1);
    EXPECT_EQ(clock.sleepCount(100ms), 5) << "a zero time-out checks once";
}

TEST_F(Flat, CClientDrivesTheChannel) {
    device = plug();
    int id = 0;
    EXPECT_EQ(initOnDevice([&] { return id = c_client_start(500); }), 1);
    EXPECT_EQ(id, 1);

    hid.inject(device, {rep::rawImu({7})});
    ASSERT_TRUE(hid.waitReportsConsumed(device));
    EXPECT_EQ(c_client_raw_reports(), 1);
    EXPECT_EQ(c_client_last_payload_byte(), 7);

    uint8_t reply[63] = {};
    EXPECT_EQ(c_client_version_exchange(reply, 63), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 4), reply[3]), "V2.3P5|GRAYFINCH|x|V1.3");
    EXPECT_EQ(c_client_firmware_minor(), 3);

    char small[6] = "ZZZZZ";
    EXPECT_EQ(c_client_uuid(small, 4), 1);
    EXPECT_EQ(std::string(small, 6), std::string("EMUL\x5A\0", 6)) << "no terminator when it does not fit";
    char large[24];
    std::memset(large, 'Z', sizeof large);
    EXPECT_EQ(c_client_uuid(large, sizeof large), 1);
    EXPECT_EQ(std::string(large, sizeof large), std::string("EMULATED-UUID-0001\0\0\0\0\0\0", 24));

    releaseDiscovery();
    EXPECT_EQ(fqslam_hid_init(0), 0) << "a channel found earlier stays";
    EXPECT_STREQ(fqslam_hid_deviceVersion(), "V2.3P5|GRAYFINCH|x|V1.3");
}

// Every adapter calls the callback registered last.
TEST_F(Flat, LastRegisteredCallbackGetsTheReports) {
    device = plug();
    ASSERT_EQ(initOnDevice([] { return fqslam_hid_init(-1); }), 0);
    g_first = 0;
    g_second = 0;
    const int a = fqslam_hid_registerUnhandledCallback(countFirst);
    const int b = fqslam_hid_registerUnhandledCallback(countSecond);
    EXPECT_EQ(b, a + 1);
    feed({rep::withHeader({0x02, 0x01})});
    EXPECT_EQ(g_first.load(), 0);
    EXPECT_EQ(g_second.load(), 2);
    EXPECT_EQ(fqslam_hid_unregisterUnhandledCallback(a), 1);
    EXPECT_EQ(fqslam_hid_unregisterUnhandledCallback(a), 0);
    feed({rep::withHeader({0x02, 0x01})});
    EXPECT_EQ(g_second.load(), 3);
}

TEST_F(Flat, ReportLengthOutOfRangeCreatesNothing) {
    const int contexts = bus.contextsCreated();
    EXPECT_EQ(fqslam_hid_init_ex(1, 129, 0), -1);
    EXPECT_EQ(fqslam_hid_init_ex(1, 0, 0), -1);
    EXPECT_EQ(bus.contextsCreated(), contexts);
}

TEST_F(Flat, InitWithFileDescriptor) {
    EmulatedDeviceSpec spec = usbSpec({1});
    spec.fileDescriptor = 42;
    device = hid.plug(spec);
    EXPECT_EQ(initWithFd(43), -1);
    releaseDiscovery();
    EXPECT_EQ(initWithFd(42), 0);
    EXPECT_STREQ(fqslam_hid_deviceVersion(), "V2.3P5|GRAYFINCH|x|V1.3");
    EXPECT_EQ(fqslam_hid_hardwareVersion().minor, 3);
}

TEST_F(Flat, WithoutChannel) {
    device = plug();
    ASSERT_EQ(initOnDevice([] { return fqslam_hid_init(-1); }), 0);
    releaseDiscovery();
    fqslam_hid_uninit();

    uint8_t buffer[63] = {0x02, 0x1C, 0x99};
    EXPECT_EQ(fqslam_hid_read(buffer, 63), 0);
    EXPECT_EQ(fqslam_hid_write(buffer, 63), 0);
    EXPECT_STREQ(fqslam_hid_deviceVersion(), "");
    const Version version = fqslam_hid_softwareVersion();
    EXPECT_EQ(version, Version());
    EXPECT_EQ(fqslam_hid_hardwareVersion(), Version());
    EXPECT_EQ(fqslam_hid_registerImu128Callback(countFirst), -1);
    EXPECT_EQ(fqslam_hid_unregisterImu128Callback(1), 0);

    char uuid[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fqslam_get_uuid(nullptr, 4), 0);
    EXPECT_EQ(fqslam_get_uuid(uuid, 0), 0);
    EXPECT_EQ(std::string(uuid, 4), "abcd");
}

}  // namespace
}  // namespace wq::test
