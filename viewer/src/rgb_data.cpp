/*
 * Takes colour frames from one or two streams of a wq::ColorCamera and hands each one with a known
 * codec to an ImageData for the view. Frames stay in their camera codec there; they are decoded
 * only when toQImage or toMat asks for a picture, and both read the first image alone. Streams are
 * switched by control, which keeps one callback id per camera, -1 meaning none, while startOrStop
 * can hold the first stream on against the view's switch. Stream and setting calls go through
 * viewer::sdkCall, so a failing one yields a fallback value instead of an exception.
 */
#include "viewer/src/rgb_data.h"

#include "viewer/src/calibration_json.h"
#include "viewer/src/sdk_call.h"

#include <QDebug>
#include <QImage>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <stdexcept>

namespace {

// Bytes a YUV frame of w × h needs: YUYV 2·w·h; I420 a full Y plane and two chroma planes of
// ⌈w/2⌉ × ⌈h/2⌉ (w·h·3/2 for even sizes).
std::uint64_t yuvBytes(ImageData::Type type, std::uint64_t w, std::uint64_t h) {
    // For 640 × 480 this gives 614400 bytes, and I420 below gives 460800. The rounding up matters
    // for odd sizes: a 3 × 3 I420 frame needs 9 + 2·2·2 = 17 bytes. The arguments are 64-bit so
    // that the products of two int sizes cannot overflow.
    if (type == ImageData::YUYV) return 2 * w * h;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Converts a YUYV or I420 frame into RGB24 rows of `dstStride` bytes at `dst`; false when the
// frame's bytes do not cover its size or no conversion context can be made.
bool yuvToRgb(const ImageData::Frame& frame, std::uint8_t* dst, int dstStride) {
    // The sign checks come first because the next line casts these values to unsigned, where a
    // negative one would turn into a huge number.
    if (frame.width <= 0 || frame.height <= 0 || !frame.data || frame.dataSize < 0) return false;
    if (static_cast<std::uint64_t>(frame.dataSize) < yuvBytes(frame.type, frame.width, frame.height)) return false;
    const AVPixelFormat source = frame.type == ImageData::YUYV ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
    // Accurate rounding keeps libswscale off its fast I420 path, which converts whole blocks of 8
    // pixels and so mishandles widths that are not a multiple of 8 (322: the last two columns);
    // full chroma interpolation keeps the colours within one unit of BT.601 (the default output
    // stage is off by up to 3).
    SwsContext* context =
        sws_getContext(frame.width, frame.height, source, frame.width, frame.height, AV_PIX_FMT_RGB24,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!context) return false;
    std::uint8_t* srcPlanes[4] = {};
    int srcStrides[4] = {};
    // Alignment 1 describes tightly packed planes, the same layout yuvBytes measures. A larger
    // alignment would place the chroma planes past their real start and could read beyond the
    // checked size.
    av_image_fill_arrays(srcPlanes, srcStrides, frame.data.get(), source, frame.width, frame.height, 1);
    std::uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    int dstStrides[4] = {dstStride, 0, 0, 0};
    sws_scale(context, srcPlanes, srcStrides, 0, frame.height, dstPlanes, dstStrides);
    sws_freeContext(context);
    return true;
}

// The caller must test `known` before using the result: for an unlisted codec the returned Gray is
// only a filler.
ImageData::Type imageTypeOf(wq::ColorImage::Codec codec, bool& known) {
    known = true;
    switch (codec) {
    case wq::ColorImage::YUYV: return ImageData::YUYV;
    case wq::ColorImage::YUV420p: return ImageData::YUV420p;
    case wq::ColorImage::JPEG: return ImageData::JPEG;
    }
    known = false;
    return ImageData::Gray;
}

}  // namespace

RgbData::RgbData(std::shared_ptr<wq::ColorCamera> camera, QObject* parent)
    : AbstractImageData(true, parent), m_camera(std::move(camera)) {
    // Later methods dereference m_camera without a check, so an empty pointer has to be refused
    // here.
    if (!m_camera) throw std::runtime_error("Invalid ColorCamera");
    setVideoFrameRate(30);
    m_image = new ImageData(this);
    m_image2 = new ImageData(this);
}

// The callbacks capture `this`, so they are removed before anything else is torn down. Each call
// is wrapped separately: when one fails with a standard exception, the next still runs and nothing
// escapes the destructor.
RgbData::~RgbData() {
    if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_camera->unregisterCallback(m_callbackId); });
    if (m_callbackId2 != -1)
        viewer::sdkCall("unregisterCam2Callback", [&] { return m_camera->unregisterCam2Callback(m_callbackId2); });
    viewer::sdkCall("stop", [&] { return m_camera->stop(); });
    viewer::sdkCall("stopCameras", [&] { return m_camera->stopCameras(1); });
}

ImageData* RgbData::image() const { return m_image; }
ImageData* RgbData::image2() const { return m_image2; }

void RgbData::setImage2(ImageData* image2) {
    if (m_image2 == image2) return;
    m_image2 = image2;
    emit image2Changed();
}

int RgbData::framerate() const { return m_framerate; }
int RgbData::mode() const { return m_mode; }
int RgbData::resolution() const { return m_resolution; }
bool RgbData::isEnable() const { return m_isEnable; }
bool RgbData::isEnable2() const { return m_isEnable2; }

void RgbData::setIsEnable2(bool isEnable2) {
    if (m_isEnable2 == isEnable2) return;
    m_isEnable2 = isEnable2;
    emit isEnable2Changed();
}

void RgbData::setIsEnable(bool isEnable) {
    m_isEnable = isEnable;
    emit isEnableChanged(isEnable);
}

// Returns the new callback id, or -1 when registration throws, which is the same value that marks
// "no callback" in m_callbackId.
int RgbData::registerFirst() {
    return viewer::sdkCall(
        "registerCallback", [&] { return m_camera->registerCallback([this](const wq::ColorImage& f) { onFrame(f); }); },
        -1);
}

void RgbData::control(bool enable) { control(enable, 0); }

void RgbData::control(bool enable, int camIndex) {
    if (camIndex == 0) {
        if (enable) {
            // Switching on twice would otherwise leave two callbacks registered, and each frame
            // would be handled twice.
            if (m_callbackId != -1)
                viewer::sdkCall("unregisterCallback", [&] { return m_camera->unregisterCallback(m_callbackId); });
            m_callbackId = registerFirst();
            viewer::sdkCall("start", [&] { return m_camera->start(); });
        } else {
            // While startOrStop holds the stream, a request to switch off returns before anything
            // is touched: the callback stays, m_running keeps its value and no signal is sent.
            if (m_externallyStarted) return;
            if (m_callbackId != -1)
                viewer::sdkCall("unregisterCallback", [&] { return m_camera->unregisterCallback(m_callbackId); });
            m_callbackId = -1;
            viewer::sdkCall("stop", [&] { return m_camera->stop(); });
        }
        // The view's switch stays disabled while the camera settles.
        setIsEnable(false);
        // This blocks the calling thread for 100 ms.
        QThread::msleep(100);
        setIsEnable(true);
        m_running = enable;
        // RgbdData::setEnable reads the same codes: 2 for a colour stream that started, 3 for one
        // that stopped.
        emit rgbRunning(enable ? 2 : 3);
    } else if (camIndex == 1) {
        // The old callback goes in both directions, so the enable branch starts from a clean id
        // and the other one only has to stop the stream.
        if (m_callbackId2 != -1)
            viewer::sdkCall("unregisterCam2Callback", [&] { return m_camera->unregisterCam2Callback(m_callbackId2); });
        m_callbackId2 = -1;
        if (enable) {
            m_callbackId2 = viewer::sdkCall(
                "registerCam2Callback",
                [&] { return m_camera->registerCam2Callback([this](const wq::ColorImage& f) { onFrame2(f); }); }, -1);
            viewer::sdkCall("startCameras", [&] { return m_camera->startCameras(1); });
        } else {
            viewer::sdkCall("stopCameras", [&] { return m_camera->stopCameras(1); });
        }
        setIsEnable2(false);
        QThread::msleep(100);
        setIsEnable2(true);
        m_running2 = enable;
        emit rgbRunning(enable ? 2 : 3);
    }
}

bool RgbData::startOrStop(bool isStart) {
    if (isStart) {
        if (m_running) return false;
        m_callbackId = registerFirst();
        m_externallyStarted = true;
        return viewer::sdkCall("start", [&] { return m_camera->start(); });
    }
    // Releasing the hold does not stop the camera; it only lets a later control(false) do so.
    if (!m_running) return false;
    m_externallyStarted = false;
    return true;
}

bool RgbData::isRunning() { return m_running; }

void RgbData::setFramerate(int framerate) {
    // An unchanged value must not reach the camera, and the early return also ends a QML binding
    // loop.
    if (m_framerate == framerate) return;
    m_framerate = framerate;
    emit framerateChanged(framerate);
    qDebug() << "Set framerate to" << framerate;
    // The video rate follows only when the camera accepts the value; after a refusal it keeps the
    // previous rate, although the property already shows the new one.
    if (viewer::sdkCall("setFramerate", [&] { return m_camera->setFramerate(static_cast<float>(framerate)); }))
        setVideoFrameRate(framerate);
}

// Only stores and announces the property; the camera's mode is changed by setRGBMode, which in
// turn leaves m_mode alone.
void RgbData::setMode(int mode) {
    if (m_mode == mode) return;
    m_mode = mode;
    emit modeChanged(mode);
}

void RgbData::setResolution(int resolution) {
    if (m_resolution == resolution) return;
    m_resolution = resolution;
    emit resolutionChanged(resolution);
    // Values outside 0 to 4 are stored and announced but not sent to the camera.
    if (resolution >= 0 && resolution <= 4) {
        const auto value = static_cast<wq::ColorCamera::Resolution>(resolution);
        viewer::sdkCall("setResolution", [&] { return m_camera->setResolution(value); });
    }
}

void RgbData::setRGBMode(int mode) {
    const auto value = static_cast<wq::ColorCamera::Mode>(mode);
    viewer::sdkCall("setRGBMode", [&] { return m_camera->setRGBMode(value); });
}

// The distance is narrowed to eight bits, so callers must keep it within 0 to 255; 300 would
// arrive as 44.
void RgbData::setRGBDistance(int distance) {
    const auto value = static_cast<std::uint8_t>(distance);
    viewer::sdkCall("setRGBFocalDistance", [&] { return m_camera->setRGBFocalDistance(value); });
}

void RgbData::setViewSize(int w, int h) { m_image->setViewerSize(w, h); }
void RgbData::setView2Size(int w, int h) {
    if (m_image2) m_image2->setViewerSize(w, h);
}

bool RgbData::save(QString path) {
    if (!m_running) return false;
    const QImage picture = toQImage();
    // QImage picks the file format from the suffix of `path`; an unknown suffix makes the save
    // return false.
    return !picture.isNull() && picture.save(path);
}

QImage RgbData::toQImage() {
    if (!m_image) return {};
    const ImageData::Frame frame = m_image->frame();
    if (frame.width <= 0 || frame.height <= 0 || !frame.data || frame.dataSize <= 0) return {};
    if (frame.type == ImageData::JPEG) {
        QImage picture;
        if (!picture.loadFromData(frame.data.get(), frame.dataSize, "JPG")) return {};
        return picture.copy();
    }
    // Other types, such as Gray, have no conversion here and give a null picture.
    if (frame.type != ImageData::YUYV && frame.type != ImageData::YUV420p) return {};
    QImage picture(frame.width, frame.height, QImage::Format_RGB888);
    if (picture.isNull()) return {};
    // Rows of the picture are padded to 4 bytes: the conversion writes with its row stride.
    if (!yuvToRgb(frame, picture.bits(), picture.bytesPerLine())) return {};
    return picture;
}

cv::Mat RgbData::toMat() {
    if (!m_image) return {};
    const ImageData::Frame frame = m_image->frame();
    if (frame.width <= 0 || frame.height <= 0 || !frame.data || frame.dataSize <= 0) return {};
    if (frame.type == ImageData::JPEG) {
        // Wraps the JPEG bytes as a one-row matrix without copying. The const_cast is needed
        // because cv::Mat takes a mutable pointer; the decoder only reads.
        const cv::Mat bytes(1, frame.dataSize, CV_8UC1, const_cast<unsigned char*>(frame.data.get()));
        try {
            // With IMREAD_ANYCOLOR a grey JPEG comes out with one channel and a colour one as BGR.
            return cv::imdecode(bytes, cv::IMREAD_ANYCOLOR);
        } catch (const cv::Exception&) {
            return {};
        }
    }
    if (frame.type != ImageData::YUYV && frame.type != ImageData::YUV420p) return {};
    cv::Mat bgr(frame.height, frame.width, CV_8UC3);
    if (!yuvToRgb(frame, bgr.data, static_cast<int>(bgr.step[0]))) return {};
    // Until this line `bgr` holds RGB, since yuvToRgb writes red first; the swap is done in place.
    cv::cvtColor(bgr, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

QJsonArray RgbData::calibrationJson() const {
    // The leading `::` is required: without it the name would resolve to this member, which takes
    // no argument.
    return ::calibrationJson(*m_camera);
}

void RgbData::onFrame(const wq::ColorImage& frame) {
    // Counted before the codec check, so frames of an unknown codec count too.
    tick();
    bool known = false;
    const ImageData::Type type = imageTypeOf(frame.codec, known);
    if (!known) return;
    m_image->setType(type);
    m_image->set(static_cast<int>(frame.width), static_cast<int>(frame.height), frame.data, frame.dataSize);
    setSourceWidth(static_cast<int>(frame.width));
    setSourceHeight(static_cast<int>(frame.height));
    // Comes after m_image has received the frame, because toMat and toQImage read from there;
    // earlier, they would still see the previous picture.
    if (recording()) recordFrame();
}

void RgbData::onFrame2(const wq::ColorImage& frame) {
    tick2();
    bool known = false;
    const ImageData::Type type = imageTypeOf(frame.codec, known);
    // setImage2 may have put a null pointer here. Unlike onFrame, this path records nothing.
    if (!known || !m_image2) return;
    m_image2->setType(type);
    m_image2->set(static_cast<int>(frame.width), static_cast<int>(frame.height), frame.data, frame.dataSize);
    setSourceWidth(static_cast<int>(frame.width));
    setSourceHeight(static_cast<int>(frame.height));
}
