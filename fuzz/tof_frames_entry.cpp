// The ToF stream's frame path: byte 0 of the input is the packet kind (bit 3 turns IR on, bit 4
// exchanges width and height), bytes 1..2 and 3..4 the width and height (little-endian), the rest
// the frame. A delivered frame then goes through the three depth conversions, the cloud layout,
// the SLAM-frame move and the RGB-D pairing with a small model; none may read past the frame.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/common/include/stream_records.h"

#include <cstring>
#include <memory>
#include <vector>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return;
    FqSlam::tof packet;
    packet.kind = data[0] & 7;
    packet.width = data[1] | (data[2] << 8);
    packet.height = data[3] | (data[4] << 8);
    packet.dataSize = static_cast<std::uint32_t>(size - 5);
    if (packet.dataSize > 0) {
        std::shared_ptr<std::uint8_t> bytes(new std::uint8_t[packet.dataSize], std::default_delete<std::uint8_t[]>());
        std::memcpy(bytes.get(), data + 5, packet.dataSize);
        packet.data = bytes;
    }
    const auto image = detail::depthImageFromPacket(packet, (data[0] & 8) != 0, (data[0] & 16) != 0, 2.8, 0);
    if (!image) return;
    const std::uint64_t needed = detail::tofFrameBytesNeeded(packet.kind, packet.width, packet.height);
    if (image->dataSize < needed) finding("a ToF frame shorter than its kind needs was delivered");

    PolynomialDistortionCameraModel model;
    model.w = 16;
    model.h = 12;
    model.fx = model.fy = 10;
    model.u0 = 8;
    model.v0 = 6;
    model.distor = {0.1, -0.05, 0.001, 0.001, 0.01};
    detail::backProject(*image, model, 1);
    detail::backProject(*image, model, 2);
    DepthImage cloud;
    if (detail::depthToCloudImage(cloud, *image, model) &&
        cloud.dataSize != detail::tofFrameBytesNeeded(3, image->width, image->height)) {
        finding("a cloud image of the wrong size was made");
    }
    if (image->type == DepthImage::Type::Cloud && image->dataSize >= needed) {
        std::vector<float> points(static_cast<std::size_t>(image->width * image->height) * 3);
        if (!points.empty()) std::memcpy(points.data(), image->data.get(), points.size() * sizeof(float));
        detail::toLeftHandSlamFrame(points.data(), points.size() / 3, Transform(), Transform());
    }
    if (image->width * image->height <= 4096) {
        RgbImage rgb;
        rgb.width = 16;
        rgb.height = 12;
        rgb.data = std::shared_ptr<const std::uint8_t>(new std::uint8_t[16 * 12 * 3](),
                                                       std::default_delete<const std::uint8_t[]>());
        detail::pairDepthColor(*image, rgb, model, Transform(), model, Transform(), Transform(), Transform());
    }
}

}  // namespace wq::fuzz
