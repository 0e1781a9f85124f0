// The SLAM input loader's handlers of device data: byte 0 picks the record the rest becomes, an
// edge-localisation buffer (device time at byte 24), a two-camera keypoint set (count, then
// coordinates and descriptors as far as the bytes go) or a ToF frame (type, width, height, then
// the pixel bytes). An accepted keypoint outside the calibrated 640 × 400 image is a finding.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/slam/slam_inputs_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace wq::fuzz {
namespace {

struct Target {
    std::shared_ptr<DeviceDriver> driver = std::make_shared<DeviceDriver>();
    std::shared_ptr<DeviceImpl> device;
    std::unique_ptr<SlamInputsEdgeLocLoader> loader;
    std::shared_ptr<fq::GrayscaleImages> fisheyes;
};

Target& target() {
    static Target t;
    return t;
}

template <typename T>
T readAt(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= size) std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

void keypoints(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    // Per camera: a 16-bit count clamped to what the bytes hold (the record's own invariant),
    // then 8 bytes of coordinates and 32 of descriptor per keypoint.
    FisheyeKeyPoints<2, 32> set;
    std::size_t offset = 0;
    for (auto& camera : set.descriptors) {
        const std::size_t wanted = readAt<std::uint16_t>(data, size, offset);
        offset += 2;
        const std::size_t count = std::min(wanted, (size - std::min(size, offset)) / 40);
        std::shared_ptr<float[]> xy(new float[2 * count + 1]);
        std::shared_ptr<std::uint8_t[]> descriptors(new std::uint8_t[32 * count + 1]);
        for (std::size_t k = 0; k < count; ++k) {
            std::memcpy(&xy[2 * k], data + offset, 8);
            std::memcpy(&descriptors[32 * k], data + offset + 8, 32);
            offset += 40;
        }
        camera.size = static_cast<std::int64_t>(count);
        camera.keypoints = std::shared_ptr<const float>(xy, xy.get());
        camera.descriptors = std::shared_ptr<const std::uint8_t>(descriptors, descriptors.get());
    }
    t.fisheyes.reset();
    t.loader->onKeyPoints(set);
    if (!t.fisheyes) finding("a keypoint set was not handed over");
    for (const auto& image : t.fisheyes->images) {
        if (image.points.size() != image.descriptors.size()) finding("keypoints and descriptors differ in number");
        for (const auto& p : image.points) {
            if (!(p[0] >= 0 && p[0] < 640 && p[1] >= 0 && p[1] < 400)) finding("a keypoint outside the image passed");
        }
    }
}

void depth(const std::uint8_t* data, std::size_t size) {
    DepthImage image;
    image.type = static_cast<DepthImage::Type>(readAt<std::uint8_t>(data, size, 0) % 5);
    image.width = readAt<std::uint32_t>(data, size, 1);
    image.height = readAt<std::uint32_t>(data, size, 5);
    const std::size_t header = std::min<std::size_t>(size, 9);
    std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[size - header + 1]);
    std::memcpy(pixels.get(), data + header, size - header);
    image.data = std::shared_ptr<const std::uint8_t>(pixels, pixels.get());
    image.dataSize = static_cast<std::uint32_t>(size - header);
    target().loader->onTof(image);
}

}  // namespace

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
    Target& t = target();
    t.device = std::make_shared<DeviceImpl>(t.driver, "fuzz");
    std::vector<CalibrationEx> cameras(2);
    for (auto& c : cameras) c.ucm.push_back({640, 400, 320, 320, 320, 200, 0.8});
    t.device->setFisheyeCalibration(cameras, 0.0);
    t.loader = std::make_unique<SlamInputsEdgeLocLoader>(t.device.get(), false, false, false);
    t.loader->fisheyesCalibration();  // the size keypoints are checked against
    t.loader->fisheyesInput = [](std::shared_ptr<fq::GrayscaleImages> set) { target().fisheyes = std::move(set); };
    t.loader->tofInput = [](std::shared_ptr<fq::ToF> tof) {
        // Every pixel the frame claims is readable.
        const std::size_t pixels = std::size_t(tof->width) * std::size_t(tof->height);
        volatile float sum = 0;
        const float* depth = reinterpret_cast<const float*>(tof->data.get());
        for (std::size_t i = 0; i < pixels; i += 97) sum = sum + depth[i];
    };
    t.loader->edgeBufferInput = [](fq::EdgeHostBuffer, fq::SlamMixedModeDevice::Reply) {};
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 0) {
        std::shared_ptr<std::int8_t[]> bytes(new std::int8_t[size + 1]);
        std::memcpy(bytes.get(), data, size);
        target().loader->onEdgeBuffer(std::shared_ptr<const std::int8_t>(bytes, bytes.get()), size, 1000000);
    } else if (kind == 1) {
        keypoints(data, size);
    } else {
        depth(data, size);
    }
}

}  // namespace wq::fuzz
