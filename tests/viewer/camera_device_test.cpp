// The device object on an emulated device brought up by the SDK: information and features for
// the dialogs, the raw HID console against the bytes the device receives, the device log, the
// synchronisation switch, capture folders, and a device whose calls throw.
#include "viewer/src/camera_device.h"
#include "tests/viewer/fake_device.h"
#include "tests/viewer/viewer_fixture.h"

#include <wq/sdk.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace wq::test {
namespace {

// Bit 13, or 0x2000. It is the one feature bit bringUp() sets by default, which lets a test tell a
// set flag from the clear ones beside it.
constexpr uint32_t kFisheyeSwitch = 1u << 13;

// Holds one emulated device, the SDK's object for it and the CameraDevice built on top. All three
// are empty until a test calls bringUp(), so that call comes first in every test that uses them.
class CameraDeviceTest : public ViewerFixture {
protected:
    EmulatedUsbBus::DeviceId id{};
    std::shared_ptr<Device> device;
    std::unique_ptr<CameraDevice> camera;

    // Plugs the device in, lets the SDK find it, and wraps what it found. The serial number is the
    // key under which the SDK's map must hold it.
    void bringUp(uint32_t features = kFisheyeSwitch) {
        id = plug("SN-DEV", features, "V2.3P5|GRAYFINCH|x|V1.3");
        const auto devices = getDevices(5.0);
        ASSERT_EQ(devices.count("SN-DEV"), 1u);
        device = devices.at("SN-DEV");
        camera = std::make_unique<CameraDevice>(device, nullptr);
        // Bringing the device up talks to it as well. Dropping those records means that
        // hid.writes(id) afterwards holds just what the test causes, so tests can demand exact
        // counts.
        hid.clearCalls(id);
    }

    // Releases in the reverse order of bringUp(): the wrapper, then the test's reference to the
    // SDK device, and last the fixture beneath them.
    void TearDown() override {
        camera.reset();
        device.reset();
        ViewerFixture::TearDown();
    }

    // The reports the device received whose first bytes are 02 `second`.
    std::vector<std::vector<uint8_t>> consoleWrites(uint8_t second) const {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& report : hid.writes(id)) {
            // The length is tested first, so a report of one byte or none is passed over without
            // being indexed.
            if (report.size() >= 2 && report[0] == 0x02 && report[1] == second) {
                found.push_back(report);
            }
        }
        return found;
    }
};

TEST_F(CameraDeviceTest, InformationAndFeaturesForTheDialogs) {
    bringUp();
    EXPECT_EQ(camera->uuid(), "SN-DEV");
    EXPECT_EQ(camera->version(), "V2.3P5|GRAYFINCH|x|V1.3");
    const QJsonObject info = camera->info();
    EXPECT_EQ(info.value("Firmware Version").toString(), "V2.3P5|GRAYFINCH|x|V1.3");
    EXPECT_EQ(info.value("hardware Version").toString(), "1.3");
    const QJsonObject features = info.value("features").toObject();
    EXPECT_EQ(features.value("fisheye Switch Available"), QJsonValue(true));
    EXPECT_EQ(features.value("af R G B Available"), QJsonValue(false));
    EXPECT_EQ(features.value("downsample Available"), QJsonValue(false));
    // The flags belong in the nested "features" object and must not appear at the top level as
    // well.
    EXPECT_FALSE(info.contains("fisheye Switch Available"));
    EXPECT_TRUE(camera->fisheyeSwitch());
    EXPECT_FALSE(camera->afRGB());
    EXPECT_FALSE(camera->downSample());
    EXPECT_TRUE(info.value("calibration").isObject());
}

TEST_F(CameraDeviceTest, HidConsoleSendsTheParsedBytesAndShowsTheWholeReply) {
    bringUp();
    struct Row {
        const char* name;
        QString message;
        std::vector<uint8_t> head;  // the command's first bytes; the rest is zero
    };
    // The same three bytes must result with or without blanks, and a single digit counts as a
    // whole byte: "2" is sent as 02. The last row has 4 + 122 = 126 digits, which is 63 bytes and
    // exactly fills a report.
    const Row sent[] = {
        {"with blanks", "02 fe 60", {0x02, 0xFE, 0x60}},
        {"without blanks", "02fe60", {0x02, 0xFE, 0x60}},
        {"one digit", "2", {0x02}},
        {"63 bytes", QString("02fe") + QString(122, QLatin1Char('a')), {0x02, 0xFE, 0xAA, 0xAA}},
    };
    for (const Row& row : sent) {
        SCOPED_TRACE(row.name);
        hid.clearCalls(id);
        const QString reply = camera->sendHid(row.message);
        const auto writes = hid.writes(id);
        // Each command goes out as one report of fixed length: 02 fe 60 is sent as these 3 bytes
        // and 60 zeros.
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_EQ(writes[0].size(), 63u);
        std::vector<uint8_t> expected(63, 0);
        std::copy(row.head.begin(), row.head.end(), expected.begin());
        // Only the 126-digit row is this long. Its head lists just the first four bytes, so the
        // rest of the expected report is filled with AA from index 2 on.
        if (row.message.size() > 100) {
            std::fill(expected.begin() + 2, expected.end(), 0xAA);
        }
        EXPECT_EQ(writes[0], expected);
        // 63 groups of two lower-case digits and a blank, the last blank included.
        EXPECT_EQ(reply.size(), 63 * 3);
        EXPECT_TRUE(QRegularExpression("^([0-9a-f]{2} ){63}$").match(reply).hasMatch()) << reply.toStdString();
    }
    // In the reply 01 stands where the command had 02, followed by the command's next two bytes.
    EXPECT_TRUE(camera->sendHid("02fe60").startsWith("01 fe 60 "));

    struct Refused {
        const char* name;
        QString message;
        const char* log;
    };
    // A number parser may well accept a sign and read "+1" as 1, so that row makes sure only
    // hexadecimal digits count. 128 digits make 64 bytes, one more than a report holds.
    const Refused refused[] = {
        {"not hexadecimal", "zz", "Parsing failed, Please send command correctly!"},
        {"a sign", "+1", "Parsing failed, Please send command correctly!"},
        {"64 pieces", QString(128, QLatin1Char('a')), "This command is too long!"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.name);
        hid.clearCalls(id);
        // The first two rows expect the same log text, so messages of one row must not be left to
        // satisfy the next.
        takeQtMessages();
        EXPECT_EQ(camera->sendHid(row.message), QString());
        EXPECT_TRUE(sawQtMessage(row.log));
        // Refusal comes before any traffic: the device must not receive even a partial command.
        EXPECT_TRUE(hid.writes(id).empty());
    }
}

TEST_F(CameraDeviceTest, FailedExchangeGivesAnEmptyText) {
    bringUp();
    // The fault is given the two bytes that follow the leading 02 of the command sent below.
    // Unlike the refused inputs, this one parses, and the exchange itself goes wrong.
    hid.fail(id, {0xFE, 0x60}, HidFault::WriteFails);
    takeQtMessages();
    EXPECT_EQ(camera->sendHid("02 fe 60"), QString());
    EXPECT_TRUE(sawQtMessage("hidWriteAndRead fail!"));
}

TEST_F(CameraDeviceTest, DeviceLogReadsOneLineAtATime) {
    bringUp();
    // Just one line is stored, so the first call returns it and the second finds nothing and gives
    // an empty string.
    hid.setDeviceLog(id, {"boot ok"});
    const QString first = camera->getGlassLog();
    // Compared by its beginning, because the 7 characters of the line are followed by 52 more that
    // bring the text to 59.
    EXPECT_TRUE(first.startsWith("boot ok")) << first.toStdString();
    // Bytes 4 to the end of the 63-byte reply, zero bytes included.
    EXPECT_EQ(first.size(), 59);
    EXPECT_EQ(camera->getGlassLog(), QString());
    // Both reads above may have left reports, so only the first is examined: the request starts
    // with 02 fe 55 04.
    const auto writes = consoleWrites(0xFE);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0][2], 0x55);
    EXPECT_EQ(writes[0][3], 0x04);
}

TEST_F(CameraDeviceTest, SyncSwitchWritesItsCommand) {
    bringUp();
    EXPECT_TRUE(camera->enableSync(true));
    const auto writes = consoleWrites(0xFE);
    // A single report starting 02 fe 60 01 does the whole switch; a second one would fail here.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][2], 0x60);
    EXPECT_EQ(writes[0][3], 0x01);
}

TEST_F(CameraDeviceTest, CaptureFoldersInTheWorkingDirectoryOrThePicturesFolder) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // The working directory belongs to the whole process. It is put back at the end so that later
    // tests do not start in a temporary folder that has been deleted.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));

    // Making a capture folder needs no device, so this local object, which hides the fixture's
    // member, is built on null and bringUp() is not called.
    CameraDevice camera(nullptr, nullptr);
    const QString first = camera.saveImages("none");
    const QString second = camera.saveImages("none");
    EXPECT_TRUE(first.startsWith(work.path() + "/capture/")) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).isDir());
    const QString name = QFileInfo(first).fileName();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}$").match(name).hasMatch());
    // Two calls in one second share the folder (the second may fall into the next one).
    EXPECT_TRUE(second == first || QFileInfo(second).dir() == QFileInfo(first).dir());

    // A regular file named "capture" blocks the folder, also for root.
    ASSERT_TRUE(QDir(first).removeRecursively());
    // Once the dated folder is gone, rmdir can remove "capture" itself, since it only removes an
    // empty folder. The name is then free for the blocking file.
    ASSERT_TRUE(QDir(work.path()).rmdir("capture"));
    QFile blocker(work.filePath("capture"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // With the working directory blocked, the call must neither fail nor return an unusable path,
    // but move to the pictures folder and create its directory there.
    const QString fallback = camera.saveImages("stereo");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(fallback.startsWith(pictures + "/wqsdk-viewer/")) << fallback.toStdString();
    EXPECT_TRUE(QFileInfo(fallback).isDir());

    QDir::setCurrent(previous);
}

TEST_F(CameraDeviceTest, RecordingSwitchesReturnTheFolderOnlyWhenStarting) {
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    CameraDevice camera(nullptr, nullptr);
    QSignalSpy recording(&camera, &CameraDevice::recordingChanged);
    // The returned text tells the caller where to write, so it is filled only on the change from
    // off to on. Repeating `true` gives an empty string and no signal; `false` also gives an empty
    // string but does signal, which takes the count from 1 to 2.
    EXPECT_FALSE(camera.setRecording(true).isEmpty());
    EXPECT_EQ(camera.setRecording(true), QString());
    EXPECT_EQ(recording.count(), 1);
    EXPECT_EQ(camera.setRecording(false), QString());
    EXPECT_EQ(recording.count(), 2);
    // SLAM recording has a switch and a signal of its own, and repeating `true` is ignored in the
    // same way.
    QSignalSpy slam(&camera, &CameraDevice::recordingSlamChanged);
    EXPECT_FALSE(camera.setRecordingSlam(true).isEmpty());
    EXPECT_EQ(camera.setRecordingSlam(true), QString());
    EXPECT_EQ(slam.count(), 1);
    QDir::setCurrent(previous);
}

// The SDK's calls throw: the device object is built all the same and its operations fail softly.
TEST(CameraDeviceFailureTest, ThrowingDeviceGivesAnEmptyObject) {
    auto device = std::make_shared<FakeDevice>("SN-THROW");
    // Set before the CameraDevice is built, so that its constructor already meets the throwing
    // calls.
    device->throwOnInfo = true;
    CameraDevice camera(device, nullptr);
    EXPECT_EQ(camera.uuid(), "SN-THROW");
    EXPECT_EQ(camera.version(), QString());
    // The key is expected with an empty string as its value. A missing key would give an undefined
    // value, which does not equal QJsonValue("").
    EXPECT_EQ(camera.info().value("Firmware Version"), QJsonValue(""));
    EXPECT_EQ(camera.objects(), nullptr);
    EXPECT_EQ(camera.imu(), nullptr);
    EXPECT_EQ(camera.sendHid("02"), QString());
    EXPECT_FALSE(camera.enableSync(true));
}

}  // namespace
}  // namespace wq::test

// The HID console and the options page of the window, on the device object of an emulated device.
#include "viewer/src/tools.h"
#include "viewer/src/translate_controller.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>

namespace wq::test {
namespace {

// Shows QML views on the emulated device. bringUp() must come before create(), which hands the
// engine the pointer that `camera` holds at that moment, null until then.
class DevicePanelsTest : public CameraDeviceTest {
protected:
    std::unique_ptr<QQmlEngine> engine;

    // Builds a view from QML text in a fresh engine. The caller owns the returned object and must
    // destroy it before the engine; the tests keep it in a local unique_ptr, which is gone before
    // TearDown() runs. On a QML error the result is null and the error text is reported.
    QObject* create(const QByteArray& qml) {
        viewer::registerQmlTypes();
        engine = std::make_unique<QQmlEngine>();
        QQmlContext* context = engine->rootContext();
        context->setContextProperty("testDevice", camera.get());
        context->setContextProperty("tools", new Tools(engine.get()));
        context->setContextProperty("TranslateController", TranslateController::instance(engine.get()));
        QQmlComponent component(engine.get());
        // Nothing is loaded from this URL, since the text comes from `qml`. It serves as the base
        // against which the engine resolves relative names.
        component.setData(qml, QUrl("qrc:/panel_test.qml"));
        QObject* object = component.create();
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }

    void TearDown() override {
        // The engine's context holds a bare pointer to the camera, so the engine goes first and
        // the base class then releases the camera.
        engine.reset();
        CameraDeviceTest::TearDown();
    }

    // Searches the whole tree below `root` by objectName and gives null when no object has that
    // name.
    static QObject* child(QObject* root, const char* name) { return root->findChild<QObject*>(name); }
};

TEST_F(DevicePanelsTest, HidConsoleSendsAndReadsTheDeviceLog) {
    bringUp();
    hid.setDeviceLog(id, {"line one"});
    std::unique_ptr<QObject> view(create("import QtQuick 2.13\nHidView { width: 800; camera: testDevice }"));
    ASSERT_NE(view, nullptr);
    QQmlProperty::write(child(view.get(), "hidSendArea"), "text", "02 fe 60");
    // Calls the view's own send function, so the test depends on no button or key press.
    ASSERT_TRUE(QMetaObject::invokeMethod(view.get(), "send"));
    ASSERT_EQ(consoleWrites(0xFE).size(), 1u);
    EXPECT_TRUE(QQmlProperty::read(child(view.get(), "hidReceived"), "text").toString().contains("01 fe 60"));

    QQmlProperty::write(child(view.get(), "hidGlassLog"), "checked", true);
    // Ticking the box does not show the line at once; the event loop has to run until the text
    // arrives, for at most 3 seconds.
    ASSERT_TRUE(waitFor([&] {
        return QQmlProperty::read(child(view.get(), "hidReceived"), "text").toString().contains("line one");
    }, 3000));
    QQmlProperty::write(child(view.get(), "hidGlassLog"), "checked", false);
}

TEST_F(DevicePanelsTest, OptionsSyncSwitchDrivesTheDevice) {
    bringUp();
    std::unique_ptr<QObject> page(create("import QtQuick 2.13\nSettingsView { camera: testDevice }"));
    ASSERT_NE(page, nullptr);
    QObject* sync = child(page.get(), "syncSwitch");
    ASSERT_NE(sync, nullptr);
    EXPECT_TRUE(QQmlProperty::read(sync, "enabled").toBool());
    ASSERT_TRUE(QMetaObject::invokeMethod(sync, "toggle"));
    // Qt Quick Controls emit toggled() when a user operates a switch, not when toggle() is called
    // from code, so the test fires the signal itself.
    ASSERT_TRUE(QMetaObject::invokeMethod(sync, "toggled"));
    const auto writes = consoleWrites(0xFE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][2], 0x60);
    EXPECT_EQ(writes[0][3], 0x01);
    // The device has no object detector.
    EXPECT_FALSE(QQmlProperty::read(child(page.get(), "cnnSwitch"), "enabled").toBool());
}

}  // namespace
}  // namespace wq::test

// The colour, ToF, IR, RGB-D and SGBM models of the device object on fake streams.

#include "tests/viewer/fake_streams.h"
#include "tests/viewer/qt_messages.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

// A CameraDevice on fake streams. Members are initialised in the order they are declared, so
// `device` must stay above `camera`, which is built from it. Tests keep `device` to push frames in
// from below and read the results from `camera`.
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
    // Stopping either stream is enough to withdraw the permission; here ToF still runs.
    camera.rgb()->control(false);
    EXPECT_FALSE(camera.rgbd()->enable());
}

TEST_F(CameraDeviceStreams, TofSnapshotWritesTheImageNowAndThePointCloudWithTheNextFrame) {
    camera.tof()->control(true);
    // The snapshot needs a picture to write, so one frame comes first: 4 × 2 pixels, hence 8 depth
    // values.
    device->tof->frames.deliver(tofImage(wq::DepthImage::Type::Depth_16, 4, 2, std::vector<std::uint16_t>(8, 1000)));
    const QDir folder(camera.saveImages("tof"));
    EXPECT_TRUE(QFile::exists(folder.filePath("tof.png")));
    EXPECT_FALSE(QFile::exists(folder.filePath("tof.pcd")));
    // The same frame again: its arrival, not its content, completes the request for a point cloud.
    device->tof->frames.deliver(tofImage(wq::DepthImage::Type::Depth_16, 4, 2, std::vector<std::uint16_t>(8, 1000)));
    EXPECT_TRUE(QFile::exists(folder.filePath("tof.pcd")));
}

TEST_F(CameraDeviceStreams, SgbmSnapshotIsNamedAsTheDeviceObjectNamesIt) {
    camera.sgbm()->control(true);
    wq::SgbmImage frame;
    frame.type = wq::SgbmImage::SGBM_DEPTH_DATA;
    frame.width = 8;
    frame.height = 4;
    // 8 × 4 pixels at 2 bytes each make 64 bytes.
    frame.data = makeBuffer(64);
    frame.dataSize = 64;
    device->sgbm->frames.deliver(frame);
    const QDir folder(camera.saveImages("sgbm"));
    // The argument is spelt sgbm and the file sbgm; the check holds to the name on disk.
    EXPECT_TRUE(QFile::exists(folder.filePath("sbgm.png")));
}

TEST_F(CameraDeviceStreams, ColourSnapshotThatCannotBeWrittenIsReported) {
    camera.rgb()->control(true);
    wq::ColorImage frame;
    frame.codec = wq::ColorImage::YUYV;
    frame.width = 8;
    frame.height = 2;
    // YUYV takes 2 bytes per pixel, so 8 × 2 pixels need 32.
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
        // Only a pair of calls that shared a folder counts. If the second fell into the next
        // second, it wrote to a folder without the block and proves nothing, so the loop tries
        // again, up to three times.
        reported = second == first && wq::test::sawQtMessage("Failed to create rgb image");
    }
    EXPECT_TRUE(reported);
}

TEST_F(CameraDeviceStreams, RecordingGivesTheColourAndToFModelsTheirVideos) {
    // No frame has come yet: the writers cannot open a video of 0 × 0.
    const wq::test::ScopedExpectedWarning noSize("Cannot open video file");
    const QString folder = camera.setRecording(true);
    ASSERT_FALSE(folder.isEmpty());
    // Paths and recording state are set on both models even though neither video could be opened.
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
    // The listener must be registered only once the device has accepted the switch, so a refusal
    // leaves the list of listeners empty.
    EXPECT_EQ(device->tof->frames.size(), 0u);
    device->tof->acceptIr = true;
    // No control(false) comes in between: a refused attempt must not leave the model believing it
    // is on, or this second one would be ignored.
    camera.tofIr()->control(true);
    EXPECT_TRUE(wq::test::sawQtMessage("Enable IR successfully"));
    EXPECT_EQ(device->tof->frames.size(), 1u);
}

}  // namespace
