// Which HID path a channel opens: each device its own interface, across replugs, recycled hidraw
// node names, a full binding table, and platforms that cannot tell where a path sits.
#include "tests/hid/hid_fixture.h"

namespace wq::test {
namespace {

class Binding : public HidFixture {
protected:
    bool opened(DeviceId id) {
        for (const HidCall& call : hid.calls(id)) {
            if (call.kind == HidCall::Open) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(Binding, TwoDevicesOnTwoPortsOpenTheirOwnPathsAndAReplugReopensItsPath) {
    const DeviceId a = plug({1});
    const DeviceId b = plug({2});
    // b first: the table alone would hand it a's path, the first one enumerated and still unbound.
    auto channelB = channel(b);
    auto channelA = channel(a);
    ASSERT_TRUE(channelA->isAttached() && channelB->isAttached());
    EXPECT_TRUE(opened(a) && opened(b));
    EXPECT_EQ(hid.writes(a).size(), hid.writes(b).size());
    EXPECT_EQ(FqSlam::detail::hidBindingCount(), 2u);

    channelA->detachUsb();
    const std::string pathA = hid.path(a);
    const DeviceId again = hid.replug(a);
    EXPECT_EQ(hid.path(again), pathA);
    ASSERT_TRUE(channelA->attachUsb(context, open(again), 1, 63));
    EXPECT_TRUE(opened(again));
    EXPECT_EQ(FqSlam::detail::hidBindingCount(), 2u) << "the replugged device reuses its entry";
}

TEST_F(Binding, ARecycledNodeIsReboundToItsNewPort) {
    const DeviceId a = plug({1});
    const std::string recycled = hid.path(a);
    {
        auto channelA = channel(a);
        ASSERT_TRUE(channelA->isAttached());
    }
    bus.unplug(a);
    EmulatedHidSpec spec;
    spec.path = recycled;  // the kernel gives the next device the freed node name
    const DeviceId b = plug({3}, spec);
    auto channelB = channel(b);
    EXPECT_TRUE(channelB->isAttached());
    EXPECT_TRUE(opened(b));

    // The entry now belongs to port 3: a device back on port 1 with a new node is not refused.
    channelB.reset();
    bus.unplug(b);
    EmulatedHidSpec fresh;
    fresh.path = "/dev/hidraw-emulated-new";
    const DeviceId c = plug({1}, fresh);
    auto channelC = channel(c);
    EXPECT_TRUE(channelC->isAttached());
}

TEST_F(Binding, WithoutLocationsTheTableDecides) {
    EmulatedHidSpec unknown;
    unknown.locationKnown = false;
    const DeviceId a = plug({1}, unknown);
    const DeviceId b = plug({2}, unknown);
    auto channelA = channel(a);
    auto channelB = channel(b);
    EXPECT_TRUE(opened(a) && opened(b)) << "a's path is bound to port 1, so b takes the next one";

    // A node recycled on another port stays bound to the old port when its location is unknown.
    channelA.reset();
    bus.unplug(a);
    unknown.path = hid.path(a);
    const DeviceId c = plug({3}, unknown);
    auto channelC = channel(c);
    EXPECT_FALSE(channelC->isAttached());
    EXPECT_FALSE(opened(c));
}

TEST_F(Binding, TheHundredAndFirstPathIsRefused) {
    std::vector<DeviceId> ids;
    for (int i = 0; i < 101; ++i) {
        ids.push_back(plug({static_cast<uint8_t>(i / 10 + 1), static_cast<uint8_t>(i % 10 + 1)}));
    }
    libusb_device** list = nullptr;
    const ssize_t count = bus.get_device_list(context, &list);
    ASSERT_EQ(count, 101);
    std::vector<hid_device*> interfaces;
    for (int i = 0; i < 100; ++i) {
        hid_device* opened = FqSlam::detail::openHidOfUsbDevice(hid, bus, 0x040E, 0xF408, nullptr, list[i]);
        ASSERT_NE(opened, nullptr) << i;
        interfaces.push_back(opened);
    }
    bus.free_device_list(list, 1);
    EXPECT_EQ(FqSlam::detail::hidBindingCount(), 100u);

    auto last = channel(ids.back());
    EXPECT_FALSE(last->isAttached());
    EXPECT_TRUE(logs.contains(kError, "HID path table full, cannot bind " + hid.path(ids.back())));
    EXPECT_FALSE(opened(ids.back())) << "nothing is opened";
    EXPECT_EQ(FqSlam::detail::hidBindingCount(), 100u);

    // A device already in the table still opens.
    auto first = channel(ids.front());
    EXPECT_TRUE(first->isAttached());
    for (hid_device* interface : interfaces) {
        hid.close(interface);
    }
}

TEST_F(Binding, SerialNumberSelectsAmongCandidates) {
    EmulatedHidSpec spec;
    spec.serialNumber = L"HID-7";
    const DeviceId a = plug({1}, spec);
    libusb_device** list = nullptr;
    ASSERT_EQ(bus.get_device_list(context, &list), 1);
    EXPECT_EQ(FqSlam::detail::openHidOfUsbDevice(hid, bus, 0x040E, 0xF408, L"HID-8", list[0]), nullptr);
    hid_device* opened = FqSlam::detail::openHidOfUsbDevice(hid, bus, 0x040E, 0xF408, L"HID-7", list[0]);
    EXPECT_NE(opened, nullptr);
    bus.free_device_list(list, 1);
    hid.close(opened);
    EXPECT_TRUE(this->opened(a));
}

}  // namespace
}  // namespace wq::test
