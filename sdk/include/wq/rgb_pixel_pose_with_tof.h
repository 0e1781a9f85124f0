// `wq::RgbPixelPoseWithTof`: the world position of what the colour camera sees at given pixels,
// from the ToF point cloud of the same time and the SLAM poses at both capture times.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace wq {

class Device;

class RgbPixelPoseWithTof {
public:
    // Subscribes to the device's colour and ToF streams (which may start them) and keeps their 10
    // latest frames with the SLAM pose of each. A device without one of the cameras, or with an
    // empty calibration list for either, subscribes to nothing and every lookup is false.
    explicit RgbPixelPoseWithTof(std::shared_ptr<Device> device);
    ~RgbPixelPoseWithTof();
    RgbPixelPoseWithTof(const RgbPixelPoseWithTof&) = delete;
    RgbPixelPoseWithTof& operator=(const RgbPixelPoseWithTof&) = delete;

    // timestamp: host seconds, -1 for the newest frames. Positions in the SLAM world (the device
    // frame when no poses are known). A pixel resolves when at least 6 ToF points land strictly
    // within `radius` of it in x and y; its position is the one of median depth.
    bool getRgbPixel3dPoseAt(std::array<double, 3>& position, double timestamp, const std::array<double, 2>& pixel,
                             double radius);
    // Appends one (pixel, position) per resolved pixel; true when at least one resolved.
    bool getRgbPixelbuff3dPoseAt(std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>>& results,
                                 double timestamp, const std::vector<std::array<double, 2>>& pixels, double radius);

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;  // shared so that the frame callbacks can hold it weakly
};

}  // namespace wq
