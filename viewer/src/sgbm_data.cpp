/*
 * Shows the depth or disparity frames of a wq::SgbmCamera as coloured RGB images and derives
 * readings from the depth: a value at two chosen points and an average over a rectangle. onFrame
 * picks the frames of the current mode, processDepth or processDisparity colours them, and
 * publishRgb hands the result to the ImageData. Camera settings live in m_config behind a mutex
 * and take effect by stopping and restarting the stream, whereas display settings are read anew
 * for each frame. A one-second timer turns the frame count into the frame rate.
 */
#include "viewer/src/sgbm_data.h"

#include "viewer/src/sdk_call.h"
#include "viewer/src/sgbm_processing.h"

#include <QDebug>
#include <QImage>
#include <QThread>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Every 20th depth frame computes the rectangle average; the count is shared by all SGBM models of
// the process and advances only while their average is on.
std::atomic<int> s_averageCount{0};

}  // namespace

SgbmData::SgbmData(std::shared_ptr<wq::SgbmCamera> camera, QObject* parent)
    : QObject(parent), m_camera(std::move(camera)) {
    // The methods below use m_camera unchecked, so an empty pointer must not get past this point.
    if (!m_camera) throw std::runtime_error("Invalid VSC");
    m_image = new ImageData(this);
    // A starting value only: publishRgb switches the type to Color with the first frame, and
    // saveImage refuses the image until then.
    m_image->setType(ImageData::Float);
    m_config.enable_disparity = 1;
    m_secondTimer = new QTimer(this);
    m_secondTimer->setInterval(1000);
    connect(m_secondTimer, &QTimer::timeout, this, &SgbmData::onSecond);
    m_secondTimer->start();
}

SgbmData::~SgbmData() {
    // The callback captures `this` and must not outlive the model.
    if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_camera->unregisterCallback(m_callbackId); });
}

ImageData* SgbmData::image() const { return m_image; }
int SgbmData::depth() const { return m_depth; }
int SgbmData::frameRate() const { return m_frameRate; }
int SgbmData::centerAvgPx() const { return m_centerAvgPx; }
bool SgbmData::pixelShow() const { return m_pixelShow; }

void SgbmData::setPixelShow(bool pixelShow) {
    m_pixelShow = pixelShow;
    emit pixelShowChanged(pixelShow);
}

int SgbmData::width() const { return m_width; }
int SgbmData::height() const { return m_height; }
bool SgbmData::isEnable() const { return m_isEnable; }
int SgbmData::viewWidth() const { return m_viewWidth; }
int SgbmData::viewHeight() const { return m_viewHeight; }
int SgbmData::resolution() const { return m_resolution; }

// Updates the property alone; setSgbmResolution is the one that talks to the camera.
void SgbmData::setResolution(int resolution) {
    if (m_resolution == resolution) return;
    m_resolution = resolution;
    emit resolutionChanged();
}

int SgbmData::colorIndex() const { return m_colorIndex; }

void SgbmData::setColorIndex(int colorIndex) {
    if (m_colorIndex == colorIndex) return;
    m_colorIndex = colorIndex;
    emit colorIndexChanged();
}

// Returns a copy, so callers work on one consistent set of values while a setter may be changing
// the original.
wq::sgbm_config SgbmData::config() const {
    std::lock_guard lock(m_configMutex);
    return m_config;
}

void SgbmData::startStream() {
    // The copy is taken first so that the mutex is not held during the SDK call; a frame handled
    // meanwhile needs the same mutex in processDepth.
    const wq::sgbm_config record = config();
    viewer::sdkCall("start", [&] { return m_camera->start(record); });
}

// Applies one change to the config between a stop and a start. The inner block must end before
// startStream, which locks the same mutex again through config(). The camera is started afterwards
// even if it was not running before.
template <typename Change>
void SgbmData::restartWith(Change change) {
    viewer::sdkCall("stop", [&] { return m_camera->stop(); });
    {
        std::lock_guard lock(m_configMutex);
        change(m_config);
    }
    startStream();
}

void SgbmData::reset() {
    // The empty change leaves the config as it is, so this is a plain restart.
    restartWith([](wq::sgbm_config&) {});
}

void SgbmData::setSource(QString string) {
    viewer::sdkCall("stop", [&] { return m_camera->stop(); });
    {
        std::lock_guard lock(m_configMutex);
        // The comparison is exact: "HW" gives 0 and anything else, "hw" included, gives 1.
        m_sourceFlag = string == "HW" ? 0 : 1;
    }
    startStream();
}

void SgbmData::setEnableDewarp(bool enable) {
    restartWith([enable](wq::sgbm_config& c) { c.enable_dewarp = enable ? 1 : 0; });
}
void SgbmData::setZoomFactor(float zoom_factor) {
    restartWith([zoom_factor](wq::sgbm_config& c) { c.dewarp_zoom_factor = zoom_factor; });
}
void SgbmData::setBaseline(float baseline) {
    restartWith([baseline](wq::sgbm_config& c) { c.baseline = baseline; });
}
void SgbmData::setFOV(float fov) {
    restartWith([fov](wq::sgbm_config& c) { c.fov = fov; });
}
void SgbmData::setMaxDisparity(uchar max_disparity) {
    restartWith([max_disparity](wq::sgbm_config& c) { c.disparity_confidence_threshold = max_disparity; });
}
void SgbmData::setMaxDistance(int maxDistance) {
    restartWith([maxDistance](wq::sgbm_config& c) { c.max_distance = static_cast<std::uint16_t>(maxDistance); });
}
void SgbmData::setMinDistance(int minDistance) {
    // In millimetres: processDepth divides by 1000, so 300 becomes a near limit of 0.3 m. The
    // field has 16 bits, so values must lie within 0 to 65535.
    restartWith([minDistance](wq::sgbm_config& c) { c.min_distance = static_cast<std::uint16_t>(minDistance); });
}

// This and the following switches need no restart, as they act on frames after they arrive; this
// one also decides which frame type onFrame accepts.
void SgbmData::setDepth(bool isDepth) { m_depthMode = isDepth; }
void SgbmData::setEnableFillHoles(bool isFillHoles) { m_fillHoles = isFillHoles; }
void SgbmData::setEnableCenterAvgPx(bool isCenterAvgPx) { m_averageOn = isCenterAvgPx; }
void SgbmData::setHoleSize(int holeSize) { m_holeSize = holeSize; }
void SgbmData::setHoleMin(int holeMin) { m_holeMin = static_cast<std::uint16_t>(holeMin); }
void SgbmData::setHoleMax(int holeMax) { m_holeMax = static_cast<std::uint16_t>(holeMax); }

void SgbmData::setX(int x) {
    // An x of -1 turns off the reading that processDepth reports through depthChanged.
    m_x = x;
    emit xChanged(x);
}
void SgbmData::setY(int y) {
    m_y = y;
    emit yChanged(y);
}

// The four rectangle setters act one by one, so a frame arriving between two calls can see the new
// width with the old height.
void SgbmData::setCenterAvgWidth(int centerAvgWidth) { m_rect.setWidth(centerAvgWidth); }
void SgbmData::setCenterAvgHeight(int centerAvgHeight) { m_rect.setHeight(centerAvgHeight); }
void SgbmData::setCenterAvgX(int x) { m_rect.setX(x); }
void SgbmData::setCenterAvgY(int y) { m_rect.setY(y); }

void SgbmData::control(bool enable) {
    // Removing the old callback first keeps a repeated control(true) from handling each frame
    // twice.
    if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_camera->unregisterCallback(m_callbackId); });
    m_callbackId = -1;
    if (enable) {
        m_callbackId = viewer::sdkCall(
            "registerCallback",
            [&] { return m_camera->registerCallback([this](const wq::SgbmImage& f) { onFrame(f); }); }, -1);
        // Started after registering, so the first frames already find the callback.
        startStream();
        const int current =
            viewer::sdkCall("getSgbmResolution", [&] { return static_cast<int>(m_camera->getSgbmResolution()); }, 0);
        // Brings the property in line with what the camera reports, or with 0 when the query
        // throws.
        setResolution(current);
    } else {
        viewer::sdkCall("stop", [&] { return m_camera->stop(); });
    }
    // The view's switch stays disabled while the stream settles.
    m_isEnable = false;
    emit isEnableChanged(false);
    // Blocks the calling thread, so the two signals around it are 100 ms apart.
    QThread::msleep(100);
    m_isEnable = true;
    emit isEnableChanged(true);
    m_running = enable;
}

void SgbmData::setViewSize(int w, int h) {
    // Integer division: a view of 1280 × 720 gives 426 × 360 here, while the image below still
    // gets the full size.
    m_viewHeight = h / 2;
    m_viewWidth = w / 3;
    emit viewHeightChanged(m_viewHeight);
    emit viewWidthChanged(m_viewWidth);
    m_image->setViewerSize(w, h);
}

bool SgbmData::setSgbmResolution(int resolution) {
    // The current value counts as success without an SDK call.
    if (resolution == m_resolution) return true;
    m_resolution = resolution;
    const auto value = static_cast<wq::SgbmCamera::Resolution>(resolution);
    const bool ok = viewer::sdkCall("setSgbmResolution", [&] { return m_camera->setSgbmResolution(value); });
    if (!ok) qDebug() << "set sgbm resolution failed";
    return ok;
}

bool SgbmData::saveImage(const QString& path) {
    if (!m_running || !m_image) return false;
    const ImageData::Frame frame = m_image->frame();
    // Only an image from publishRgb passes. A negative size is raised to 0 before the unsigned
    // cast, and the product is computed in 64 bits so that it cannot wrap.
    if (frame.type != ImageData::Color || frame.width <= 0 || frame.height <= 0 || !frame.data ||
        static_cast<std::uint64_t>(std::max(frame.dataSize, 0)) <
            3ull * static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height))
        return false;
    QImage picture(frame.width, frame.height, QImage::Format_RGB888);
    if (picture.isNull()) return false;
    // Copied row by row because QImage pads its rows to 4 bytes while the frame is packed: at
    // width 321 a row has 963 bytes but takes 964.
    for (int r = 0; r < frame.height; ++r)
        std::memcpy(picture.scanLine(r), frame.data.get() + static_cast<std::size_t>(r) * frame.width * 3,
                    static_cast<std::size_t>(frame.width) * 3);
    return picture.save(path);
}

bool SgbmData::isRunning() const { return m_running; }
void SgbmData::setQueryX(int x) { m_queryX = x; }
void SgbmData::setQueryY(int y) { m_queryY = y; }
int SgbmData::queryDepth() const { return m_queryDepth; }

void SgbmData::onSecond() {
    // Reading and clearing in one atomic step loses no frame counted in between.
    m_frameRate = m_frameCount.exchange(0);
    emit frameRateChanged(m_frameRate);
}

void SgbmData::onFrame(const wq::SgbmImage& frame) {
    if (frame.width == 0 || frame.height == 0) return;
    const bool depthMode = m_depthMode;
    const int wanted = depthMode ? wq::SgbmImage::SGBM_DEPTH_DATA : wq::SgbmImage::SGBM_DATA;
    // Frames of another type are dropped before the count, so they do not add to the frame rate.
    if (frame.type != wanted) return;
    const std::uint64_t bytesPerPixel = depthMode ? 2 : 1;
    // The size limits are tested before the product, which then stays below 2^33, and they also
    // make the int casts below exact. A 640 × 480 depth frame needs 614400 bytes, a disparity
    // frame half of that.
    if (frame.width > 0xFFFFu || frame.height > 0xFFFFu || !frame.data || frame.dataSize < 0 ||
        static_cast<std::uint64_t>(frame.dataSize) < bytesPerPixel * frame.width * frame.height) {
        qDebug().noquote() << QString("SGBM frame of %1 bytes is too short for %2x%3")
                                  .arg(frame.dataSize)
                                  .arg(frame.width)
                                  .arg(frame.height);
        return;
    }
    const int w = static_cast<int>(frame.width);
    const int h = static_cast<int>(frame.height);
    if (depthMode)
        processDepth(frame, w, h);
    else
        processDisparity(frame, w, h);
}

void SgbmData::processDepth(const wq::SgbmImage& frame, int w, int h) {
    ++m_frameCount;
    // OpenCV reads the pixels as 16-bit words: an odd address gets an aligned copy.
    cv::Mat source(h, w, CV_16UC1, const_cast<std::uint8_t*>(frame.data.get()));
    if (reinterpret_cast<std::uintptr_t>(frame.data.get()) % alignof(std::uint16_t) != 0) {
        cv::Mat aligned(h, w, CV_16UC1);
        std::memcpy(aligned.data, frame.data.get(), aligned.total() * 2);
        source = aligned;
    }
    // Switched-off filling is passed on as size 0, so both cases share one call.
    const int holeSize = m_fillHoles ? m_holeSize.load() : 0;
    const cv::Mat depth = sgbmFillHoles(source, holeSize, static_cast<std::uint16_t>(m_holeMin.load()),
                                        static_cast<std::uint16_t>(m_holeMax.load()));
    // One copy per frame, so the near and far limits come from the same settings.
    const wq::sgbm_config record = config();
    const double farM = sgbmFarMetres(w, record.max_distance);
    const double nearM = record.min_distance / 1000.0;

    const int qx = m_queryX, qy = m_queryY;
    // Reads the depth after hole filling, row first. A point outside the frame leaves the last
    // value in place.
    if (qx >= 0 && qy >= 0 && qx < w && qy < h) m_queryDepth = depth.at<std::uint16_t>(qy, qx);

    const int x = m_x, y = m_y;
    // Position in row order: at width 640, x = 5 and y = 2 give 1285. The 64-bit type keeps a
    // large y from overflowing.
    const long long index = static_cast<long long>(y) * w + x;
    if (x != -1 && index >= 0 && index < static_cast<long long>(w) * h) {
        const int value = depth.ptr<std::uint16_t>()[index];
        m_depth = value;
        if (value != 0) {
            emit depthChanged(value);
        } else {
            // Zero readings are reported once every 30.
            if (m_zeroDepthCount % 30 == 0) emit depthChanged(0);
            // A nonzero reading does not reset the count, so the 1st, 31st and 61st zero are
            // reported whatever comes between them.
            ++m_zeroDepthCount;
        }
    }

    long long sum = 0, count = 0;
    const auto* values = depth.ptr<std::uint16_t>();  // continuous: the frame or a new matrix
    // The order of the conditions matters: the shared count moves only when the average is on, and
    // the pixels are summed only on the frames it selects.
    if (m_averageOn && everyTwentiethFrame(s_averageCount) &&
        sumInsideBox(m_rect.snapshot(), w, h, [values](std::size_t i) { return values[i]; }, sum, count)) {
        // The max avoids a division by zero when no pixel was counted; the quotient is truncated.
        m_centerAvgPx = static_cast<int>(sum / std::max(count, 1LL));
        emit centerAvgPxChanged(m_centerAvgPx);
    }

    cv::Mat rgb;
    // The chosen colour map applies only while hole filling is on; otherwise JET is used.
    sgbmColorize(depth, nearM, farM, m_fillHoles ? m_colorIndex.load() : cv::COLORMAP_JET, rgb);
    publishRgb(rgb);
}

void SgbmData::processDisparity(const wq::SgbmImage& frame, int w, int h) {
    ++m_frameCount;
    // Wraps the frame's memory without copying, which is enough because the matrix is not used
    // after this method returns.
    const cv::Mat disparity(h, w, CV_8UC1, const_cast<std::uint8_t*>(frame.data.get()));
    cv::Mat rgb;
    sgbmColorizeDisparity(disparity, !m_fillHoles, rgb);
    publishRgb(rgb);
}

void SgbmData::publishRgb(const cv::Mat& rgb) {
    const std::size_t bytes = rgb.total() * 3;
    // The matrix belongs to the caller and may have padded rows, so the pixels move into a packed
    // buffer whose ownership passes to the shared pointer. `rgb` must have three 8-bit channels:
    // 640 × 480 gives 921600 bytes.
    auto* copy = new unsigned char[bytes];
    for (int r = 0; r < rgb.rows; ++r)
        std::memcpy(copy + static_cast<std::size_t>(r) * rgb.cols * 3, rgb.ptr(r), static_cast<std::size_t>(rgb.cols) * 3);
    m_image->setType(ImageData::Color);
    m_image->set(rgb.cols, rgb.rows, std::shared_ptr<const unsigned char>(copy, std::default_delete<unsigned char[]>()),
                 static_cast<int>(bytes));
}
