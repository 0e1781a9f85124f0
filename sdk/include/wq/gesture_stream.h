// `wq::GestureStream`: the place where applications register for hand gestures, dynamic gestures,
// hand keypoints and hand keypoints in the SLAM frame. Nothing in the SDK produces gesture data:
// the callbacks are held and never called.
#pragma once

#include <wq/stream.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace wq {

// One recognised gesture.
struct GestureData {
    std::int32_t index = -1;
    double confidence = 0.0;
    double hostTimestamp = std::numeric_limits<double>::infinity();
};

// One hand keypoint: pixel position (or 3-D position) and its score.
struct keypoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double confidence = 0.0;
};

// Hand keypoints in the SLAM world frame.
struct HandPose {
    std::vector<std::array<double, 3>> points;
    double hostTimestamp = std::numeric_limits<double>::infinity();
};

class GestureStream : public virtual Stream<const GestureData&> {
public:
    ~GestureStream() override = default;

    virtual int registerDynamicGestureCallback(std::function<void(const GestureData&)> callback) = 0;
    virtual bool UnregisterDynamicGestureCallback(int id) = 0;
    virtual int registerKeypointsCallback(
        std::function<void(std::shared_ptr<const std::vector<keypoint>>)> callback) = 0;
    virtual bool unregisterKeypointsCallback(int id) = 0;
    virtual int registerSlamKeypointsCallback(std::function<void(std::shared_ptr<const HandPose>)> callback) = 0;
    virtual bool unregisterSlamKeypointsCallback(int id) = 0;
    virtual bool setPlatform(int platform, bool flag) = 0;
};

}  // namespace wq
