// Replay of a small recording (20 IMU samples, 3 image pairs) written with the SDK's record writer:
// --replay brings the virtual device's page like a plugged device's; a folder without calibration
// shows the player's failure and no page; the EuRoC converter's folder replays.
#include "viewer/src/camera_listener.h"
#include "viewer/src/replay_source.h"
#include "sdk/core/logger.h"
#include "tests/support/record_writer.h"
#include "tests/support/test_paths.h"
#include "tools/euroc2rec/euroc_to_recording.h"
#include "tests/viewer/qt_messages.h"
#include "tests/viewer/viewer_fixture.h"

#include <wq/calibration.h>

#include <wq/player.h>
#include <wq/sdk.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <mutex>

namespace wq::test {
namespace {

std::vector<CalibrationEx> twoCameras() {
    std::vector<CalibrationEx> list(2);
    for (std::size_t i = 0; i < 2; ++i) {
        list[i].pose = Transform({0.11 * double(i), 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        list[i].pdcm.push_back({640, 400, 280.0, 280.0, 320.0 + double(i), 200.0, {-0.28, 0.07, 0.0002, 0.00002, 0}});
    }
    return list;
}

// The recording: IMU at 500 Hz and image pairs at 25 Hz, host times from 100 s.
void writeRecording(const std::filesystem::path& folder, bool withCalibration) {
    const std::uint64_t h = 5'000'000;
    if (withCalibration) {
        DeprecatedImuSensorCalibration imu;
        writeBytes(folder / kCalibrationFile, calibrationFile("NEMBRA123456789", twoCameras(), imu.toImuSensorCalibration()));
    }
    RecordSequence imus;
    imus.hostTimestampUs = h;
    for (int k = 0; k < 20; ++k) {
        Imu imu;
        imu.accel = {0.0, 0.0, 9.81};
        imu.hostTimestamp = 100.0 + k * 0.002;
        imu.edgeTimestampUs = k * 2000;
        imus.records.push_back({static_cast<std::int64_t>(h) + k * 2000, recordOf(imu)});
    }
    writeBytes(folder / kImuFile, sequenceFile(imus));
    RecordSequence images;
    images.hostTimestampUs = h;
    for (int k = 0; k < 3; ++k) {
        FisheyeImages set;
        set.id = k;
        set.hostTimestamp = 100.0 + k * 0.04;
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[16]{});
        const GrayScaleImage image{4, 4, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
        set.images = {image, image};
        images.records.push_back({static_cast<std::int64_t>(h) + k * 40000, recordOf(set)});
    }
    writeBytes(folder / kImagesFile, sequenceFile(images));
}

using ReplayTest = ViewerFixture;

TEST_F(ReplayTest, ReplayedRecordingShowsTheVirtualDevicePage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeRecording(dir.path().toStdString(), true);
    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = dir.path();
    startViewer(options);
    EXPECT_TRUE(viewer->replay()->running());
    EXPECT_EQ(viewer->replay()->message(), QString());

    ASSERT_TRUE(waitFor([this] { return QQmlProperty::read(findObject("swipeView"), "count").toInt() == 1; }, 5000));
    ASSERT_EQ(viewer->listener()->cameras().size(), 1);
    EXPECT_EQ(viewer->listener()->cameras()[0]->property("uuid").toString(), "virtual-sn");

    QObject* info = findObject("infoButton");
    ASSERT_TRUE(QQmlProperty::read(info, "enabled").toBool());
    ASSERT_TRUE(QMetaObject::invokeMethod(info, "clicked"));
    QObject* dialog = findObject("infoDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(QQmlProperty::read(dialog, "visible").toBool());
    EXPECT_FALSE(QQmlProperty::read(dialog, "textRows").toList().isEmpty());
}

// The player raises the SDK's logger to trace for the pushed records; the -d level holds over it
// from the replay's start, and the discovery ticks keep it there with the page shown.
TEST_F(ReplayTest, DebugLevelHoldsOverTheReplaysOwnLevel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeRecording(dir.path().toStdString(), true);
    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = dir.path();
    options.logLevel = 4;
    startViewer(options);
    ASSERT_TRUE(viewer->replay()->running());
    EXPECT_EQ(log::getLogger()->level(), spdlog::level::err);
    ASSERT_TRUE(waitFor([this] { return viewer->listener()->cameras().size() == 1; }, 5000));
    ASSERT_TRUE(viewer->replay()->start(QUrl::fromLocalFile(dir.path())));
    EXPECT_EQ(log::getLogger()->level(), spdlog::level::err);
    spin(300);
    EXPECT_EQ(log::getLogger()->level(), spdlog::level::err);
}

TEST_F(ReplayTest, FolderWithoutCalibrationShowsTheFailureAndNoPage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeRecording(dir.path().toStdString(), false);
    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = dir.path();
    startViewer(options);
    EXPECT_FALSE(viewer->replay()->running());
    EXPECT_TRUE(viewer->replay()->message().contains("calibration")) << viewer->replay()->message().toStdString();
    ASSERT_TRUE(waitFor([this] { return findObject("replayMessage") != nullptr; }, 5000));
    EXPECT_EQ(QQmlProperty::read(findObject("replayMessage"), "text").toString(), viewer->replay()->message());
    spin(500);
    EXPECT_EQ(viewer->listener()->cameras().size(), 0);
    EXPECT_EQ(QQmlProperty::read(findObject("swipeView"), "count").toInt(), 0);
}

// The replay object on its own: recordings it cannot play, and the virtual device's place taken
// by a USB device.
TEST_F(ReplayTest, RecordingsThatCannotBePlayed) {
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* message;
    };
    const Row rows[] = {
        {"corrupt calibration", [](const std::filesystem::path& f) { writeBytes(f / kCalibrationFile, {1, 2, 3, 4, 5}); },
         "the calibration did not load"},
        {"corrupt IMU file", [](const std::filesystem::path& f) { writeBytes(f / kImuFile, {9, 0, 0, 0, 1}); },
         "the IMU recording did not load"},
        {"no IMU file", [](const std::filesystem::path& f) { std::filesystem::remove(f / kImuFile); },
         "there is no imu.bin"},
        {"no image file", [](const std::filesystem::path& f) { std::filesystem::remove(f / kImagesFile); },
         "there is no fisheye_images.bin"},
        // The SLAM library's session recording alone: its calibration has another name.
        {"session recording only",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f / kCalibrationFile);
             writeBytes(f / "calib_fisheyes.bin", {1, 2, 3});
         },
         "holds the SLAM library's session recording but no calibration.bin; wq-euroc2rec EUROC_DIR OUT_DIR writes both"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        writeRecording(dir.path().toStdString(), true);
        row.damage(dir.path().toStdString());
        ReplaySource replay;
        QSignalSpy message(&replay, &ReplaySource::messageChanged);
        EXPECT_FALSE(replay.start(QUrl::fromLocalFile(dir.path())));
        EXPECT_FALSE(replay.running());
        EXPECT_TRUE(replay.message().contains(row.message)) << replay.message().toStdString();
        EXPECT_EQ(message.count(), 1);
    }
}

// The converter's folder plays as the SDK's record folder: every stereo pair of the excerpt arrives
// with the cameras' resolution, and the IMU samples with gravity in m/s².
TEST_F(ReplayTest, ConvertedEurocFolderReplays) {
    QTemporaryDir dir;
    const std::filesystem::path out = std::filesystem::path(dir.path().toStdString()) / "excerpt";
    wq::euroc::ConversionCounts counts;
    std::string error;
    ASSERT_TRUE(wq::euroc::euroc_to_recording(std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro", out, counts, error))
        << error;
    ASSERT_EQ(counts.pairs, 95u);
    for (const char* slamFile : {"calib_fisheyes.bin", "imus.bin", "fisheyes.bin"})
        EXPECT_TRUE(std::filesystem::exists(out / slamFile)) << slamFile;
    {
        ReplaySource replay;
        EXPECT_TRUE(replay.start(QUrl::fromLocalFile(QString::fromStdString(out.string()))))
            << replay.message().toStdString();
    }

    Player player((out / kCalibrationFile).string(), (out / kImuFile).string(), (out / kImagesFile).string(), "");
    const std::shared_ptr<DeviceEx> device = player.device();
    ASSERT_NE(device, nullptr);
    std::mutex mutex;
    std::vector<FisheyeImages> sets;
    std::vector<Imu> imus;
    device->fisheyeCameras()->registerCallback([&](const FisheyeImages& set) {
        std::lock_guard lock(mutex);
        sets.push_back(set);
    });
    device->imuSensor()->registerCallback([&](const Imu& imu) {
        std::lock_guard lock(mutex);
        imus.push_back(imu);
    });
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(waitFor([&] { return player.finished(); }, 30000));
    ASSERT_EQ(sets.size(), counts.pairs);
    ASSERT_EQ(imus.size(), counts.sdk_imus);
    EXPECT_LT(counts.sdk_imus, counts.imus);
    for (const FisheyeImages& set : sets) {
        ASSERT_EQ(set.images.size(), 2u);
        EXPECT_EQ(set.images[0].width, 752u);
        EXPECT_EQ(set.images[1].height, 480u);
    }
    const double g = std::sqrt(imus[0].accel[0] * imus[0].accel[0] + imus[0].accel[1] * imus[0].accel[1] +
                               imus[0].accel[2] * imus[0].accel[2]);
    EXPECT_NEAR(g, 9.81, 0.5);
}

// The folder dialog replays the folder chosen: selected in the list of its parent, or entered with
// nothing selected; a cancelled dialog replays nothing.
TEST_F(ReplayTest, FolderDialogReplaysTheChosenFolder) {
    // The offscreen platform says so of every widget window it shows.
    const ScopedExpectedWarning sizeHints(QStringLiteral("does not support propagateSizeHints()"));
    enum class Choice { SelectedInParent, Entered, Cancelled };
    for (const Choice choice : {Choice::SelectedInParent, Choice::Entered, Choice::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(choice));
        QTemporaryDir parent;
        const QString folder = QDir(parent.path()).filePath(QStringLiteral("recording"));
        ASSERT_TRUE(QDir().mkpath(folder));
        writeRecording(folder.toStdString(), true);
        ReplaySource replay;
        replay.chooseFolder();
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "replayFolderDialog" && w->isVisible()) dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        switch (choice) {
            case Choice::SelectedInParent:
                dialog->setDirectory(parent.path());
                dialog->selectFile(QStringLiteral("recording"));
                QMetaObject::invokeMethod(dialog, "accept");
                break;
            case Choice::Entered:
                dialog->setDirectory(folder);
                QMetaObject::invokeMethod(dialog, "accept");
                break;
            case Choice::Cancelled:
                dialog->setDirectory(parent.path());
                dialog->selectFile(QStringLiteral("recording"));
                QMetaObject::invokeMethod(dialog, "reject");
                break;
        }
        EXPECT_FALSE(dialog->isVisible());
        // The parent holds no recording: a replay that runs played the folder.
        EXPECT_EQ(replay.running(), choice != Choice::Cancelled) << replay.message().toStdString();
        EXPECT_EQ(replay.message(), QString());
    }
}

TEST_F(ReplayTest, UsbDeviceInUseRefusesTheReplay) {
    plug("SN-USB");
    ASSERT_EQ(getDevices(5.0).count("SN-USB"), 1u);
    QTemporaryDir dir;
    writeRecording(dir.path().toStdString(), true);
    ReplaySource replay;
    EXPECT_FALSE(replay.start(QUrl::fromLocalFile(dir.path())));
    EXPECT_EQ(replay.message(), "Cannot replay while a USB device is in use; start the viewer with --replay");
    EXPECT_FALSE(replay.running());
}

}  // namespace
}  // namespace wq::test
