// The host session's place for a controller tracker: the tracker it was given, if any, and the
// forwarding of the session's fisheye frame sets and headset IMU samples to it.
#pragma once

#include "slam/controller/controller.h"
#include "slam/core/frame.h"
#include "slam/core/imu_data.h"

#include <memory>
#include <mutex>
#include <vector>

namespace fq {

// Set from any thread; the input threads read it per item. The tracker is destroyed with the
// slot, or earlier when replaced and no forwarding call still holds it.
class ControllerSlot {
public:
    void set(std::shared_ptr<ctrl::Controller> tracker) {
        std::lock_guard<std::mutex> lock(mutex_);
        tracker_ = std::move(tracker);
    }
    std::shared_ptr<ctrl::Controller> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tracker_;
    }
    // Every image of the set, at the time of its first frame (−1 for an empty set).
    void forwardFrames(const w::Frames& frames) const {
        const std::shared_ptr<ctrl::Controller> tracker = get();
        if (!tracker) return;
        std::vector<fqMat> images;
        images.reserve(frames.size());
        for (const w::Frame& frame : frames.frames) images.push_back(frame.image);
        tracker->pushLedFrames(images, frames.frames.empty() ? -1.0 : frames.frames.front().time);
    }
    // Headset samples stand in for the controller's own only when the tracker renders its LEDs.
    void forwardImu(const ImuData& sample) const {
        const std::shared_ptr<ctrl::Controller> tracker = get();
        if (tracker && tracker->syntheticLEDs()) tracker->pushControllerImu(sample, 0);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ctrl::Controller> tracker_;
};

}  // namespace fq
