// The device page in the running viewer: the IMU and stereo switches clicked in the window while a
// recording of the EuRoC excerpt replays through the virtual device.
#include "tests/support/euroc_recording.h"
#include "tests/support/test_paths.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/replay_source.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <vector>

namespace wq::test {
namespace {

using CameraViewTest = ViewerFixture;

// Clicks the middle of a visible item with the mouse, as a user would.
void clickItem(QQuickWindow* window, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

double readNumber(QObject* object, const char* property) { return QQmlProperty::read(object, property).toDouble(); }

TEST_F(CameraViewTest, ReplayedEurocExcerptShowsImuAndFisheyeImages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    const EurocRecordingSummary summary = writeEurocRecording(mav0, dir.path().toStdString());
    ASSERT_GT(summary.imageSets, 40u);

    viewer::ViewerOptions options = fastOptions();
    options.replayFolder = dir.path();
    startViewer(options);
    ASSERT_TRUE(viewer->replay()->running()) << viewer->replay()->message().toStdString();
    ASSERT_TRUE(waitFor([this] { return findObject("stereoSwitch") && findObject("imuSwitch"); }, 5000));
    ASSERT_EQ(viewer->listener()->cameras().size(), 1);
    CameraDevice* camera = qobject_cast<CameraDevice*>(viewer->listener()->cameras()[0]);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->imu(), nullptr);
    ASSERT_NE(camera->stereo(), nullptr);
    // The drawer slides in before its switches can be clicked.
    ASSERT_TRUE(waitFor([this] { return readNumber(findObject("cameraDrawer"), "position") == 1.0; }, 3000));

    clickItem(window(), findObject("imuSwitch"));
    clickItem(window(), findObject("stereoSwitch"));
    EXPECT_TRUE(QQmlProperty::read(findObject("imuSwitch"), "checked").toBool());
    EXPECT_TRUE(QQmlProperty::read(findObject("stereoSwitch"), "checked").toBool());
    EXPECT_TRUE(camera->stereo()->running());
    ASSERT_TRUE(waitFor([this] { return QQmlProperty::read(findObject("stereoView"), "visible").toBool(); }, 1000));

    // Rates of a whole second of replay: the excerpt has images at 20 Hz and IMU samples at 200 Hz.
    // Each reading counts the frames between two ticks of the models' one-second timers, which
    // fire together on the GUI thread; a late tick counts a longer interval, so the readings are
    // taken over the measured interval between two ticks.
    struct Reading {
        qint64 ms;
        int stereo;
        double imu;
    };
    std::vector<Reading> readings;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(camera->stereo(), &StereoData::dataFrameRateChanged, camera, [&](int) {
        // After the other timers of the same pass, the IMU model's among them.
        QTimer::singleShot(0, camera, [&] {
            readings.push_back({clock.elapsed(), camera->stereo()->dataFrameRate(), camera->imu()->dataFrameRate()});
        });
    });
    ASSERT_TRUE(waitFor([&] { return readings.size() >= 3; }, 4000));
    const Reading& previous = readings[readings.size() - 2];
    const Reading& last = readings.back();
    const double seconds = double(last.ms - previous.ms) / 1000.0;
    EXPECT_NEAR(last.stereo / seconds, 20, 2) << last.stereo << " in " << seconds << " s";
    EXPECT_NEAR(last.imu / seconds, 200, 20) << last.imu << " in " << seconds << " s";
    QObject* stereoInfo = findObject("stereoInfo");
    QObject* imuInfo = findObject("imuInfo");
    EXPECT_EQ(QQmlProperty::read(stereoInfo, "text").toString(),
              QStringLiteral("[STEREO]  752x480@%1fps").arg(camera->stereo()->dataFrameRate()));
    EXPECT_EQ(QQmlProperty::read(imuInfo, "text").toString(),
              QStringLiteral("[IMU]  @%1fps").arg(camera->imu()->dataFrameRate(), 0, 'f', 0));

    // The picture moves: two grabs 200 ms apart differ inside the stereo view, and so does the
    // accelerometer's X bar.
    auto* view = qobject_cast<QQuickItem*>(findObject("stereoPainter"));
    ASSERT_NE(view, nullptr);
    const QRect area = view->mapRectToScene(QRectF(0, 0, view->width(), view->height())).toAlignedRect();
    auto* accelBar = findObject("accelView")->findChild<QObject*>("barX");
    const QImage first = window()->grabWindow().copy(area);
    const double accelBefore = readNumber(accelBar, "value");
    spin(200);
    const QImage second = window()->grabWindow().copy(area);
    EXPECT_FALSE(first.isNull());
    EXPECT_NE(first, second);
    EXPECT_NE(readNumber(accelBar, "value"), accelBefore);

    // "Save image" of the stereo view: left.png is one of the excerpt's left images, pixel for pixel.
    QObject* stereoView = findObject("stereoView");
    ASSERT_TRUE(QMetaObject::invokeMethod(stereoView, "saveImage"));
    const QString folder = QQmlProperty::read(stereoView, "path").toString();
    ASSERT_FALSE(folder.isEmpty());
    const cv::Mat left = cv::imread(QDir(folder).filePath("left.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(left.empty());
    ASSERT_EQ(left.type(), CV_8UC1);
    ASSERT_EQ(left.cols, 752);
    ASSERT_EQ(left.rows, 480);
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("right.png")));
    int equal = 0;
    int images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(mav0 / "cam0" / "data")) {
        const cv::Mat recorded = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
        ++images;
        if (recorded.size() == left.size() && cv::countNonZero(recorded != left) == 0)
            ++equal;
    }
    EXPECT_EQ(images, 95);
    EXPECT_EQ(equal, 1);
}

}  // namespace
}  // namespace wq::test
