// Device frames of any kind and size through the viewer's colour, ToF, IR, RGB-D and SGBM models:
// the input's first byte picks the stream (ToF, SGBM, colour, RGB-D), the second the frame type or
// codec, the next four the
// width and the height (12-bit, little-endian), the seventh the settings (fill holes, hole size,
// colour index); the rest is the frame, in a buffer of exactly its length. The frame goes through
// the model's callback with the readouts on, then through its snapshot conversions.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "tests/viewer/fake_streams.h"
#include "viewer/src/rgb_data.h"
#include "viewer/src/rgbd_data.h"
#include "viewer/src/sgbm_data.h"
#include "viewer/src/tof_data.h"
#include "viewer/src/tof_ir_data.h"

#include <QGuiApplication>

#include <cstring>
#include <memory>

namespace wq::fuzz {
namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

std::shared_ptr<std::uint8_t> exactCopy(const std::uint8_t* data, std::size_t bytes) {
    auto copy = makeBuffer(bytes);
    if (bytes > 0) std::memcpy(copy.get(), data, bytes);
    return copy;
}

// The models, each listening to its fake stream; made once, since switching a stream on waits.
struct Models {
    std::shared_ptr<FakeColorCamera> color = std::make_shared<FakeColorCamera>();
    std::shared_ptr<FakeTofCamera> tof = std::make_shared<FakeTofCamera>();
    std::shared_ptr<FakeSgbmCamera> sgbm = std::make_shared<FakeSgbmCamera>();
    RgbData rgb{color};
    TofData depth{tof};
    TofIrData ir{tof};
    RgbdData rgbd{tof};
    SgbmData stereo{sgbm};

    Models() {
        tof->manufacturer = wq::TofCamera::Sony;  // the IR image needs no switch at the device
        rgb.startOrStop(true);
        depth.startOrStop(true);
        ir.control(true);
        rgbd.control(true);
        stereo.control(true);
    }
};

Models* g_models = nullptr;

}  // namespace

void prepare() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viewer_streams";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    qInstallMessageHandler(dropMessage);
    silenceStandardStreams();
    static Models models;
    g_models = &models;
}

void runInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 7;
    if (size < kHeader) return;
    Models& m = *g_models;
    const std::uint8_t model = data[0] % 4;
    const std::uint8_t kind = data[1];
    const int width = (data[2] | data[3] << 8) & 0xfff;
    const int height = (data[4] | data[5] << 8) & 0xfff;
    const std::uint8_t settings = data[6];
    const std::uint8_t* payload = data + kHeader;
    const std::size_t bytes = size - kHeader;

    if (model == 0) {
        // Depth and IR frames reach the ToF and the IR model alike.
        m.depth.setPixelShow(true);
        m.depth.setX(width - 1);
        m.depth.setY(height - 1);
        m.depth.setQueryX(width / 2);
        m.depth.setQueryY(height - 1);
        m.depth.setEnableCenterAvgPx(true);
        m.depth.setCenterAvgX(width / 2 - (settings & 0x3f));
        m.depth.setCenterAvgY(height / 2);
        wq::DepthImage frame;
        frame.type = static_cast<wq::DepthImage::Type>(kind % 5);
        frame.width = static_cast<std::uint64_t>(width);
        frame.height = static_cast<std::uint64_t>(height);
        frame.data = exactCopy(payload, bytes);
        frame.dataSize = static_cast<std::uint32_t>(bytes);
        for (int i = 0; i < 20; ++i) m.tof->frames.deliver(frame);
        (void)m.depth.toQImage();
        (void)m.ir.toQImage();
    } else if (model == 1) {
        m.stereo.setDepth(kind & 1);
        m.stereo.setEnableFillHoles(settings & 1);
        m.stereo.setHoleSize((settings >> 1) & 7);
        m.stereo.setColorIndex(settings >> 4);
        m.stereo.setX(width - 1);
        m.stereo.setY(height - 1);
        m.stereo.setQueryX(width - 1);
        m.stereo.setQueryY(0);
        m.stereo.setEnableCenterAvgPx(true);
        m.stereo.setCenterAvgX(width - 10);
        wq::SgbmImage frame;
        frame.type = static_cast<wq::SgbmImage::Type>(kind % 3);
        frame.width = static_cast<std::size_t>(width);
        frame.height = static_cast<std::size_t>(height);
        frame.data = exactCopy(payload, bytes);
        frame.dataSize = static_cast<std::int32_t>(bytes);
        for (int i = 0; i < 20; ++i) m.sgbm->frames.deliver(frame);
    } else if (model == 2) {
        wq::ColorImage frame;
        frame.codec = static_cast<wq::ColorImage::Codec>(kind % 4);
        frame.width = static_cast<std::size_t>(width);
        frame.height = static_cast<std::size_t>(height);
        frame.data = exactCopy(payload, bytes);
        frame.dataSize = static_cast<std::int32_t>(bytes);
        m.color->frames.deliver(frame);
        (void)m.rgb.toQImage();
        (void)m.rgb.toMat();
    } else {
        // The SDK's pairing worker builds RGB-D frames whole: w·h records of 7 bytes.
        const std::size_t records = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::vector<std::uint8_t> whole(records * 7, 0);
        const std::size_t copied = std::min(bytes, whole.size());
        if (copied > 0) std::memcpy(whole.data(), payload, copied);  // an empty frame has no storage
        wq::DepthColorImage frame;
        frame.width = static_cast<std::uint64_t>(width);
        frame.height = static_cast<std::uint64_t>(height);
        frame.data = exactCopy(whole.data(), whole.size());
        m.tof->colorDepth.deliver(frame);
    }
}

}  // namespace wq::fuzz
