// A ToF depth frame through the tangent planes with the 640 × 480 ToF model: the input's first
// five bytes are the frame's width and height (16-bit little-endian) and its element type code,
// the rest its pixel bytes, repeated to fill width × height elements (none: a frame without
// pixels). Whatever the frame, the result must have the model's size, and only a frame of the
// model's size may hold planes or points.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/surface/tof_tangent_planes.h"

#include <memory>

namespace wq::fuzz {

namespace {
std::shared_ptr<fq::CameraModel_<double>> vgaModel() {
    static const auto model = [] {
        const double v[6] = {640, 480, 460, 460, 319.5, 239.5};
        return fq::createCameraModel(0, v);
    }();
    return model;
}
}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return;
    const int width = int(data[0]) | int(data[1]) << 8;
    const int height = int(data[2]) | int(data[3]) << 8;
    const int type = data[4];
    auto frame = std::make_shared<w::Frame>();
    frame->image.rows = height;
    frame->image.cols = width;
    frame->image.type = type;
    const std::size_t n = size - 5;
    if (n > 0) {
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * std::size_t(frame->image.element_size());
        // Larger than any ToF frame: not worth the time.
        if (bytes > (std::size_t(1) << 23)) return;
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]);
        for (std::size_t i = 0; i < bytes; ++i) pixels[i] = data[5 + i % n];
        frame->image.data = std::shared_ptr<const std::uint8_t>(pixels, pixels.get());
    }
    const sr::TangentPlanes planes = sr::tangentPlanesFromTof(frame, vgaModel(), sr::TofPreProcessingConfig{});
    if (planes.width != 640 || planes.height != 480 || planes.rectSize != 9 || planes.planes.size() != 71u * 53u ||
        planes.points.size() != 640u * 480u || planes.planeIndex.size() != 640u * 480u)
        finding("tangent-plane image without the model's size");
    const bool fits = width == 640 && height == 480 && type == 5 && n > 0;
    if (!fits && (planes.planeCount != 0 || planes.pointCount != 0)) finding("planes from a frame that does not fit");
    int count = 0;
    for (const sr::TangentPlane& p : planes.planes) count += p.valid();
    if (count != planes.planeCount) finding("planeCount differs from the valid planes");
}

}  // namespace wq::fuzz
