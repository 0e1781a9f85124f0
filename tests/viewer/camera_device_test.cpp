#include "viewer/src/camera_device.h"

#include "tests/viewer/device_fakes.h"
#include "tests/viewer/fake_streams.h"
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

// A device with a colour, a ToF and an SGBM camera.
class DepthDevice : public viewer_test::FakeDevice {
public:
    std::shared_ptr<wq::ColorCamera> colorCamera() override { return color; }
    std::shared_ptr<wq::TofCamera> tofCamera() override { return tof; }
    std::shared_ptr<wq::SgbmCamera> sgbmCamera() override { return sgbm; }

    std::shared_ptr<FakeColorCamera> color = std::make_shared<FakeColorCamera>();
    std::shared_ptr<FakeTofCamera> tof = std::make_shared<FakeTofCamera>();
    std::shared_ptr<FakeSgbmCamera> sgbm = std::make_shared<FakeSgbmCamera>();
};

struct CameraDeviceStreams : ::testing::Test {
    std::shared_ptr<DepthDevice> device = std::make_shared<DepthDevice>();
    CameraDevice camera{device, nullptr};
};

TEST_F(CameraDeviceStreams, ModelsAreCreatedAndWired) {
    ASSERT_NE(camera.rgb(), nullptr);
    ASSERT_NE(camera.tof(), nullptr);
    ASSERT_NE(camera.tofIr(), nullptr);
    ASSERT_NE(camera.rgbd(), nullptr);
    ASSERT_NE(camera.sgbm(), nullptr);
    EXPECT_EQ(camera.stereo(), nullptr);
    const QJsonObject calibration = camera.info().value("calibration").toObject();
    EXPECT_TRUE(calibration.value("tof").isArray());
    EXPECT_TRUE(calibration.value("color").isArray());

    // The RGB-D view may be switched on only while both streams run.
    camera.tof()->control(true);
    EXPECT_FALSE(camera.rgbd()->enable());
    camera.rgb()->control(true);
    EXPECT_TRUE(camera.rgbd()->enable());
    camera.rgb()->control(false);
    EXPECT_FALSE(camera.rgbd()->enable());
}

TEST_F(CameraDeviceStreams, TofSnapshotWritesTheImageNowAndThePointCloudWithTheNextFrame) {
    camera.tof()->control(true);
    device->tof->frames.deliver(tofImage(wq::DepthImage::Type::Depth_16, 4, 2, std::vector<std::uint16_t>(8, 1000)));
    const QDir folder(camera.saveImages("tof"));
    EXPECT_TRUE(QFile::exists(folder.filePath("tof.png")));
    EXPECT_FALSE(QFile::exists(folder.filePath("tof.pcd")));
    device->tof->frames.deliver(tofImage(wq::DepthImage::Type::Depth_16, 4, 2, std::vector<std::uint16_t>(8, 1000)));
    EXPECT_TRUE(QFile::exists(folder.filePath("tof.pcd")));
}

TEST_F(CameraDeviceStreams, SgbmSnapshotIsNamedAsTheDeviceObjectNamesIt) {
    camera.sgbm()->control(true);
    wq::SgbmImage frame;
    frame.type = wq::SgbmImage::SGBM_DEPTH_DATA;
    frame.width = 8;
    frame.height = 4;
    frame.data = makeBuffer(64);
    frame.dataSize = 64;
    device->sgbm->frames.deliver(frame);
    const QDir folder(camera.saveImages("sgbm"));
    EXPECT_TRUE(QFile::exists(folder.filePath("sbgm.png")));
}

TEST_F(CameraDeviceStreams, ColourSnapshotThatCannotBeWrittenIsReported) {
    camera.rgb()->control(true);
    wq::ColorImage frame;
    frame.codec = wq::ColorImage::YUYV;
    frame.width = 8;
    frame.height = 2;
    frame.data = makeBuffer(32);
    frame.dataSize = 32;
    device->color->frames.deliver(frame);
    // A folder named rgb.png in the capture folder: the file cannot be written. Two calls within
    // one second share the folder, so the block is placed by a first call and met by the second.
    bool reported = false;
    for (int attempt = 0; attempt < 3 && !reported; ++attempt) {
        const QString first = camera.saveImages("none");
        ASSERT_TRUE(QDir(first).mkdir("rgb.png"));
        wq::test::takeQtMessages();
        const QString second = camera.saveImages("rgb");
        reported = second == first && wq::test::sawQtMessage("Failed to create rgb image");
    }
    EXPECT_TRUE(reported);
}

TEST_F(CameraDeviceStreams, RecordingGivesTheColourAndToFModelsTheirVideos) {
    // No frame has come yet: the writers cannot open a video of 0 × 0.
    const wq::test::ScopedExpectedWarning noSize("Cannot open video file");
    const QString folder = camera.setRecording(true);
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(camera.rgb()->recordPath(), QDir(folder).filePath("rgb.avi"));
    EXPECT_EQ(camera.tof()->recordPath(), QDir(folder).filePath("tof.avi"));
    EXPECT_TRUE(camera.rgb()->recording());
    EXPECT_TRUE(camera.tof()->recording());
    camera.setRecording(false);
    EXPECT_FALSE(camera.tof()->recording());
}

TEST(CameraDeviceIr, IrSwitchThatFailsRegistersNothing) {
    auto device = std::make_shared<DepthDevice>();
    device->tof->acceptIr = false;
    CameraDevice camera(device, nullptr);
    wq::test::takeQtMessages();
    camera.tofIr()->control(true);
    EXPECT_TRUE(wq::test::sawQtMessage("Enable IR failed"));
    EXPECT_EQ(device->tof->frames.size(), 0u);
    device->tof->acceptIr = true;
    camera.tofIr()->control(true);
    EXPECT_TRUE(wq::test::sawQtMessage("Enable IR successfully"));
    EXPECT_EQ(device->tof->frames.size(), 1u);
}

}  // namespace
