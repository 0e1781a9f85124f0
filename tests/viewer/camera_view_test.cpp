// The device page in the running viewer: the IMU and stereo switches clicked in the window, on an
// emulated device fed with IMU reports and stereo frames, and while a recording of the EuRoC
// excerpt replays through the virtual device.
#include "tests/support/euroc_recording.h"
#include "tests/support/hid_reports.h"
#include "tests/support/stereo_frames.h"
#include "tests/support/test_paths.h"
#include "tests/viewer/qt_messages.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/replay_source.h"
#include "viewer/src/translate_controller.h"

#include <wq/record.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QScreen>
#include <QTemporaryDir>
#include <QRgb>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace wq::test {
namespace {

double readNumber(QObject* object, const char* property) { return QQmlProperty::read(object, property).toDouble(); }

// Clicks the middle of a visible item with the mouse, as a user would.
void clickItem(QQuickWindow* window, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

class CameraViewTest : public ViewerFixture {
protected:
    // The one device's page once its drawer has slid in; its device object, with IMU and stereo
    // models.
    void waitForPage(CameraDevice*& camera) {
        ASSERT_TRUE(waitFor([this] { return findObject("stereoSwitch") && findObject("imuSwitch"); }, 8000));
        ASSERT_EQ(viewer->listener()->cameras().size(), 1);
        camera = qobject_cast<CameraDevice*>(viewer->listener()->cameras()[0]);
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->imu(), nullptr);
        ASSERT_NE(camera->stereo(), nullptr);
        ASSERT_TRUE(waitFor([this] { return readNumber(findObject("cameraDrawer"), "position") == 1.0; }, 3000));
    }

    // The EuRoC excerpt written into `dir` and replayed: its page, all streams still off.
    void replayExcerpt(QTemporaryDir& dir, EurocRecordingSummary& summary, CameraDevice*& camera) {
        ASSERT_TRUE(dir.isValid());
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        summary = writeEurocRecording(mav0, dir.path().toStdString());
        viewer::ViewerOptions options = fastOptions();
        options.replayFolder = dir.path();
        startViewer(options);
        ASSERT_TRUE(viewer->replay()->running()) << viewer->replay()->message().toStdString();
        ASSERT_NO_FATAL_FAILURE(waitForPage(camera));
    }

    // Clicks the IMU and Stereo switches of the drawer; the stereo view shows.
    void switchOnImuAndStereo(CameraDevice* camera) {
        clickItem(window(), findObject("imuSwitch"));
        clickItem(window(), findObject("stereoSwitch"));
        ASSERT_TRUE(QQmlProperty::read(findObject("imuSwitch"), "checked").toBool());
        ASSERT_TRUE(QQmlProperty::read(findObject("stereoSwitch"), "checked").toBool());
        ASSERT_TRUE(camera->stereo()->running());
        ASSERT_TRUE(waitFor([this] { return QQmlProperty::read(findObject("stereoView"), "visible").toBool(); }, 1000));
    }
};

// Readings of both models' rates at each tick of their one-second timers, which fire together on
// the GUI thread. A reading counts the frames since the previous tick, so a late tick counts a
// longer interval: rates are taken over the measured interval between two ticks.
class RateReadings {
public:
    explicit RateReadings(CameraDevice* camera) : m_camera(camera) {
        m_clock.start();
        // The stereo model announces every tick; read after the other timers of the same pass,
        // the IMU model's among them.
        QObject::connect(camera->stereo(), &StereoData::dataFrameRateChanged, camera, [this](int) {
            QTimer::singleShot(0, m_camera, [this] {
                m_readings.push_back({m_clock.elapsed(), m_camera->stereo()->dataFrameRate(), m_camera->imu()->dataFrameRate()});
            });
        });
    }
    std::size_t size() const { return m_readings.size(); }
    // Frames per second of the last tick's reading over the interval since the one before.
    double stereoRate() const { return m_readings.back().stereo / lastSeconds(); }
    double imuRate() const { return m_readings.back().imu / lastSeconds(); }
    double lastSeconds() const {
        return double(m_readings.back().ms - m_readings[m_readings.size() - 2].ms) / 1000.0;
    }

private:
    struct Reading {
        qint64 ms;
        int stereo;
        double imu;
    };
    CameraDevice* m_camera;
    QElapsedTimer m_clock;
    std::vector<Reading> m_readings;
};

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr std::size_t kImageBytes = std::size_t(kWidth) * kHeight;

// The pair of images of frame n: a diagonal ramp that shifts by 7 grey levels per frame (so a
// pixel off by one column or row shows), the right image brighter by 100, and one keypoint per
// camera at (12, 7).
struct PushedPair {
    cv::Mat left;
    cv::Mat right;
};

PushedPair pairOf(int n) {
    PushedPair pair{cv::Mat(kHeight, kWidth, CV_8UC1), cv::Mat(kHeight, kWidth, CV_8UC1)};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            pair.left.at<uint8_t>(y, x) = static_cast<uint8_t>(x + 2 * y + 7 * n);
            pair.right.at<uint8_t>(y, x) = static_cast<uint8_t>(x + 2 * y + 7 * n + 100);
        }
    return pair;
}

// The device's two-camera video frame (640 × 800, 768000 bytes) carrying the pair and its
// device-data block.
std::vector<uint8_t> frameOf(const PushedPair& pair, uint32_t n, uint64_t deviceTimeUs) {
    frames::BlockSpec block;
    block.frameNumber = n;
    block.deviceTime = deviceTimeUs;
    block.ranges = {0, 1, 1, 2};
    block.keypoints = {{0, 12, 7}, {1, 12, 7}};
    frames::FrameSpec spec;
    spec.bytes = 768000;
    spec.block = frames::stereoBlock(block);
    spec.blockOffset = 2 * kImageBytes;
    std::vector<uint8_t> bytes = frames::stereoFrame(spec);
    std::memcpy(bytes.data(), pair.left.data, kImageBytes);
    std::memcpy(bytes.data() + kImageBytes, pair.right.data, kImageBytes);
    return bytes;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// IMU reports at 200 Hz with the acceleration turning slowly, and stereo frames at 30 Hz, in real
// time on a thread of their own; frames can be paused. Keeps the last two pairs pushed.
class Feeder {
public:
    Feeder(EmulatedHid& hid, FakeCapture& capture, EmulatedUsbBus::DeviceId id, int video)
        : m_hid(hid), m_capture(capture), m_id(id), m_video(video), m_thread([this] { run(); }) {}
    ~Feeder() {
        m_stop = true;
        m_thread.join();
    }
    void pauseFrames(bool paused) { m_paused = paused; }
    // Pushes one frame at once (with the feeder's frames paused); its pair.
    PushedPair pushFrame() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return pushLocked();
    }
    std::vector<PushedPair> lastPairs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 0; !m_stop; ++tick) {
            const double angle = tick * 0.005;
            reports::ImuDefault fields;
            fields.t0 = static_cast<uint32_t>(tick * 5000);
            fields.accel = {static_cast<float>(std::sin(angle)), static_cast<float>(std::sin(angle + 1.0)),
                            static_cast<float>(std::cos(angle))};
            fields.temperature = 300.0f;
            m_hid.inject(m_id, reports::imuDefault(fields));
            if (tick % 7 == 0 && !m_paused) {  // every 35 ms: 28.6 Hz, close to the device's 30
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_paused)
                    pushLocked();
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * (tick + 1)));
        }
    }
    PushedPair pushLocked() {
        const uint32_t n = ++m_frames;
        PushedPair pair = pairOf(static_cast<int>(n));
        m_capture.pushFrame(m_video, frameOf(pair, n, 1000ull * n), kWidth, 800);
        m_last.push_back(pair);
        if (m_last.size() > 2)
            m_last.erase(m_last.begin());
        return pair;
    }

    EmulatedHid& m_hid;
    FakeCapture& m_capture;
    const EmulatedUsbBus::DeviceId m_id;
    const int m_video;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_mutex;
    std::vector<PushedPair> m_last;
    uint32_t m_frames = 0;
    std::thread m_thread;
};

// The painter's picture as grabbed from the window, mapped back to source pixels: the grey value
// drawn for source pixel (sx, sy) (nearest-neighbour scaling, no flips).
struct PaintedPicture {
    QImage grab;
    QPointF origin;  // scene position of the picture's top-left corner
    int scaledWidth = 0;
    int scaledHeight = 0;

    // Scene pixel of column i, row j of the scaled picture, and the source pixel it shows.
    static int sourceIndex(int i, int source, int target) {
        return static_cast<int>((2 * static_cast<long long>(i) + 1) * source / (2 * static_cast<long long>(target)));
    }
};

PaintedPicture grabPicture(QQuickWindow* window, QQuickItem* painter) {
    PaintedPicture picture;
    picture.grab = window->grabWindow();
    const double ration = QQmlProperty::read(painter, "imageRation").toDouble();
    const QPointF topLeft = QQmlProperty::read(painter, "topLeftPoint").toPointF();
    picture.origin = painter->mapToScene(topLeft);
    // The picture keeps its aspect ratio inside the item, as QSize::scaled rounds it.
    const QSize scaled = QSize(kWidth, kHeight).scaled(QSize(int(painter->width()), int(painter->height())), Qt::KeepAspectRatio);
    picture.scaledWidth = scaled.width();
    picture.scaledHeight = scaled.height();
    EXPECT_NEAR(ration * kWidth, scaled.width(), 1e-9);
    return picture;
}

// A replay waits for its page: nothing flows while the page shows every stream off, and the stream
// turned on first shows every frame of the recording from the first one.
TEST_F(CameraViewTest, ReplayStartsWithThePageFirstStream) {
    QTemporaryDir dir;
    EurocRecordingSummary summary;
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(replayExcerpt(dir, summary, camera));
    auto* left = qobject_cast<FisheyeData*>(camera->stereo()->image(StereoData::Left));
    ASSERT_NE(left, nullptr);
    // Longer than the recording's first frame interval (50 ms) by far.
    spin(300);
    EXPECT_FALSE(viewer->replay()->playing());
    EXPECT_EQ(left->image()->generation(), 0u);

    clickItem(window(), findObject("stereoSwitch"));
    ASSERT_TRUE(camera->stereo()->running());
    EXPECT_TRUE(viewer->replay()->playing());
    EXPECT_TRUE(waitFor([&] { return left->image()->generation() == summary.imageSets; }, 20000))
        << left->image()->generation() << " of " << summary.imageSets << " frames";
}

TEST_F(CameraViewTest, ReplayedEurocExcerptShowsImuAndFisheyeImages) {
    QTemporaryDir dir;
    EurocRecordingSummary summary;
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(replayExcerpt(dir, summary, camera));
    ASSERT_GT(summary.imageSets, 40u);
    const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
    ASSERT_NO_FATAL_FAILURE(switchOnImuAndStereo(camera));

    // Rates of a whole second of replay: the excerpt has images at 20 Hz and IMU samples at 200 Hz.
    RateReadings rates(camera);
    ASSERT_TRUE(waitFor([&] { return rates.size() >= 3; }, 4000));
    EXPECT_NEAR(rates.stereoRate(), 20, 2) << rates.lastSeconds() << " s";
    EXPECT_NEAR(rates.imuRate(), 200, 20) << rates.lastSeconds() << " s";
    QObject* stereoInfo = findObject("stereoInfo");
    QObject* imuInfo = findObject("imuInfo");
    EXPECT_EQ(QQmlProperty::read(stereoInfo, "text").toString(),
              QStringLiteral("[STEREO]  752x480@%1fps").arg(camera->stereo()->dataFrameRate()));
    EXPECT_EQ(QQmlProperty::read(imuInfo, "text").toString(),
              QStringLiteral("[IMU]  @%1fps").arg(camera->imu()->dataFrameRate(), 0, 'f', 0));

    // The picture moves: two grabs 200 ms apart differ inside the stereo view; the accelerometer's
    // X bar moves too (the excerpt's samples change slowly, so within seconds, not a fixed 200 ms).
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
    EXPECT_TRUE(waitFor([&] { return readNumber(accelBar, "value") != accelBefore; }, 5000))
        << "the X bar stayed at " << accelBefore;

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


// The excerpt's recording holds no device keypoints: the SLAM switch runs host SLAM with the host
// feature detector, which tracks: no longer "Lost", and the fused poses at their rate. (The library
// hands out its map every 100 frames, after the excerpt's 95.) The window with the SLAM view is
// saved into the build folder for people to look at.
TEST_F(CameraViewTest, HostSlamTracksAReplayWithoutDeviceKeypoints) {
    QTemporaryDir dir;
    EurocRecordingSummary summary;
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(replayExcerpt(dir, summary, camera));
    ASSERT_FALSE(QFile::exists(dir.filePath(QStringLiteral("fisheye_keypoints.bin"))));
    EXPECT_TRUE(camera->hostDetectorSlam());
    ASSERT_NE(camera->slam(), nullptr);
    ASSERT_NE(camera->map(), nullptr);
    SlamData* slam = camera->slam();
    EXPECT_TRUE(slam->lost());

    // The highest rate and map size shown while the excerpt plays.
    QObject* rate = findObject("slamRate");
    ASSERT_NE(rate, nullptr);
    double bestRate = 0;
    QObject::connect(slam, &AbstractData::dataFrameRateChanged, camera, [&] {
        bestRate = std::max(bestRate, slam->dataFrameRate());
    });
    QString rateText;
    // The poses are also recorded, with their timestamps, to be counted by those.
    const QString poses = dir.filePath(QStringLiteral("slam_poses.csv"));
    slam->setRecordPath(poses);
    slam->setRecording(true);
    clickItem(window(), findObject("slamSwitch"));
    EXPECT_TRUE(viewer->replay()->playing());
    ASSERT_TRUE(waitFor([&] { return !slam->lost(); }, 20000)) << "host SLAM delivered no pose";
    EXPECT_TRUE(waitFor([&] {
        if (bestRate > 0 && rateText.isEmpty()) {
            rateText = QQmlProperty::read(rate, "text").toString();
        }
        return bestRate > 0;
    }, 20000));
    EXPECT_NE(rateText, QStringLiteral("[SLAM]  @0fps"));
    // The excerpt plays once: the poses end half a second after its last IMU sample.
    QElapsedTimer sinceLastPose;
    sinceLastPose.start();
    QObject::connect(slam, &SlamData::matrixChanged, camera, [&] { sinceLastPose.restart(); });
    EXPECT_TRUE(waitFor([&] { return sinceLastPose.elapsed() > 2000; }, 30000)) << "the poses did not end";
    slam->setRecording(false);

    // The fusion filter publishes between the frames, the per-frame poses only at the cameras' 20 Hz.
    // How often it publishes depends on the machine's load, so only poses whose timestamps lie closer
    // together than half a frame period are counted.
    QFile file(poses);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readLine().trimmed(), slam->recordHeader().toLocal8Bit());
    std::vector<double> stamps;
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().split(',');
        ASSERT_GE(fields.size(), 10);
        stamps.push_back(fields[1].toLongLong() * 1e-6);
    }
    ASSERT_GE(stamps.size(), 20u);
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    int close = 0;
    for (std::size_t i = 1; i < stamps.size(); ++i) close += stamps[i] - stamps[i - 1] < 0.025;
    EXPECT_GE(close, 20) << stamps.size() << " poses over " << stamps.back() - stamps.front()
                         << " s: the fusion filter publishes between the frames";
    EXPECT_EQ(QQmlProperty::read(findObject("slamStatus"), "text").toString(), QString());
    QDir().mkpath(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS));
    EXPECT_TRUE(window()->grabWindow().save(QDir(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS)).filePath("slam_view_replay.png")));
}


// The stereo view's video button records the replayed pair into the capture folder, shows the
// files it writes while it runs, and a second click closes them: left.avi holds the excerpt's
// frames at the cameras' size.
TEST_F(CameraViewTest, VideoButtonRecordsTheStereoPairAndShowsItsFiles) {
    QTemporaryDir dir;
    EurocRecordingSummary summary;
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(replayExcerpt(dir, summary, camera));
    ASSERT_NO_FATAL_FAILURE(switchOnImuAndStereo(camera));
    QObject* stereoView = findObject("stereoView");
    QObject* button = stereoView->findChild<QObject*>("videoButton");
    QObject* label = stereoView->findChild<QObject*>("videoFileLabel");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(QQmlProperty::read(label, "visible").toBool());

    clickItem(window(), button);
    ASSERT_TRUE(camera->recording());
    EXPECT_TRUE(QQmlProperty::read(button, "checked").toBool());
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(label, "visible").toBool(); }, 1000));
    const QStringList lines = QQmlProperty::read(label, "text").toString().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
    const QString left = lines[1];
    EXPECT_TRUE(left.endsWith(QStringLiteral("/left.avi"))) << left.toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("/right.avi")));
    auto* leftImage = qobject_cast<FisheyeData*>(camera->stereo()->image(StereoData::Left));
    ASSERT_NE(leftImage, nullptr);
    const std::uint64_t from = leftImage->image()->generation();
    ASSERT_TRUE(waitFor([&] { return leftImage->image()->generation() >= from + 10; }, 5000));

    clickItem(window(), button);
    EXPECT_FALSE(camera->recording());
    EXPECT_FALSE(QQmlProperty::read(button, "checked").toBool());
    EXPECT_FALSE(QQmlProperty::read(label, "visible").toBool());
    cv::VideoCapture video(left.toStdString(), cv::CAP_FFMPEG);
    ASSERT_TRUE(video.isOpened()) << left.toStdString();
    cv::Mat frame;
    int frames = 0;
    while (video.read(frame)) {
        ++frames;
        EXPECT_EQ(frame.cols, 752);
        EXPECT_EQ(frame.rows, 480);
    }
    EXPECT_GE(frames, 10);
}


// The visible controls and texts of the window, in scene coordinates. `rect` is the control's own
// area; `shown` is that area cut to the window and to the clipping items above it. The group tells
// the drawer's (and other popups') items from the page's; `view` is the stream view the control
// belongs to, `scroller` the nearest area that scrolls it vertically, and `clipper` the nearest
// clipping item above it.
struct PlacedItem {
    QQuickItem* item;
    QRectF rect;
    QRectF shown;
    const QQuickItem* group;
    const QQuickItem* view;
    const QQuickItem* scroller;
    const QQuickItem* clipper;
};

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// A QML type derived from the stream views' frame (SlamView_QMLTYPE_12 derives from
// DisplayItem_QMLTYPE_3).
bool isStreamView(const QQuickItem* item) {
    for (const QMetaObject* meta = item->metaObject(); meta; meta = meta->superClass()) {
        if (QByteArray(meta->className()).startsWith("DisplayItem_QMLTYPE")) return true;
    }
    return false;
}

bool isControl(const QQuickItem* item) {
    // The SLAM view's small 3-D views are drawn under the areas that swap them with the main one.
    const QString name = item->objectName();
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider") ||
           item->inherits("QQuickSpinBox") || item->inherits("QQuickText") || item->inherits("QQuickTextInput") ||
           name == QLatin1String("swapSecond") || name == QLatin1String("swapThird");
}

struct Ancestry {
    QRectF clip;
    const QQuickItem* group = nullptr;
    const QQuickItem* view = nullptr;
    const QQuickItem* scroller = nullptr;
    const QQuickItem* clipper = nullptr;
};

void collectPlaced(QQuickItem* item, Ancestry up, std::vector<PlacedItem>& out) {
    if (!item->isVisible() || item->opacity() <= 0.0) return;
    const QRectF own = sceneRect(item);
    if (QByteArray(item->metaObject()->className()).contains("QQuickPopupItem")) up.group = item;
    if (isStreamView(item)) up.view = item;
    if (item->clip()) {
        up.clip = up.clip.intersected(own);
        up.clipper = item;
    }
    if (item->inherits("QQuickFlickable") && item->property("contentHeight").toReal() > item->height() + 0.5 &&
        item->property("interactive").toBool()) {
        up.scroller = item;
    }
    if (isControl(item)) {
        out.push_back({item, own, own.intersected(up.clip), up.group, up.view, up.scroller, up.clipper});
        // A control's own parts (indicator, content text) belong to it.
        return;
    }
    for (QQuickItem* child : item->childItems()) collectPlaced(child, up, out);
}

std::string describe(const QQuickItem* item) {
    std::string text = item->metaObject()->className();
    if (!item->objectName().isEmpty()) text += " " + item->objectName().toStdString();
    const QVariant label = item->property("text");
    if (label.isValid()) text += " \"" + label.toString().toStdString() + "\"";
    return text;
}

std::string describe(const QRectF& r) {
    return std::to_string(int(std::lround(r.x()))) + "," + std::to_string(int(std::lround(r.y()))) + " " +
           std::to_string(int(std::lround(r.width()))) + "x" + std::to_string(int(std::lround(r.height())));
}

// `inner` lies inside `outer`, give or take a pixel; vertically only when `vertical`.
bool inside(const QRectF& inner, const QRectF& outer, bool vertical = true) {
    const bool across = inner.left() >= outer.left() - 1.0 && inner.right() <= outer.right() + 1.0;
    return across && (!vertical || (inner.top() >= outer.top() - 1.0 && inner.bottom() <= outer.bottom() + 1.0));
}

// The faults a user meets in one laid-out window, one line each: a control of zero size, one that
// leaves its window, drawer, stream view or clipping area (a scrolling area may hold it above or
// below its visible part, but not beside it), a text or button too narrow for its text, an area
// that scrolls but shows none of its controls whole, and two controls of one group that overlap.
std::vector<std::string> layoutFaults(const std::vector<PlacedItem>& placed, const QRectF& window) {
    std::vector<std::string> faults;
    std::map<const QQuickItem*, bool> scrollerShowsOne;
    for (const PlacedItem& p : placed) {
        const bool text = p.item->inherits("QQuickText") || p.item->inherits("QQuickTextInput");
        if (text && p.item->property("text").toString().isEmpty()) continue;
        if (p.rect.width() < 1.0 || p.rect.height() < 1.0) {
            faults.push_back(describe(p.item) + " has zero size: " + describe(p.rect));
            continue;
        }
        const auto leaves = [&](const QRectF& outer, const char* what, bool vertical = true) {
            if (!inside(p.rect, outer, vertical))
                faults.push_back(describe(p.item) + " at " + describe(p.rect) + " leaves " + what + " " + describe(outer));
        };
        leaves(window, "the window", !p.scroller);
        if (p.group) leaves(sceneRect(p.group), "its popup", !p.scroller);
        if (p.view) leaves(sceneRect(p.view), "its stream view", !p.scroller);
        if (p.clipper) leaves(sceneRect(p.clipper), "its clipping area", !p.scroller);
        if (text && p.item->property("truncated").toBool())
            faults.push_back(describe(p.item) + " is cut short to " + describe(p.rect));
        // Unscaled widths: a drawer's switches are drawn at a scale.
        const double width = p.item->width();
        const double implicitWidth = p.item->implicitWidth();
        if (!text && p.item->inherits("QQuickAbstractButton") && width + 1.0 < implicitWidth)
            faults.push_back(describe(p.item) + " is " + std::to_string(int(width)) + " px wide for its " +
                             std::to_string(int(implicitWidth)) + " px");
        if (p.scroller) scrollerShowsOne[p.scroller] |= inside(p.rect, p.shown);
    }
    for (const auto& [scroller, showsOne] : scrollerShowsOne) {
        if (!showsOne) faults.push_back(describe(scroller) + " shows none of its controls whole: " + describe(sceneRect(scroller)));
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            if (placed[i].group != placed[j].group) continue;
            const QRectF common = placed[i].shown.intersected(placed[j].shown);
            if (common.width() > 1.0 && common.height() > 1.0) {
                faults.push_back(describe(placed[i].item) + " overlaps " + describe(placed[j].item) + " at " + describe(common));
            }
        }
    }
    return faults;
}

// The device page with the IMU, stereo and SLAM views on, at the 1024×768 default and two larger
// windows, with the drawer open and closed, in every language of the viewer: no control is hidden,
// cut or covered, and the accelerometer scale's labels show their whole text. Screenshots of each
// go to the build folder.
TEST_F(CameraViewTest, DevicePageLaysOutAtEverySizeDrawerStateAndLanguage) {
    QTemporaryDir dir;
    EurocRecordingSummary summary;
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(replayExcerpt(dir, summary, camera));
    ASSERT_NO_FATAL_FAILURE(switchOnImuAndStereo(camera));
    clickItem(window(), findObject("slamSwitch"));
    if (window()->screen()->geometry().width() < 1600 || window()->screen()->geometry().height() < 1000) {
        GTEST_SKIP() << "the screen is smaller than 1600x1000 (the offscreen platform's): viewer.Layout runs it on Xvfb";
    }
    QObject* page = qobject_cast<QQuickItem*>(findObject("swipeView"))->property("currentItem").value<QObject*>();
    ASSERT_NE(page, nullptr);
    QObject* drawer = findObject("cameraDrawer");
    struct Language {
        const char* name;
        TranslateController::Language id;
    };
    const Language languages[] = {{"en", TranslateController::English},
                                  {"fr", TranslateController::French},
                                  {"ja", TranslateController::Japanese},
                                  {"zh", TranslateController::Chinese}};
    const QSize sizes[] = {QSize(1024, 768), QSize(1280, 800), QSize(1600, 1000)};
    QDir().mkpath(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS));
    for (const Language& language : languages) {
        TranslateController::instance(viewer->engine())->loadLanguage(language.id);
        for (const QSize size : sizes) {
            for (const bool drawerOpen : {true, false}) {
                const std::string name = std::string(language.name) + "_" + std::to_string(size.width()) + "x" +
                                         std::to_string(size.height()) + (drawerOpen ? "_drawer" : "");
                SCOPED_TRACE(name);
                window()->setGeometry(QRect(QPoint(0, 0), size));
                ASSERT_TRUE(waitFor([&] { return window()->size() == size; }, 2000))
                    << window()->width() << "x" << window()->height();
                ASSERT_TRUE(QMetaObject::invokeMethod(page, drawerOpen ? "openDrawer" : "closeDrawer"));
                ASSERT_TRUE(waitFor([&] {
                    return readNumber(drawer, "position") == (drawerOpen ? 1.0 : 0.0) &&
                           QQmlProperty::read(drawer, "visible").toBool() == drawerOpen;
                }, 3000));
                // The layout settles over a few event-loop turns after a change, later on a loaded
                // machine: the page is read once two readings 100 ms apart place every item alike.
                const QRectF area(QPointF(0, 0), QSizeF(size));
                const auto read_page = [&] {
                    std::vector<PlacedItem> out;
                    collectPlaced(window()->contentItem(), Ancestry{area}, out);
                    return out;
                };
                const auto same_places = [](const std::vector<PlacedItem>& a, const std::vector<PlacedItem>& b) {
                    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PlacedItem& x, const PlacedItem& y) {
                        return x.item == y.item && x.rect == y.rect && x.group == y.group;
                    });
                };
                std::vector<PlacedItem> placed = read_page();
                bool settled = false;
                for (int reading = 0; reading < 50 && !settled; ++reading) {
                    spin(100);
                    std::vector<PlacedItem> again = read_page();
                    settled = same_places(placed, again);
                    placed = std::move(again);
                }
                ASSERT_TRUE(settled) << "the page still moves 5 s after the change";
                window()->grabWindow().save(
                    QDir(QString::fromUtf8(WQ_VIEWER_SCREENSHOTS)).filePath(QString::fromStdString("device_page_" + name + ".png")));
                ASSERT_GT(placed.size(), 30u);
                // The SLAM view's values and source buttons are there at every size.
                for (const char* shown : {"positionText", "source0", "source1", "saveMap", "loadMap"}) {
                    EXPECT_TRUE(std::any_of(placed.begin(), placed.end(), [&](const PlacedItem& p) {
                        return p.item->objectName() == QLatin1String(shown) && inside(p.rect, p.shown);
                    })) << shown << " is not shown whole";
                }
                for (const std::string& fault : layoutFaults(placed, area)) ADD_FAILURE() << fault;
                // The accelerometer's scale: every label lies inside its column, minus sign included.
                auto* accel = qobject_cast<QQuickItem*>(findObject("accelView"));
                ASSERT_NE(accel, nullptr);
                const QRectF column = sceneRect(accel);
                int scaleLabels = 0;
                for (const PlacedItem& p : placed) {
                    QQuickItem* up = p.item;
                    while (up && up->objectName() != QLatin1String("scale")) up = up->parentItem();
                    if (!up || !accel->isAncestorOf(up) || !p.item->inherits("QQuickText")) continue;
                    ++scaleLabels;
                    EXPECT_TRUE(column.contains(p.shown)) << describe(p.item) << " leaves the accelerometer's column: "
                                                          << describe(p.shown) << " of " << describe(column);
                }
                EXPECT_GE(scaleLabels, 9);
            }
        }
    }
    TranslateController::instance(viewer->engine())->loadLanguage(TranslateController::English);
}


// The byte position of record `k` of a record sequence file, from its index.
std::uint64_t recordPosition(const std::filesystem::path& path, std::size_t k) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> headerBuffer;
    std::vector<std::uint8_t> indexBuffer;
    const fbs::RecordSequenceHeader* header = parseHeader(file, "test", headerBuffer);
    const fbs::RecordSequenceIndex* index = header ? parseIndex(file, header->sequenceIndexPointer(), "test", indexBuffer) : nullptr;
    if (!index || !index->dataPointers() || index->dataPointers()->size() <= k) return 0;
    return index->dataPointers()->Get(static_cast<flatbuffers::uoffset_t>(k));
}

// A recording damaged after it was written: the replay names the file and the byte it stopped
// at, in the window and on the console, once the page has started it.
TEST_F(CameraViewTest, DamagedRecordingNamesTheFileAndTheByteItStoppedAt) {
    struct Row {
        const char* name;
        bool cut;  // else record 5 of the images is overwritten
        const char* text;
    };
    const Row rows[] = {
        {"images file cut short", true, "it was cut short"},
        {"one image record overwritten", false, "record 5 of 95"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::filesystem::path mav0 = std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0";
        writeEurocRecording(mav0, dir.path().toStdString());
        const std::filesystem::path images = std::filesystem::path(dir.path().toStdString()) / "fisheye_images.bin";
        const std::uint64_t size = std::filesystem::file_size(images);
        std::uint64_t expectedOffset = 0;
        if (row.cut) {
            std::filesystem::resize_file(images, size / 2);
            expectedOffset = size / 2;
        } else {
            expectedOffset = recordPosition(images, 5);
            ASSERT_GT(expectedOffset, 0u);
            std::fstream file(images, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(static_cast<std::streamoff>(expectedOffset));
            const std::string junk(64, '\xff');
            file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        }
        ScopedExpectedWarning warning(QStringLiteral("The replay of"));
        viewer::ViewerOptions options = fastOptions();
        options.replayFolder = dir.path();
        startViewer(options);
        ASSERT_TRUE(viewer->replay()->running()) << viewer->replay()->message().toStdString();
        CameraDevice* camera = nullptr;
        ASSERT_NO_FATAL_FAILURE(waitForPage(camera));
        EXPECT_EQ(viewer->replay()->message(), QString());
        clickItem(window(), findObject("stereoSwitch"));
        ASSERT_TRUE(waitFor([&] { return !viewer->replay()->message().isEmpty(); }, 10000));
        const QString message = viewer->replay()->message();
        EXPECT_TRUE(message.contains(QString::fromStdString(images.string()))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("at byte %1:").arg(expectedOffset))) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(row.text))) << message.toStdString();
        EXPECT_EQ(warning.seen(), 1);
        stopViewer();
    }
}


// The open drawer leaves the window's header free: the menu button closes and reopens it, and
// Escape closes it.
TEST_F(CameraViewTest, DrawerLeavesTheHeaderReachable) {
    plug("SN-VIEWER-DRAWER", (1u << 2) | (1u << 1));
    startViewer();
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(waitForPage(camera));
    QObject* drawer = findObject("cameraDrawer");
    auto* toolBar = qobject_cast<QQuickItem*>(findObject("toolBar"));
    ASSERT_NE(toolBar, nullptr);
    const QRectF header = toolBar->mapRectToScene(QRectF(0, 0, toolBar->width(), toolBar->height()));
    const QRectF drawerRect(readNumber(drawer, "x"), readNumber(drawer, "y"), readNumber(drawer, "width"),
                            readNumber(drawer, "height"));
    EXPECT_FALSE(drawerRect.intersects(header)) << drawerRect.y() << " against a header " << header.height() << " high";
    EXPECT_DOUBLE_EQ(drawerRect.bottom(), window()->height());

    clickItem(window(), findObject("menuButton"));
    ASSERT_TRUE(waitFor([&] { return readNumber(drawer, "position") == 0.0; }, 3000)) << readNumber(drawer, "position");
    clickItem(window(), findObject("menuButton"));
    ASSERT_TRUE(waitFor([&] { return readNumber(drawer, "position") == 1.0; }, 3000)) << readNumber(drawer, "position");
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return readNumber(drawer, "position") == 0.0; }, 3000)) << readNumber(drawer, "position");
}

TEST_F(CameraViewTest, LiveDeviceShowsImuAndFisheyeImages) {
    const int video = capture.addDevice("Nembra vSLAM");
    const auto id = plug("SN-VIEWER-LIVE", (1u << 2) | (1u << 1));
    startViewer();
    CameraDevice* camera = nullptr;
    ASSERT_NO_FATAL_FAILURE(waitForPage(camera));
    Feeder feeder(hid, capture, id, video);
    ASSERT_NO_FATAL_FAILURE(switchOnImuAndStereo(camera));

    // The IMU rate over the measured interval between two ticks; the gauge moves meanwhile.
    RateReadings rates(camera);
    QObject* accelBar = findObject("accelView")->findChild<QObject*>("barX");
    const double accelBefore = readNumber(accelBar, "value");
    ASSERT_TRUE(waitFor([&] { return rates.size() >= 3; }, 5000));
    EXPECT_NEAR(rates.imuRate(), 200, 20) << rates.lastSeconds() << " s";
    EXPECT_NE(readNumber(accelBar, "value"), accelBefore) << camera->imu()->accel()->x() << " " << camera->imu()->accel()->z();

    // Two grabs 200 ms apart differ inside the stereo view; a sampled pixel shows the source
    // pixel it maps to in one of the last two frames pushed.
    auto* painter = qobject_cast<QQuickItem*>(findObject("stereoPainter"));
    ASSERT_NE(painter, nullptr);
    ASSERT_TRUE(waitFor([&] { return readNumber(painter, "sourceWidth") == kWidth; }, 2000));
    const PaintedPicture first = grabPicture(window(), painter);
    spin(200);
    const PaintedPicture second = grabPicture(window(), painter);
    ASSERT_GT(second.scaledWidth, 0);
    const QRect area = painter->mapRectToScene(QRectF(0, 0, painter->width(), painter->height())).toAlignedRect();
    EXPECT_NE(first.grab.copy(area), second.grab.copy(area));
    {
        feeder.pauseFrames(true);
        spin(300);  // the last frame is painted
        const PaintedPicture still = grabPicture(window(), painter);
        const std::vector<PushedPair> last = feeder.lastPairs();
        for (const auto& [i, j] : {std::pair{still.scaledWidth / 3, still.scaledHeight / 2}, std::pair{still.scaledWidth - 2, 3}}) {
            const int sx = PaintedPicture::sourceIndex(i, kWidth, still.scaledWidth);
            const int sy = PaintedPicture::sourceIndex(j, kHeight, still.scaledHeight);
            const int drawn = qGray(still.grab.pixel(QPoint(int(std::lround(still.origin.x())) + i, int(std::lround(still.origin.y())) + j)));
            bool matches = false;
            for (const PushedPair& pair : last)
                matches = matches || drawn == pair.left.at<uint8_t>(sy, sx);
            EXPECT_TRUE(matches) << "scene pixel (" << i << ", " << j << ") drew " << drawn << " for source (" << sx << ", " << sy << ")"
                                 << " expected " << int(last[0].left.at<uint8_t>(sy, sx)) << " or " << int(last[1].left.at<uint8_t>(sy, sx))
                                 << " origin " << still.origin.x() << "," << still.origin.y() << " scaled " << still.scaledWidth << "x" << still.scaledHeight
                                 << " painter " << painter->width() << "x" << painter->height();
        }
        // The keypoint at (12, 7) is drawn green over its mapped pixel.
        const double ration = QQmlProperty::read(painter, "imageRation").toDouble();
        const QPoint keypoint(int(std::floor(still.origin.x() + 12 * ration)), int(std::floor(still.origin.y() + 7 * ration)));
        // The point's pen is antialiased: green dominates.
        const QColor colour = still.grab.pixelColor(keypoint);
        EXPECT_TRUE(colour.green() > 180 && colour.red() < 80 && colour.blue() < 80) << colour.name().toStdString();

        // "Save image" of the stream as it stands: left.png and right.png are each one of the
        // last two frames pushed (with the frames still paused, a loaded machine cannot have
        // pushed newer ones before the model got the last).
        QObject* stereoView = findObject("stereoView");
        ASSERT_TRUE(QMetaObject::invokeMethod(stereoView, "saveImage"));
        const QDir folder(QQmlProperty::read(stereoView, "path").toString());
        const cv::Mat left = cv::imread(folder.filePath("left.png").toStdString(), cv::IMREAD_UNCHANGED);
        const cv::Mat right = cv::imread(folder.filePath("right.png").toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(last.size(), 2u);
        EXPECT_TRUE(samePixels(left, last[0].left) || samePixels(left, last[1].left));
        EXPECT_TRUE(samePixels(right, last[0].right) || samePixels(right, last[1].right));
        feeder.pauseFrames(false);
    }

    // Recording: exactly 60 frames pushed while it is on give two videos of 60 frames.
    feeder.pauseFrames(true);
    spin(100);
    ASSERT_TRUE(capture.waitFramesConsumed(video));
    const QDir videos(camera->setRecording(true));
    std::vector<PushedPair> pushed;
    for (int k = 0; k < 60; ++k) {
        pushed.push_back(feeder.pushFrame());
        ASSERT_TRUE(capture.waitFramesConsumed(video));
    }
    EXPECT_TRUE(camera->setRecording(false).isEmpty());
    feeder.pauseFrames(false);
    for (const auto& [name, right] : {std::pair{"left.avi", false}, std::pair{"right.avi", true}}) {
        SCOPED_TRACE(name);
        cv::VideoCapture reader(videos.filePath(QString::fromLatin1(name)).toStdString(), cv::CAP_FFMPEG);
        ASSERT_TRUE(reader.isOpened());
        std::vector<cv::Mat> frames;
        cv::Mat frame;
        while (reader.read(frame)) {
            cv::Mat grey;
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            frames.push_back(grey);
        }
        ASSERT_EQ(frames.size(), 60u);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(frames[k].cols, kWidth);
            ASSERT_EQ(frames[k].rows, kHeight);
            const double psnr = cv::PSNR(frames[k], right ? pushed[k].right : pushed[k].left);
            EXPECT_GE(psnr, 30.0) << "frame " << k;
        }
    }
}

}  // namespace
}  // namespace wq::test
