/*
 * Runs a ToF camera and turns its depth frames into a float image in metres, with readings for a
 * chosen pixel, a query point and a box average. Each frame is checked for size first, then serves
 * a waiting point cloud request, the image and the readings. Settings travel the other way, each
 * camera call wrapped in `sdkCall`. The view positions are set from outside while frames are being
 * read, so the frame code copies them before use. Saving a picture takes the last stored image,
 * colours it and converts it for Qt.
 */
#include "viewer/src/tof_data.h"

#include "viewer/src/calibration_json.h"
#include "viewer/src/sdk_call.h"
#include "viewer/src/tof_processing.h"

#include <wq/point_cloud.h>

#include <QDebug>
#include <QImage>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Every 20th frame of each depth type computes the box average; the counts are shared by all ToF
// models of the process and advance only while their average is on.
std::atomic<int> s_averageCount16{0};
std::atomic<int> s_averageCount32{0};

// Library work mode of the ToF processing for a mode (IQMIX, LABELIZE, M2MIX) and a modulation
// frequency (single, dual).
constexpr int kLibraryModes[3][2] = {{1, 0}, {3, 2}, {5, 4}};

// Upper bounds are exclusive: with a width of 640, x = 639 is inside and 640 is not. An empty
// frame contains no point.
bool inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; }

// Pixel i of a frame's bytes; frames need not be aligned for their pixel type.
template <typename T>
T pixelAt(const unsigned char* bytes, std::size_t i) {
    T value;
    // Copying the bytes avoids a misaligned read through a cast pointer. The index counts pixels,
    // so it is scaled by the pixel size.
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    return value;
}

// A finite millimetre value that fits an int, or nothing.
bool toMillimetres(double metres, int& mm) {
    const double v = metres * 1000.0;
    // NaN, infinities and values outside int are refused before the cast, which would be undefined
    // for them. Otherwise the fraction is cut: 1.2347 m gives 1234.
    if (!std::isfinite(v) || v <= std::numeric_limits<int>::min() || v >= std::numeric_limits<int>::max())
        return false;
    mm = static_cast<int>(v);
    return true;
}

}  // namespace

TofData::TofData(std::shared_ptr<wq::TofCamera> tof, QObject* parent)
    : AbstractImageData(true, parent), m_tof(std::move(tof)) {
    // Later code, the destructor included, uses m_tof without a null test and relies on this
    // check.
    if (!m_tof) throw std::runtime_error("Invalid TofCamera");
    setVideoFrameRate(15);
    m_image = new ImageData(this);
    // Both depth formats end up as float pixels in metres, so one image type serves them.
    m_image->setType(ImageData::Float);
    viewer::sdkCall("setStreamMode", [&] { return m_tof->setStreamMode(static_cast<wq::TofCamera::StreamMode>(0)); });
    m_manufacturer = viewer::sdkCall("getManufacturer", [&] { return static_cast<int>(m_tof->getManufacturer()); }, 0);
    emit manufacturerChanged();
}

TofData::~TofData() {
    // The callback holds a plain pointer to this object, so it is unregistered before the members
    // go away.
    if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
    viewer::sdkCall("stop", [&] { return m_tof->stop(); });
}

ImageData* TofData::image() const { return m_image; }
int TofData::framerate() const { return m_framerate; }
double TofData::maxDistance() const { return m_maxDistance; }
double TofData::minDistance() const { return m_minDistance; }
bool TofData::pixelShow() const { return m_pixelShow; }

void TofData::setPixelShow(bool pixelShow) {
    m_pixelShow = pixelShow;
    emit pixelShowChanged(pixelShow);
}

int TofData::depth() const { return m_depth; }
int TofData::centerAvgPx() const { return m_centerAvgPx; }
int TofData::manufacturer() const { return m_manufacturer; }

void TofData::setManufacturer(int manufacturer) {
    if (m_manufacturer == manufacturer) return;
    m_manufacturer = manufacturer;
    emit manufacturerChanged();
}

int TofData::registerFrames() {
    // The callback captures this without a guard, so whoever stores the id has to unregister it
    // before the model ends. The -1 is the value that marks no registration in the rest of the
    // class.
    return viewer::sdkCall(
        "registerCallback", [&] { return m_tof->registerCallback([this](const wq::DepthImage& f) { onFrame(f); }); },
        -1);
}

void TofData::control(bool enable) {
    if (enable) {
        // An earlier registration is dropped first; otherwise its id would be lost and each frame
        // would arrive twice.
        if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
        m_callbackId = registerFrames();
        // The settings are sent again before each start, so values chosen while the camera was off
        // are in force.
        RefreshSonyTofSetting();
        viewer::sdkCall("start", [&] { return m_tof->start(); });
    } else {
        // A camera started through startOrStop(true) is not stopped from here; the call returns
        // without a pause or a signal until startOrStop(false) releases it.
        if (m_externallyStarted) return;
        if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
        m_callbackId = -1;
        viewer::sdkCall("stop", [&] { return m_tof->stop(); });
    }
    // The view's switch stays disabled while the camera settles.
    m_isEnable = false;
    // Blocks the calling thread for a tenth of a second; m_running changes only afterwards.
    QThread::msleep(100);
    m_running = enable;
    m_isEnable = true;
    // The signal's value is inverted: 0 means running and 1 means stopped.
    emit tofRunning(enable ? 0 : 1);
}

bool TofData::isEnable() { return m_isEnable; }

bool TofData::startOrStop(bool isStart) {
    if (isStart) {
        // False here means that the camera already runs and nothing was changed, not that a start
        // failed.
        if (m_running) return false;
        m_callbackId = registerFrames();
        RefreshSonyTofSetting();
        m_running = true;
        m_externallyStarted = true;
        return viewer::sdkCall("start", [&] { return m_tof->start(); });
    }
    if (!m_running) return false;
    // Only gives up the outside claim: the camera goes on delivering, and the next control(false)
    // is allowed to stop it.
    m_externallyStarted = false;
    return true;
}

// Library mode, resolution and frame rate go out in one call, so changing one of them sends the
// other two again.
bool TofData::RefreshSonyTofSetting() {
    const auto libMode = static_cast<wq::TofCamera::SonyTofLibMode>(m_libraryMode);
    const auto resolution = static_cast<wq::TofCamera::Resolution>(m_resolution);
    const auto fps = static_cast<wq::TofCamera::Framerate>(m_fps);
    const bool ok = viewer::sdkCall("setSonyTofSetting", [&] { return m_tof->setSonyTofSetting(libMode, resolution, fps); });
    if (!ok) qDebug() << "setSonyTofSetting failed";
    return ok;
}

void TofData::updateLibraryMode() {
    // Row is the mode, column the frequency: mode 2 with frequency 1 gives 4. A pair outside the
    // table leaves the previous library mode in place.
    if (m_mode >= 0 && m_mode <= 2 && m_frequency >= 0 && m_frequency <= 1)
        m_libraryMode = kLibraryModes[m_mode][m_frequency];
}

int TofData::mode() { return m_mode; }
int TofData::frequency() { return m_frequency; }
int TofData::resolution() { return m_resolution; }
int TofData::fps() { return m_fps; }

void TofData::setMode(int mode) {
    if (m_mode == mode) return;
    m_mode = mode;
    // Has to come before the refresh, which sends m_libraryMode and not m_mode.
    updateLibraryMode();
    RefreshSonyTofSetting();
}

void TofData::setFrequency(int frequency) {
    if (m_frequency == frequency) return;
    m_frequency = frequency;
    updateLibraryMode();
    RefreshSonyTofSetting();
}

void TofData::setResolution(int resolution) {
    if (m_resolution == resolution) return;
    m_resolution = resolution;
    RefreshSonyTofSetting();
}

void TofData::setFps(int fps) {
    if (m_fps == fps) return;
    m_fps = fps;
    RefreshSonyTofSetting();
}

void TofData::setFramerate(int framerate) {
    if (m_framerate == framerate) return;
    m_framerate = framerate;
    emit framerateChanged(framerate);
    // The new value is stored and announced before the camera is asked; the video frame rate
    // follows only if the camera accepts it.
    if (viewer::sdkCall("setFramerate", [&] { return m_tof->setFramerate(static_cast<float>(framerate)); }))
        setVideoFrameRate(framerate);
}

// Forwards the mode without storing it, so there is no value here to compare with or send again.
bool TofData::setDistanceMode(int distanceMode) {
    const auto mode = static_cast<wq::TofCamera::DistanceMode>(distanceMode);
    const bool ok = viewer::sdkCall("setDistanceMode", [&] { return m_tof->setDistanceMode(mode); });
    if (!ok) qDebug() << "setDistanceMode failed";
    return ok;
}

bool TofData::setLibWorkMode(int workMode) {
    const auto mode = static_cast<wq::TofCamera::SonyTofLibMode>(workMode);
    const bool ok = viewer::sdkCall("setLibWorkMode", [&] { return m_tof->setLibWorkMode(mode); });
    // The ToF processing takes its time to switch; the view waits for it.
    QThread::msleep(500);
    if (!ok) qDebug() << "setLibWorkMode failed";
    return ok;
}

void TofData::setTofIrGamma(double gamma) {
    viewer::sdkCall("setTofIrGamma", [&] {
        m_tof->setTofIrGamma(gamma);
        // The wrapped call yields no result used here, so the lambda reports success itself.
        return true;
    });
}

void TofData::setMaxDistance(double maxDistance) {
    // The limits take effect in toMat(), which passes them to the colouring; the pixel and average
    // readings are not limited by them.
    m_maxDistance = maxDistance;
    emit maxDistanceChanged(maxDistance);
}

void TofData::setMinDistance(double minDistance) {
    m_minDistance = minDistance;
    emit minDistanceChanged(minDistance);
}

// Not checked here, since the frame size may differ later; inside() tests the position against
// each frame.
void TofData::setX(int x) { m_x = x; }
void TofData::setY(int y) { m_y = y; }
void TofData::setViewSize(int w, int h) { m_image->setViewerSize(w, h); }

void TofData::setCenterAvgX(int x) { m_box.setX(x); }
void TofData::setCenterAvgY(int y) { m_box.setY(y); }
void TofData::setCenterAvgWidth(int centerAvgWidth) { m_box.setWidth(centerAvgWidth); }
void TofData::setCenterAvgHeight(int centerAvgHeight) { m_box.setHeight(centerAvgHeight); }
void TofData::setEnableCenterAvgPx(bool isCenterAvgPx) { m_averageOn = isCenterAvgPx; }

bool TofData::isRunning() const { return m_running; }
void TofData::setQueryX(int x) { m_queryX = x; }
void TofData::setQueryY(int y) { m_queryY = y; }
int TofData::queryDepth() const { return m_queryDepth; }

void TofData::savePcd(QString path) {
    // Path and flag change together under the lock, so the frame thread cannot pair a new request
    // with an old path. A second request before the next frame replaces the first.
    std::lock_guard lock(m_pcdMutex);
    m_pcdPath = path;
    m_pcdPending = true;
}

bool TofData::save(QString path) {
    // False can mean a stopped camera, no usable image yet or a failed write.
    if (!m_running) return false;
    const QImage picture = toQImage();
    return !picture.isNull() && picture.save(path);
}

cv::Mat TofData::toMat() {
    if (!m_image) return {};
    const ImageData::Frame frame = m_image->frame();
    if (frame.width <= 0 || frame.height <= 0 || !frame.data || frame.dataSize <= 0) return {};
    // Starts as zeros, so pixels beyond a short payload read as 0 instead of stray memory.
    cv::Mat depth(frame.height, frame.width, CV_32FC1, cv::Scalar(0));
    // Copies the smaller of payload and matrix, at 4 bytes a pixel: 640 x 480 takes at most
    // 1228800 bytes.
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(frame.dataSize), depth.total() * 4);
    std::memcpy(depth.data, frame.data.get(), bytes);
    return tofColorize(depth, m_minDistance, m_maxDistance);
}

QImage TofData::toQImage() {
    const cv::Mat bgr = toMat();
    if (bgr.empty()) return {};
    cv::Mat rgb;
    // OpenCV's colour order here is BGR, while Format_RGB888 expects red first.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    QImage picture(rgb.cols, rgb.rows, QImage::Format_RGB888);
    if (picture.isNull()) return {};
    // Copied row by row, because QImage pads its lines to 4 bytes: 321 pixels are 963 bytes in a
    // line of 964.
    for (int r = 0; r < rgb.rows; ++r) std::memcpy(picture.scanLine(r), rgb.ptr(r), static_cast<std::size_t>(rgb.cols) * 3);
    return picture;
}

QJsonArray TofData::calibrationJson() const {
    return ::calibrationJson(*m_tof);
}

void TofData::writePendingPointCloud(const wq::DepthImage& frame) {
    // A copy of its own, made under the lock: the frame thread shares no string data with the GUI
    // thread, which may set the next path meanwhile.
    std::string path;
    {
        // Held only while the request is taken over; converting and writing the cloud run without
        // the lock, so savePcd() need not wait for the disk.
        std::lock_guard lock(m_pcdMutex);
        if (!m_pcdPending) return;
        m_pcdPending = false;
        path = m_pcdPath.toStdString();
    }
    if (frame.type != wq::DepthImage::Type::Depth_16 && frame.type != wq::DepthImage::Type::Depth_32) return;
    viewer::sdkCall("savePointCloudToPcd", [&] {
        const auto cloud = m_tof->depthImageToPointCloud(frame);
        return wq::savePointCloudToPcd(path, cloud, 8, true);
    });
}

void TofData::readMillimetres(const unsigned char* bytes, int w, int h) {
    const auto mm = [bytes](std::size_t i) { return pixelAt<std::uint16_t>(bytes, i); };
    if (m_pixelShow) {
        // Read once into locals, so that the bounds check and the index use the same position even
        // if the view moves it meanwhile.
        const int x = m_x, y = m_y;
        if (inside(x, y, w, h)) {
            // Pixels are already millimetres and rows follow one another: x = 5, y = 2 at width
            // 640 is pixel 1285.
            m_depth = mm(static_cast<std::size_t>(y) * w + x);
            emit depthChanged(m_depth);
        }
    }
    // Independent of m_pixelShow and without a signal; callers fetch the result by queryDepth(). A
    // point outside the frame leaves the last value.
    const int qx = m_queryX, qy = m_queryY;
    if (inside(qx, qy, w, h)) m_queryDepth = mm(static_cast<std::size_t>(qy) * w + qx);
    long long sum = 0, count = 0;
    // The order of the tests matters: the shared counter advances only while the average is on,
    // and the box is summed only on the chosen frames.
    if (m_averageOn && everyTwentiethFrame(s_averageCount16) && sumInsideBox(m_box.snapshot(), w, h, mm, sum, count)) {
        // The divisor is at least 1, so an empty box cannot divide by zero. The mean is cut to
        // whole millimetres: 10 over 4 gives 2.
        m_centerAvgPx = static_cast<int>(sum / std::max(count, 1LL));
        emit centerAvgPxChanged(m_centerAvgPx);
    }
}

void TofData::readMetres(const unsigned char* bytes, int w, int h) {
    const auto m = [bytes](std::size_t i) { return pixelAt<float>(bytes, i); };
    if (m_pixelShow) {
        const int x = m_x, y = m_y;
        int mm = 0;
        // A pixel without a finite depth keeps the last reading and emits nothing.
        if (inside(x, y, w, h) && toMillimetres(m(static_cast<std::size_t>(y) * w + x), mm)) {
            m_depth = mm;
            emit depthChanged(mm);
        }
    }
    double sum = 0;
    long long count = 0;
    int mm = 0;
    // The sum stays in metres and only the mean is converted: 1.5 and 2.0 give 1750. A mean that
    // fits no int leaves the previous average.
    if (m_averageOn && everyTwentiethFrame(s_averageCount32) && sumInsideBox(m_box.snapshot(), w, h, m, sum, count) &&
        toMillimetres(sum / static_cast<double>(std::max(count, 1LL)), mm)) {
        m_centerAvgPx = mm;
        emit centerAvgPxChanged(mm);
    }
}

void TofData::onFrame(const wq::DepthImage& frame) {
    using Type = wq::DepthImage::Type;
    // Zero marks the other types; they skip the payload check, as their pixels are not read here.
    const std::uint64_t bytesPerPixel = frame.type == Type::Depth_16 ? 2 : frame.type == Type::Depth_32 ? 4 : 0;
    if (bytesPerPixel != 0) {
        // The frame must carry its whole payload before any pixel is read; sizes whose float image
        // would not fit the painter's int byte count are refused the same way.
        const bool sized = frame.width <= 0xFFFFFFFFull && frame.height <= 0xFFFFFFFFull;
        // With both sides limited to 32 bits, the product cannot overflow 64 bits.
        const std::uint64_t pixels = sized ? frame.width * frame.height : 0;
        // At 4 bytes a float, the limit is 536870911 pixels. A 16-bit frame of 640 x 480 has to
        // carry at least 614400 bytes.
        if (!sized || pixels > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) / 4 || !frame.data ||
            frame.dataSize < bytesPerPixel * pixels) {
            qDebug().noquote() << QString("ToF frame of %1 bytes is too short for %2x%3")
                                      .arg(frame.dataSize)
                                      .arg(frame.width)
                                      .arg(frame.height);
            // Leaves before the point cloud step, so a waiting request stays for the next frame.
            return;
        }
    }
    writePendingPointCloud(frame);
    const int w = static_cast<int>(frame.width);
    const int h = static_cast<int>(frame.height);
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    switch (frame.type) {
    case Type::Depth_16: {
        tick();
        auto* metres = new float[pixels];
        tofMillimetresToMetres(frame.data.get(), pixels, metres);
        // The deleter casts back to float because the memory came from new float[]; the buffer is
        // freed when its last holder lets go.
        const std::shared_ptr<const unsigned char> buffer(reinterpret_cast<unsigned char*>(metres),
                                                          [](const unsigned char* p) { delete[] reinterpret_cast<const float*>(p); });
        // Reads the camera's own millimetres rather than the converted floats, so no rounding
        // enters the values.
        readMillimetres(frame.data.get(), w, h);
        m_image->set(w, h, buffer, static_cast<int>(pixels * 4));
        break;
    }
    case Type::Depth_32: {
        tick();
        // The pixels are already floats in metres, so the frame's own buffer is handed on without
        // conversion.
        m_image->set(w, h, frame.data, static_cast<int>(pixels * 4));
        readMetres(frame.data.get(), w, h);
        break;
    }
    // Leaves image and readings as they are, but still goes on to the source size and the
    // recording below.
    case Type::IR: break;
    default:
        qDebug() << "The viewer does not support this ToF image format";
        return;
    }
    setSourceWidth(w);
    setSourceHeight(h);
    if (recording()) recordFrame();
}
