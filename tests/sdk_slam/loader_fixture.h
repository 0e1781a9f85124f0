// Records and devices for the input-loader and back-end tests: the virtual device with a
// two-camera calibration, keypoint sets with recognisable descriptors, grey image sets.
#pragma once

#include "tests/sdk/device_fixture.h"

#include <wq/calibration.h>
#include <wq/fisheye_cameras.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace wq::test {

// Two (or `cameras`) unified-model cameras of w × h, 10 cm apart.
inline std::vector<CalibrationEx> ucmCameras(int w, int h, std::size_t cameras = 2) {
    std::vector<CalibrationEx> list(cameras);
    for (std::size_t i = 0; i < cameras; ++i) {
        // Every camera gets the identity rotation, so the cameras differ only in x: camera 0 at
        // the origin, camera 1 at 0.1.
        list[i].pose = Transform({0.1 * static_cast<double>(i), 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
        // The third and fourth values both scale with the width, not the height. For 640 × 400 the
        // four derived values are 320, 320, 320 and 200.
        list[i].ucm.push_back({w, h, 0.5 * w, 0.5 * w, 0.5 * w, 0.5 * h, 0.8});
    }
    return list;
}

// Descriptor byte j of keypoint k of camera c.
inline std::uint8_t descriptorByte(std::size_t c, std::size_t k, std::size_t j) {
    // The cast wraps modulo 256: camera 1, keypoint 20, byte 5 gives 37 + 220 + 5 = 262, stored as
    // 6. Within one camera the first byte differs for keypoints 0 to 255, because 11 is odd.
    return static_cast<std::uint8_t>(37 * c + 11 * k + j);
}

template <int N>
typename FisheyeKeyPoints<N, 32>::Features features(std::size_t camera, const std::vector<std::array<float, 2>>& points) {
    typename FisheyeKeyPoints<N, 32>::Features f;
    f.size = static_cast<std::int64_t>(points.size());
    // The spare element keeps the allocation non-empty when there are no points; it is never
    // written.
    std::shared_ptr<float[]> xy(new float[2 * points.size() + 1]);
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[32 * points.size() + 1]);
    for (std::size_t k = 0; k < points.size(); ++k) {
        xy[2 * k] = points[k][0];
        xy[2 * k + 1] = points[k][1];
        for (std::size_t j = 0; j < 32; ++j) bytes[32 * k + j] = descriptorByte(camera, k, j);
    }
    // The aliasing constructor exposes a plain const pointer but shares ownership with the array,
    // so delete[] still runs once the last copy is gone.
    f.keypoints = std::shared_ptr<const float>(xy, xy.get());
    f.descriptors = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    return f;
}

// N is an int while std::array counts in std::size_t, so it is not deduced and callers have to
// write it out, as in keypointSet<2>(...).
template <int N>
FisheyeKeyPoints<N, 32> keypointSet(const std::array<std::vector<std::array<float, 2>>, N>& points, std::int64_t id = 1,
                                    double hostTimestamp = 1.0) {
    FisheyeKeyPoints<N, 32> set;
    set.id = id;
    set.hostTimestamp = hostTimestamp;
    set.edgeTimestampUs = static_cast<std::int64_t>(hostTimestamp * 1e6);
    // The camera index feeds the descriptor bytes, so the same points in cameras 0 and 1 still get
    // different descriptors.
    for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c) set.descriptors[c] = features<N>(c, points[c]);
    return set;
}

inline FisheyeImages imageSet(std::size_t count, std::size_t w, std::size_t h, double hostTimestamp = 1.0,
                              std::int64_t id = 1) {
    FisheyeImages images;
    images.hostTimestamp = hostTimestamp;
    images.edgeTimestampUs = static_cast<std::int64_t>(hostTimestamp * 1e6);
    images.id = id;
    for (std::size_t i = 0; i < count; ++i) {
        // The trailing () zeroes the buffer, so every image is black; each image has its own w * h
        // bytes, with no row padding.
        std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[w * h]());
        images.images.push_back(GrayScaleImage{w, h, std::shared_ptr<const std::uint8_t>(pixels, pixels.get())});
    }
    return images;
}

// The virtual device with a two-camera 640 × 400 calibration and pushed stereo input of both kinds.
class VirtualDeviceFixture : public DeviceFixture {
protected:
    std::shared_ptr<DeviceDriver> driver;
    DeviceImpl* device = nullptr;

    void SetUp() override {
        // This override replaces the base version, which runs only because it is called here.
        DeviceFixture::SetUp();
        driver = virtualDriver();
        device = driver->deviceImpl().get();
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-prepared device.
        ASSERT_TRUE(device->setFisheyeCalibration(ucmCameras(640, 400), 0.0));
        ASSERT_TRUE(device->enableStereoInput(DeviceEx::STEREO_INPUT_IMAGES_AND_KEYPOINTS));
    }
};

}  // namespace wq::test
