// fq::FusionFilter: fuses the 6-DoF poses a device computes itself with its IMU samples into
// smooth poses at the IMU rate, predicted to the present, in a gravity-aligned world.
#pragma once

#include "slam_types.h"

#include <memory>
#include <string>

namespace fq {

// Threads: addPose, addImu, getPose, getPoseAt and reset may come from different threads. The
// world is aligned on gravity from the first still IMU samples; its origin is the device position
// at that moment. Times are host seconds on the library's monotonic clock.
class FusionFilter {
public:
    struct Config {
        double fetchingFrequency = 500;          // Hz, publication rate
        double smoothFilterCutAngularSpeed = 0;  // not used by any computation
        double smoothAfterJumpTime = 0.025;      // s
        bool positionUpdatedWhenLost = false;
    };
    class FusionFilterImpl;

    // uuid names the device's learnt IMU calibration file in the working directory.
    explicit FusionFilter(const std::string& uuid);
    FusionFilter(const std::string& uuid, const Config& config);
    FusionFilter();
    // Over an implementation built elsewhere (the tests build theirs on virtual clocks); a null
    // one throws std::invalid_argument.
    explicit FusionFilter(std::shared_ptr<FusionFilterImpl> impl);
    virtual ~FusionFilter();

    void addImu(std::shared_ptr<const Imu> imu);
    void addPose(std::shared_ptr<const Pose> pose);
    // The pose predicted to now + predictionTime; status 2 when there is no state.
    std::shared_ptr<Pose> getPose(double predictionTime);
    std::shared_ptr<Pose> getPoseAt(double t);
    // Forgets the alignment and restarts the filter.
    void reset();

private:
    std::shared_ptr<FusionFilterImpl> impl;
};

}  // namespace fq
