// Replay of a small recording (20 IMU samples, 3 image pairs) written with the SDK's record writer:
// --replay brings the virtual device's page like a plugged device's; a folder without calibration
// shows the player's failure and no page; the EuRoC converter's folder replays.
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/image_data.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/stereo_data.h"
#include "viewer/src/replay_source.h"
#include "sdk/core/logger.h"
#include "tests/support/euroc_recording.h"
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
#include <QTest>
#include <QQuickItem>

#include <cmath>
#include <fstream>
#include <iostream>
#include <unistd.h>
#include <mutex>
#include <random>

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

// The recording's keypoints, one set a pair.
void writeKeypoints(const std::filesystem::path& folder) {
    RecordSequence keypoints;
    keypoints.hostTimestampUs = 5'000'000;
    std::shared_ptr<float[]> xy(new float[2]{1, 2});
    std::shared_ptr<std::uint8_t[]> d(new std::uint8_t[32]{7});
    for (int k = 0; k < 3; ++k) {
        FisheyeKeyPoints<2, 32> set;
        set.id = k;
        set.hostTimestamp = 100.0 + k * 0.04;
        for (auto& f : set.descriptors) f = {1, std::shared_ptr<const float>(xy, xy.get()), std::shared_ptr<const std::uint8_t>(d, d.get())};
        keypoints.records.push_back({5'000'000 + k * 40000, keypointRecord(set)});
    }
    writeBytes(folder / kKeyPointsFile, sequenceFile(keypoints));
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
    const ScopedExpectedWarning refused(QStringLiteral("Cannot replay"));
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
    // The line, longer than the window is wide, wraps inside it.
    auto* label = qobject_cast<QQuickItem*>(findObject("replayMessage"));
    ASSERT_TRUE(waitFor([&] { return label->width() > 0; }, 2000));
    const QRectF shown = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    EXPECT_TRUE(QRectF(0, 0, window()->width(), window()->height()).contains(shown))
        << shown.x() << " " << shown.width() << " in a window " << window()->width() << " wide";
    EXPECT_LE(label->property("contentWidth").toReal(), label->width() + 1.0);
    EXPECT_GE(label->property("lineCount").toInt(), 2);
    spin(500);
    EXPECT_EQ(viewer->listener()->cameras().size(), 0);
    EXPECT_EQ(QQmlProperty::read(findObject("swipeView"), "count").toInt(), 0);
}

// Each recording that cannot be played whole, opened while the page of an earlier replay shows its
// streams: one line names it (the file, and the byte where one applies) below the page, the same
// line reaches the console at the default level, and the viewer stays up with its page.
TEST_F(ReplayTest, BadRecordingIsNamedBelowAPageShowingStreams) {
    QTemporaryDir good;
    writeRecording(good.path().toStdString(), true);
    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = good.path();
    startViewer(options);
    ASSERT_TRUE(waitFor([this] { return findObject("imuSwitch") && findObject("stereoSwitch"); }, 8000));
    for (const char* name : {"imuSwitch", "stereoSwitch"}) {
        auto* item = qobject_cast<QQuickItem*>(findObject(name));
        ASSERT_TRUE(waitFor([&] { return item->isVisible() && item->isEnabled(); }, 3000)) << name;
        ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(findObject("cameraDrawer"), "position").toDouble() == 1.0; }, 3000));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        ASSERT_TRUE(QQmlProperty::read(item, "checked").toBool()) << name;
    }
    ASSERT_TRUE(waitFor([this] { return viewer->replay()->playing(); }, 3000));
    auto* banner = qobject_cast<QQuickItem*>(findObject("replayBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    enum class Damage { Half, Random };
    struct Row {
        const char* name;
        const char* file;  // damaged in a whole recording; null for the folder rows
        Damage damage;
        const char* text;  // in the message besides the file's path
        bool offset;       // the message names the byte where the file fails: half its size, or 0
    };
    const Row rows[] = {
        {"empty folder", nullptr, Damage::Half, "there is no calibration.bin", false},
        {"missing folder", nullptr, Damage::Random, "there is no such folder", false},
        {"calibration cut to half", kCalibrationFile, Damage::Half, "the calibration did not load", false},
        {"calibration of random bytes", kCalibrationFile, Damage::Random, "the calibration did not load", false},
        {"IMU file cut to half", kImuFile, Damage::Half, "it was cut short", true},
        {"IMU file of random bytes", kImuFile, Damage::Random, "its header is damaged", true},
        {"images cut to half", kImagesFile, Damage::Half, "it was cut short", true},
        {"images of random bytes", kImagesFile, Damage::Random, "its header does not read", true},
        {"keypoints cut to half", kKeyPointsFile, Damage::Half, "it was cut short", true},
        {"keypoints of random bytes", kKeyPointsFile, Damage::Random, "its header does not read", true},
    };
    std::mt19937 random(148);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        QString folder = dir.path();
        QString damaged;
        std::uint64_t expectedOffset = 0;
        if (row.file) {
            writeRecording(dir.path().toStdString(), true);
            writeKeypoints(dir.path().toStdString());
            damaged = QDir(dir.path()).filePath(QString::fromLatin1(row.file));
            const std::filesystem::path path = damaged.toStdString();
            const std::uint64_t size = std::filesystem::file_size(path);
            if (row.damage == Damage::Half) {
                std::filesystem::resize_file(path, size / 2);
                expectedOffset = size / 2;
            } else {
                std::vector<std::uint8_t> bytes(size);
                for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
                writeBytes(path, bytes);
            }
        } else if (row.damage == Damage::Random) {
            folder = QDir(dir.path()).filePath(QStringLiteral("absent"));
        }
        const ScopedExpectedWarning refused(QStringLiteral("Cannot replay"));
        const ScopedExpectedWarning stopped(QStringLiteral("The replay of"));
        takeQtMessages();
        viewer->replay()->start(QUrl::fromLocalFile(folder));
        ASSERT_TRUE(waitFor([this] { return !viewer->replay()->message().isEmpty(); }, 10000));
        const QString message = viewer->replay()->message();
        EXPECT_TRUE(message.contains(QLatin1String(row.text))) << message.toStdString();
        EXPECT_TRUE(message.contains(row.file ? damaged : folder)) << message.toStdString();
        if (row.offset) {
            EXPECT_TRUE(message.contains(QStringLiteral("byte %1").arg(expectedOffset))) << message.toStdString();
        }
        ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }, 2000));
        EXPECT_EQ(QQmlProperty::read(findObject("replayBannerText"), "text").toString(), message);
        EXPECT_EQ(refused.seen() + stopped.seen(), 1);
        EXPECT_TRUE(sawQtMessage(message));
        EXPECT_EQ(QQmlProperty::read(findObject("swipeView"), "count").toInt(), 1);
        if (row.file == kImagesFile && row.damage == Damage::Half) {
            // For people to look at, never compared.
            QDir().mkpath(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS));
            window()->grabWindow().save(QDir(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS)).filePath("replay_message_on_page.png"));
        }
    }
    // The banner's close button hides the message; a good recording clears it.
    QObject* close = findObject("replayBannerClose");
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(close, "clicked"));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(viewer->replay()->start(QUrl::fromLocalFile(good.path())));
    EXPECT_EQ(viewer->replay()->message(), QString());
    EXPECT_FALSE(banner->isVisible());
}

// The process's resident memory in bytes (the second field of /proc/self/statm, in pages); 0
// when it cannot be read.
std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    if (!(statm >> pages >> resident)) return 0;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The EuRoC excerpt replayed again and again with the page's host SLAM on: each re-open starts a
// new SLAM session from the origin, which tracks its pass, and gives the last one back, so the
// process stays near its size after the first pass.
TEST_F(ReplayTest, ReopenedReplaysWithSlamOnGiveTheirMemoryBack) {
    QTemporaryDir dir;
    const EurocRecordingSummary summary = writeEurocRecording(
        std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0", dir.path().toStdString());
    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = dir.path();
    startViewer(options);
    ASSERT_TRUE(waitFor([this] { return findObject("imuSwitch") && findObject("slamSwitch"); }, 8000));
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(findObject("cameraDrawer"), "position").toDouble() == 1.0; }, 3000));
    for (const char* name : {"imuSwitch", "stereoSwitch", "slamSwitch"}) {
        auto* item = qobject_cast<QQuickItem*>(findObject(name));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        ASSERT_TRUE(QQmlProperty::read(item, "checked").toBool()) << name;
    }
    auto* camera = qobject_cast<CameraDevice*>(viewer->listener()->cameras().at(0));
    ASSERT_NE(camera, nullptr);
    auto* left = qobject_cast<FisheyeData*>(camera->stereo()->image(StereoData::Left));
    ASSERT_NE(left, nullptr);
    QObject* slamView = findObject("slamView");
    ASSERT_NE(slamView, nullptr);
    constexpr int kPasses = 6;
    std::vector<std::uint64_t> resident;
    for (int pass = 0; pass < kPasses; ++pass) {
        SCOPED_TRACE(pass);
        if (pass > 0) {
            ASSERT_TRUE(viewer->replay()->start(QUrl::fromLocalFile(dir.path()))) << viewer->replay()->message().toStdString();
            // A new session: from the origin, with the last one's path dropped.
            EXPECT_EQ(camera->slam()->position()->vector(), QVector3D(0, 0, 0));
            EXPECT_EQ(QQmlProperty::read(slamView, "slamPath").value<QObject*>()->property("count").toInt(), 0);
        }
        ASSERT_TRUE(camera->slam() && camera->slam()->switchedOn());
        // The pass ends when the stereo view has shown the excerpt's last pair; the last map is
        // built shortly after.
        const std::uint64_t from = left->image()->generation();
        ASSERT_TRUE(waitFor([&] { return left->image()->generation() >= from + summary.imageSets - 5; }, 120000))
            << left->image()->generation() - from << " of " << summary.imageSets << " pairs";
        spin(1500);
        EXPECT_FALSE(camera->slam()->lost()) << "the session did not track the pass";
        EXPECT_NE(camera->slam()->position()->vector(), QVector3D(0, 0, 0));
        resident.push_back(residentBytes());
        ASSERT_GT(resident.back(), 0u);
    }
    std::string sizes;
    for (const std::uint64_t r : resident) sizes += std::to_string(r >> 20) + " MiB ";
    // The excerpt's sessions are small beside the rest of the process (the library hands out its
    // first map after 100 frames, past the excerpt's 95): the bound is generous, 25 % over the
    // first pass, for what the event loop and the allocator keep.
    for (int pass = 1; pass < kPasses; ++pass) {
        EXPECT_LE(double(resident[pass]), 1.25 * double(resident[0])) << "after pass " << pass << ": " << sizes;
    }
    std::cout << "resident after each pass: " << sizes << std::endl;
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
        const ScopedExpectedWarning refused(QStringLiteral("Cannot replay"));
        ReplaySource replay;
        QSignalSpy message(&replay, &ReplaySource::messageChanged);
        EXPECT_FALSE(replay.start(QUrl::fromLocalFile(dir.path())));
        EXPECT_FALSE(replay.running());
        EXPECT_TRUE(replay.message().contains(row.message)) << replay.message().toStdString();
        EXPECT_EQ(message.count(), 1);
        EXPECT_EQ(refused.seen(), 1);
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
    const ScopedExpectedWarning refused(QStringLiteral("Cannot replay"));
    ReplaySource replay;
    EXPECT_FALSE(replay.start(QUrl::fromLocalFile(dir.path())));
    EXPECT_EQ(refused.seen(), 1);
    EXPECT_EQ(replay.message(), "Cannot replay while a USB device is in use; start the viewer with --replay");
    EXPECT_FALSE(replay.running());
}

}  // namespace
}  // namespace wq::test
