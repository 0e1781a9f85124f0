// The V4L2 capture layer without a camera: the sysfs walk from a video node to its USB device on a
// small fake tree, and a device folder holding no capture node.
#include "transport/uvc/src/v4l2_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace wq::test {
namespace {

namespace fs = std::filesystem;
using FqSlam::platform::UsbLocation;

class SysfsTree : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        root = fs::temp_directory_path() / ("wq_uvc_sysfs_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "class/video4linux");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

    // A USB device folder under the host controller, with its busnum and devpath.
    fs::path usbDevice(const std::string& relative, int bus, const std::string& devpath) {
        const fs::path folder = root / "devices/pci0000:00/0000:00:14.0" / relative;
        fs::create_directories(folder);
        write(folder / "busnum", std::to_string(bus));
        write(folder / "devpath", devpath);
        return folder;
    }

    // videoN whose `device` link points at `parent` (a USB interface or device folder), linked from
    // class/video4linux as the kernel does.
    void videoNode(int n, const fs::path& parent) {
        const fs::path node = parent / "video4linux" / ("video" + std::to_string(n));
        fs::create_directories(node);
        fs::create_directory_symlink(fs::relative(parent, node), node / "device");
        fs::create_directory_symlink(fs::relative(node, root / "class/video4linux"),
                                     root / "class/video4linux" / ("video" + std::to_string(n)));
    }
};

TEST_F(SysfsTree, WalksFromTheVideoNodeUpToTheUsbDevice) {
    // Under an interface of a device on port 4 of the hub on root port 1.
    const fs::path hubbed = usbDevice("usb1/1-1/1-1.4", 1, "1.4");
    fs::create_directories(hubbed / "1-1.4:1.0");
    videoNode(0, hubbed / "1-1.4:1.0");
    // A device on a root port.
    const fs::path rooted = usbDevice("usb3/3-2", 3, "2");
    fs::create_directories(rooted / "3-2:1.0");
    videoNode(2, rooted / "3-2:1.0");
    // A device behind two hubs, its interface's node numbered above 9.
    const fs::path deep = usbDevice("usb2/2-3/2-3.1/2-3.1.2", 2, "3.1.2");
    fs::create_directories(deep / "2-3.1.2:1.1");
    videoNode(10, deep / "2-3.1.2:1.1");
    // A node that is not on USB (a platform camera).
    const fs::path platformCamera = root / "devices/platform/camera0";
    fs::create_directories(platformCamera);
    videoNode(3, platformCamera);

    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 0), (UsbLocation{1, {1, 4}}));
    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 2), (UsbLocation{3, {2}}));
    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 10), (UsbLocation{2, {3, 1, 2}}));
    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 3), std::nullopt);
    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 7), std::nullopt) << "no such node";
}

TEST_F(SysfsTree, UnreadableFieldsGiveNoLocation) {
    const std::string bad[] = {"1.x", "1..2", "", "1.256", "0.3"};
    int n = 0;
    for (const std::string& devpath : bad) {
        const fs::path device = usbDevice("usb1/case" + std::to_string(n), 1, devpath);
        videoNode(n, device);
        EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, n), std::nullopt) << "devpath '" << devpath << "'";
        ++n;
    }
    const fs::path badBus = usbDevice("usb1/badbus", 1, "1");
    write(badBus / "busnum", "bus");
    videoNode(20, badBus);
    EXPECT_EQ(FqSlam::platform::videoNodeUsbLocation(root, 20), std::nullopt);
}

TEST_F(SysfsTree, FilesThatAreNoCaptureDevicesAreNotListed) {
    // Regular files named like nodes: opening works, VIDIOC_QUERYCAP does not.
    const fs::path dev = root / "dev";
    fs::create_directories(dev);
    for (const char* name : {"video0", "video1", "videoX", "media0"}) {
        write(dev / name, "");
    }
    FqSlam::platform::V4l2Capture layer(dev, root);
    EXPECT_EQ(layer.listDevices(true), 0);
    EXPECT_EQ(layer.deviceName(0), "");
    EXPECT_FALSE(layer.setupDevice(0, 640, 800));
    EXPECT_FALSE(layer.isFrameNew(0));
    uint8_t byte = 0x5A;
    EXPECT_EQ(layer.getPixels(0, &byte, 1), 0u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(layer.location(0), std::nullopt);
    layer.stopDevice(0);
}

}  // namespace
}  // namespace wq::test
