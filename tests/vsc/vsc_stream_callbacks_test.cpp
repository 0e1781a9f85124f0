// Streams that the engine decodes, end to end through the facade on an emulated device: raw ToF
// frames turned into depth and IR records by the installed processor, neural-network results
// decoded with the descriptor the facade set, and the device's edge localisation buffers; and
// callbacks removed while the publisher runs them.
#include "tests/support/cnn_tensors.h"
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/removal_race.h"
#include "tests/support/test_folder.h"
#include "tests/support/tof_frames.h"
#include "tests/support/vsc_payloads.h"
#include "tests/vsc/collector.h"
#include "tests/vsc/vsc_device_fixture.h"
#include "transport/vsc/src/platform/tof_data_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace wq::test {
namespace {

using FqSlam::VSC;
using namespace tof;

class VscStreamCallbacks : public VscDeviceFixture {
protected:
    // Installed before any channel is built: an engine takes the processor when it is created.
    ScopedTofDataPath pathScope{FqSlam::platform::standInTofDataPath()};
};

TEST_F(VscStreamCallbacks, RawToFFramesReachTheToFCallbacksAsDepthAndIr) {
    CalibrationSpec spec;
    spec.uids = {{7, false, {}, {}, {}}, {8, false, {}, {}, {}}};
    const Bytes calibration = calibrationBlob(spec);
    VSC channel(hid);
    channel.initSonyTof(5, calibration.data(), calibration.size(), "bundle", {7, 8});
    Collector<std::shared_ptr<const FqSlam::tof>> received;
    EXPECT_EQ(channel.registerTofCallback(received.slot()), 1);
    ASSERT_TRUE(channel.startTofStreaming(1, 1));

    const PhaseMaps maps = phaseMaps(480);
    bus.queuePayload(rawTofPayload({1, 1, 0x0102030405060708, phasePlanes(maps.depth_mm, maps.amplitude, 480)}));
    ASSERT_TRUE(bus.waitFor([&] { return received.size() == 2; }));
    const auto out = received.values();
    EXPECT_EQ(out[0]->kind, 0u);
    EXPECT_EQ(out[1]->kind, 2u);
    for (const auto& record : out) {
        EXPECT_EQ(record->deviceTimestamp, 0x0102030405060708u);
        ASSERT_EQ(record->width, 640u);
        ASSERT_EQ(record->height, 480u);
    }
    const auto* depth = reinterpret_cast<const uint16_t*>(out[0]->data.get());
    const auto* ir = reinterpret_cast<const uint16_t*>(out[1]->data.get());
    int worstDepth = 0, worstIr = 0;
    for (std::size_t j = 0; j < maps.depth_mm.size(); ++j) {
        worstDepth = std::max(worstDepth, std::abs(int(depth[j]) - int(maps.depth_mm[j])));
        worstIr = std::max(worstIr, std::abs(int(ir[j]) - int(maps.amplitude[j])));
    }
    EXPECT_LE(worstDepth, 1);
    EXPECT_LE(worstIr, 1);
    channel.detachUsb();
}

TEST_F(VscStreamCallbacks, NeuralNetworkResultsReachTheObjectCallbacksDecoded) {
    TestFolder folder;
    VSC channel(hid);
    ::testing::internal::CaptureStdout();  // the descriptor is printed when it is read
    ASSERT_TRUE(channel.setObjectDetectionDescriptor(folder.write(
        "d.json", std::string(R"({"version": 1, "type": "tensorflow", "threshold": 0.5, )") +
                      R"("classes": ["person", "car"], "flip_stereo": true})")));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(channel.setObjectDetectionSource(VSC::LEFT));
    EXPECT_EQ(channel.getObjectDetectionDescriptor().type, "tensorflow");

    Collector<std::vector<FqSlam::object>> objects;
    EXPECT_EQ(channel.registerObjectCallback(objects.slot()), 1);
    ASSERT_TRUE(channel.startCnnStreaming());
    // One car at (0.125, 0.25)-(0.375, 0.5) of the 640 × 400 left image, turned by the descriptor.
    bus.queuePayload(cnn::cnnPayload(cnn::boxList({{0, 1, 0.75f, 0.125f, 0.25f, 0.375f, 0.5f}}), 1400, 5));
    ASSERT_TRUE(bus.waitFor([&] { return objects.size() == 1; }));
    const auto list = objects.values()[0];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, "car");
    EXPECT_DOUBLE_EQ(list[0].x, 640 - 80 - 160);
    EXPECT_DOUBLE_EQ(list[0].y, 400 - 100 - 100);
    channel.detachUsb();
}

TEST_F(VscStreamCallbacks, EdgeLocalisationBuffersReachTheEdgeReaderByteForByte) {
    VSC channel(hid);
    Collector<VSC::EdgeLocData> received;
    EXPECT_EQ(channel.registerEdgeLocCallback(received.slot()), 1);
    ASSERT_TRUE(channel.startEdgeLocStreaming());
    const vsc::Bytes buffer = vsc::pattern(1000, 9);
    bus.queuePayload(vsc::withShortHeader(18, 77, buffer));
    ASSERT_TRUE(bus.waitFor([&] { return received.size() == 1; }));
    const auto [bytes, size, time] = received.values()[0];
    ASSERT_EQ(size, buffer.size());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(vsc::Bytes(reinterpret_cast<const uint8_t*>(bytes.get()), reinterpret_cast<const uint8_t*>(bytes.get()) + size),
              buffer);
    EXPECT_GT(time, 0) << "the host time of the payload, in µs";
    channel.detachUsb();
}

TEST_F(VscStreamCallbacks, RemovingACallbackWaitsForItsRunningCallOnThePublisher) {
    VSC channel(hid);
    ASSERT_TRUE(channel.startEdgeLocStreaming());
    const RegistryOps ops{
        [&](std::function<void()> f) { return channel.registerEdgeLocCallback([f](const VSC::EdgeLocData&) { f(); }); },
        [&](int id) { return channel.unregisterEdgeLocCallback(id); },
        [&] { bus.queuePayload(vsc::withShortHeader(18, 1, vsc::pattern(64, 1))); }};
    expectRemovalWaitsForRunningCall(ops, 100);
    channel.detachUsb();
}

}  // namespace
}  // namespace wq::test
