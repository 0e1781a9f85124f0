// The facade's raw ToF members: the set-up and filter reach the engine as copies, and the static
// intrinsics reader.
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/log_capture.h"
#include "tests/support/tof_frames.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <gtest/gtest.h>

namespace wq::test {
namespace {

using namespace wq::test::tof;

struct Channel : FqSlam::VSC {
    Channel() : FqSlam::VSC(true) {}
    using FqSlam::VSC::engine;
};

TEST(VscTof, TheSetUpAndFilterReachTheEngineAsCopies) {
    EmulatedUsbBus bus;
    ScopedUsbBackend usbScope{bus};
    LogCapture logs{wq::vsc::log::getLogger()};
    wq::vsc::log::logger().set_level(spdlog::level::debug);
    Channel channel;
    EXPECT_EQ(channel.engine()->sonyTofSetup()->softwareId, -1);

    Bytes blob = calibrationBlob();
    std::vector<uint8_t> filter{'{', '}'};
    channel.initSonyTof(3, blob.data(), blob.size(), "bundle", {4, 5});
    channel.setFilterFile(filter);
    const Bytes original = blob;
    blob.assign(blob.size(), 0);
    filter.clear();
    const auto setup = channel.engine()->sonyTofSetup();
    EXPECT_EQ(setup->softwareId, 3);
    EXPECT_EQ(setup->calibration, original);
    EXPECT_EQ(setup->bundlePath, "bundle");
    EXPECT_EQ(setup->uidList, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(setup->filterConfig, (Bytes{'{', '}'}));
    EXPECT_TRUE(logs.contains(spdlog::level::debug, "############# FqSlam::VSC::initSonyTof"));

    channel.initSonyTof(-1, blob.data(), 0, "", {});  // an empty blob counts as none
    EXPECT_TRUE(channel.engine()->sonyTofSetup()->calibration.empty());
    EXPECT_EQ(channel.engine()->sonyTofSetup()->filterConfig, (Bytes{'{', '}'}));  // kept
    wq::vsc::log::logger().set_level(spdlog::level::info);
}

TEST(VscTof, GetSonyIntrinsicReadsTheBlob) {
    const Bytes blob = calibrationBlob();
    double out[11] = {};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(FqSlam::VSC::getSonyIntrinsic(out, blob.data(), static_cast<int>(blob.size())));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out[0], 640.0);
    EXPECT_EQ(out[2], 500.5);
    EXPECT_EQ(out[10], 0.125);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FqSlam::VSC::getSonyIntrinsic(out, blob.data(), 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to import calibration\n");
}

}  // namespace
}  // namespace wq::test
