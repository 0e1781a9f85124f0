// fq::LedController: one hand-held controller, or a pair, tracked from their LED patterns in the
// headset's fisheye images and fused with each controller's IMU, in the public value types.
#pragma once

#include "slam_types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace fq {

// Poses are controller → world, times host seconds. Identifiers: 0 for the single controller,
// 1 and 2 for the pair. Confidences are integers 0 to 100, truncated toward zero.
class LedController {
public:
    // 1: the pair of two-ring controllers; any other value: the single 10-LED controller.
    using Type = int;
    using ControllerId = int;
    // 0: off; > 0: online LED-to-IMU calibration, logged; ≥ 2: patterns without the preset rotation.
    using ImuCalibrationMode = int;
    // The headset pose at a host time; an empty pointer, or a confidence below 15, counts as no
    // pose.
    using HeadsetPoseAt = std::function<std::shared_ptr<Pose>(double)>;
    using OnPose = std::function<void(ControllerId, const Pose&)>;

    // Throws std::invalid_argument for an empty headsetPoseAt; an empty onPose only receives
    // nothing. Throws what the calibration's conversion throws, std::runtime_error for a pattern
    // below 4 LEDs and, in synthetic mode, std::out_of_range for a calibration without cameras.
    // randomSeed: the seed of the relocalisation's random draws (trackers made with the same seed
    // draw the same).
    LedController(Type type, const CalibrationModels& calibration, HeadsetPoseAt headsetPoseAt, OnPose onPose,
                  bool synthetic, ImuCalibrationMode mode, std::uint64_t randomSeed = 1);
    // Blocks until the tracker's threads have ended.
    virtual ~LedController();
    LedController(const LedController&) = delete;
    LedController& operator=(const LedController&) = delete;

    // One IMU sample of a controller; identifier 2 feeds the second controller, any other the first.
    // Samples are queued per controller: once 4000 wait (4 s at 1 kHz), each new one drops the
    // oldest waiting, with a WARNING at most once a second.
    void pushControllerImu(const Imu& sample, ControllerId id);
    // One capture of the headset's fisheye cameras, in camera order, at the time of its first
    // image. A set with an image of width or height 0 or less, more images than cameras, or
    // images of another size than the first camera's calibration, is dropped with an ERROR. Once
    // 8 sets wait, each new one drops the oldest waiting, with a WARNING.
    void pushLedFrames(const GrayscaleImages& images);
    // Always throws std::runtime_error: poses from the controller's own cameras are not taken.
    void pushControllerSlamPose(const Pose& pose);
    // Every identifier of the model; timestamp −1 and confidence 0 where no pose can be given.
    std::map<ControllerId, Pose> getControllersPoseInWorldAt(double time) const;
    bool syntheticLEDs() const;

private:
    class Private;
    friend struct LedControllerAccess;  // the library's own tests reach the tracker behind the facade
    std::unique_ptr<Private> impl;
};

}  // namespace fq
