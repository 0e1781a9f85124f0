/*
 * Turns RGB-D frames from a wq::TofCamera into plain RGB images for the view, dropping the depth.
 * The callback is registered and removed by control, which leaves the ToF stream itself alone.
 * Separately, setEnable gathers start and stop notices of the ToF and colour streams and reports
 * through `enable` whether both run.
 */
#include "viewer/src/rgbd_data.h"

#include "viewer/src/sdk_call.h"

#include <QImage>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {
// Bytes per RGB-D record: red, green, blue, then the depth as a 4-byte float.
constexpr std::size_t kRecordBytes = 7;
}  // namespace

RgbdData::RgbdData(std::shared_ptr<wq::TofCamera> tof, QObject* parent)
    : AbstractImageData(true, parent), m_tof(std::move(tof)) {
    // Kept as a member so that each control(true) registers the same handler. It captures `this`,
    // hence the unregistering in the destructor.
    m_handler = [this](const wq::DepthColorImage& frame) { onFrame(frame); };
    m_image = new ImageData(this);
    m_image->setType(ImageData::Color);
}

RgbdData::~RgbdData() {
    if (m_callbackId != -1 && m_tof)
        viewer::sdkCall("unregisterColorDepthImageCallback",
                        [&] { return m_tof->unregisterColorDepthImageCallback(m_callbackId); });
}

ImageData* RgbdData::image() const { return m_image; }
bool RgbdData::enable() const { return m_enable; }

bool RgbdData::control(bool isStart) {
    // The constructor accepts an empty camera, which makes every control call fail here.
    if (!m_tof) return false;
    if (isStart) {
        if (m_callbackId != -1)
            viewer::sdkCall("unregisterColorDepthImageCallback",
                            [&] { return m_tof->unregisterColorDepthImageCallback(m_callbackId); });
        m_callbackId = viewer::sdkCall(
            "registerColorDepthImageCallback", [&] { return m_tof->registerColorDepthImageCallback(m_handler); }, -1);
        return m_callbackId != -1;
    }
    if (m_callbackId == -1) return false;
    // The id is cleared before the SDK call, so the model counts as off even when unregistering
    // fails, and a second stop returns false.
    const int id = m_callbackId;
    m_callbackId = -1;
    return viewer::sdkCall("unregisterColorDepthImageCallback",
                           [&] { return m_tof->unregisterColorDepthImageCallback(id); });
}

void RgbdData::setViewSize(int w, int h) { m_image->setViewerSize(w, h); }

QImage RgbdData::toQImage() { return {}; }
cv::Mat RgbdData::toMat() { return {}; }

void RgbdData::reset() {}

void RgbdData::setEnable(int v) {
    switch (v) {
    case 0: m_tofRunning = true; break;
    case 1: m_tofRunning = false; break;
    case 2: m_colorRunning = true; break;
    case 3: m_colorRunning = false; break;
    default: break;
    }
    // Codes 0 and then 2 give true; a following 3 gives false. The signal is sent on every call,
    // even when the value stays the same.
    m_enable = m_tofRunning && m_colorRunning;
    emit enableChanged(m_enable);
}

void RgbdData::onFrame(const wq::DepthColorImage& frame) {
    // The SDK's pairing worker builds every frame whole: w·h records of 7 bytes.
    if (!frame.data || frame.width == 0 || frame.height == 0) return;
    // Ensures that width, height and the byte count w·h·3 fit an int. Dividing instead of
    // multiplying avoids overflow in the test itself: a width of 640 allows up to 1118481 rows.
    if (frame.width > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        frame.height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) / 3 / frame.width)
        return;
    const std::size_t pixels = static_cast<std::size_t>(frame.width * frame.height);
    auto* rgb = new std::uint8_t[pixels * 3];
    const std::uint8_t* in = frame.data.get();
    // Pixel 2, for example, is read from byte 14 and written to byte 6.
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(rgb + 3 * i, in + kRecordBytes * i, 3);
    // The array deleter matches new[]; the default one would call plain delete.
    const std::shared_ptr<const unsigned char> buffer(rgb, std::default_delete<std::uint8_t[]>());
    m_image->set(static_cast<int>(frame.width), static_cast<int>(frame.height), buffer,
                 static_cast<int>(pixels * 3));
}
