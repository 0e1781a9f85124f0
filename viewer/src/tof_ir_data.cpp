/*
 * Shows the ToF camera's infrared frames as a grey picture. control() registers onFrame with the
 * SDK camera, after switching IR on at the device where the manufacturer needs it. onFrame copies
 * each IR frame into m_image, and toQImage() later builds the picture from that stored copy, so
 * display and saving work from the last frame rather than from the SDK's buffer. m_callbackId is
 * -1 while nothing is registered.
 */
#include "viewer/src/tof_ir_data.h"

#include "viewer/src/camera_device.h"
#include "viewer/src/colour_tables.h"
#include "viewer/src/sdk_call.h"

#include <wq/device.h>

#include <QDebug>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// IR intensity that maps to the top of the hue ramp.
constexpr float kIrFullScale = 2494.0f;
}  // namespace

// qobject_cast gives null for a parent that is not a CameraDevice; enableIr() then returns false.
TofIrData::TofIrData(std::shared_ptr<wq::TofCamera> tof, QObject* parent)
    : AbstractImageData(true, parent), m_tof(std::move(tof)), m_device(qobject_cast<CameraDevice*>(parent)) {
    m_image = new ImageData(this);
    m_image->setType(ImageData::IR);
}

TofIrData::~TofIrData() {
    // The registered lambda captures this, so it has to be unregistered before the members go
    // away.
    if (m_callbackId != -1 && m_tof)
        viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
}

ImageData* TofIrData::image() const { return m_image; }
int TofIrData::manufacturer() const { return 0; }
void TofIrData::setManufacturer(int) {}

bool TofIrData::enableIr() {
    const std::shared_ptr<wq::Device> device = m_device ? m_device->device() : nullptr;
    if (!device) return false;
    const bool ok = viewer::sdkCall("enableTofIr", [&] {
        const std::shared_ptr<wq::TofCamera> tof = device->tofCamera();
        return tof && tof->enableTofIr(true);
    });
    qDebug() << (ok ? "Enable IR successfully" : "Enable IR failed");
    return ok;
}

void TofIrData::control(bool enable) {
    if (!m_tof) return;
    if (enable) {
        // Only manufacturer 0 needs IR switched on at the device first. If that fails, control()
        // returns with any earlier registration untouched.
        const int manufacturer = viewer::sdkCall("getManufacturer", [&] { return static_cast<int>(m_tof->getManufacturer()); }, 0);
        if (manufacturer == 0 && !enableIr()) return;
        // A repeated enable drops the old registration first; otherwise its id would be
        // overwritten and could no longer be unregistered.
        if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
        m_callbackId = viewer::sdkCall(
            "registerCallback",
            [&] { return m_tof->registerCallback([this](const wq::DepthImage& f) { onFrame(f); }); }, -1);
        return;
    }
    // Disabling only stops delivery to this object; it sends no IR-off request to the device.
    if (m_callbackId != -1) viewer::sdkCall("unregisterCallback", [&] { return m_tof->unregisterCallback(m_callbackId); });
    m_callbackId = -1;
}

void TofIrData::setViewSize(int w, int h) { m_image->setViewerSize(w, h); }

void TofIrData::onFrame(const wq::DepthImage& frame) {
    if (frame.type != wq::DepthImage::Type::IR) return;
    // Bounding each side to 32 bits keeps the 64-bit product from wrapping, and bounding the
    // product keeps the byte count, two per pixel, within the int passed to m_image.
    if (frame.width > 0xFFFFFFFFull || frame.height > 0xFFFFFFFFull ||
        frame.width * frame.height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) / 2)
        return;
    tick();
    const int w = static_cast<int>(frame.width);
    const int h = static_cast<int>(frame.height);
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2;
    // At most w·h·2 bytes of the frame; a shorter frame leaves the rest of the image 0.
    auto* copy = new unsigned char[bytes]();
    if (frame.data) std::memcpy(copy, frame.data.get(), std::min<std::size_t>(bytes, frame.dataSize));
    // The buffer comes from new[], so the shared pointer needs the array deleter.
    m_image->set(w, h, std::shared_ptr<const unsigned char>(copy, std::default_delete<unsigned char[]>()),
                 static_cast<int>(bytes));
    setSourceWidth(w);
    setSourceHeight(h);
}

QImage TofIrData::toQImage() {
    const ImageData::Frame frame = m_image->frame();
    // A buffer shorter than two bytes per pixel yields a null picture, because the loop below
    // reads every pixel unchecked.
    if (frame.width <= 0 || frame.height <= 0 || !frame.data ||
        static_cast<std::uint64_t>(std::max(frame.dataSize, 0)) <
            2ull * static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height))
        return {};
    QImage picture(frame.width, frame.height, QImage::Format_RGBA8888);
    if (picture.isNull()) return {};
    const unsigned char* in = frame.data.get();
    for (int r = 0; r < frame.height; ++r) {
        unsigned char* out = picture.scanLine(r);
        for (int c = 0; c < frame.width; ++c) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * (static_cast<std::size_t>(r) * frame.width + c), 2);
            // An intensity of 1247 scales to 127.5, which the cast below truncates to entry 127;
            // 2494 and above give entry 255.
            const float scaled = std::clamp(static_cast<float>(v) * 255.0f / kIrFullScale, 0.0f, 255.0f);
            const viewer::Rgb& entry = viewer::hueRampTable[static_cast<std::size_t>(scaled)];
            const auto grey = static_cast<unsigned char>((entry.r + entry.g + entry.b) / 3);
            out[4 * c] = out[4 * c + 1] = out[4 * c + 2] = grey;
            out[4 * c + 3] = 255;
        }
    }
    return picture;
}

cv::Mat TofIrData::toMat() { return {}; }

bool TofIrData::save(QString path) {
    const QImage picture = toQImage();
    return !picture.isNull() && picture.save(path);
}
