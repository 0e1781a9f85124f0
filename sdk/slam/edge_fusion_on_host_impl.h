// `wq::EdgeFusionOnHostImpl`: the back-end that fuses the device's own SLAM poses with its IMU
// samples on the host, in the SLAM library's fusion filter, and publishes fused poses at the IMU rate.
#pragma once

#include "sdk/slam/edge_impl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace FqSlam {
struct pose;
}  // namespace FqSlam

namespace fq {
class FusionFilter;
struct Pose;
}  // namespace fq

namespace wq {

struct Imu;

// Threads: start, stop, reset and setPrediction on one application thread at a time; the pose
// handler on the HID reader thread, the IMU handler on the IMU stream's delivering thread, the
// pose getters on any application thread. The filter serialises its own inputs. The filter
// pointer and the last device pose are exchanged under a small mutex held only for the pointer
// copy, so a handler keeps the filter it loaded until it returns and a reader copies one whole
// pose (libstdc++'s lock-bit std::atomic<std::shared_ptr> is opaque to ThreadSanitizer).
class EdgeFusionOnHostImpl : public EdgeImpl {
public:
    // Builds the filter of a start from the device's serial number.
    using FilterMaker = std::function<std::shared_ptr<fq::FusionFilter>(const std::string& serial)>;

    explicit EdgeFusionOnHostImpl(std::shared_ptr<DeviceDriver> driver);
    // With the filters of `makeFilter` instead of the library's own on its clocks (tests give
    // theirs virtual clocks); an empty maker is the library's.
    EdgeFusionOnHostImpl(std::shared_ptr<DeviceDriver> driver, FilterMaker makeFilter);
    ~EdgeFusionOnHostImpl() override;

    // reset.
    bool start() override;
    // Plane detection off, tracking off, both handlers removed (an identifier whose removal failed
    // is kept for the next stop), tracking off once more: the result of that last switch.
    bool stop() override;
    // stop, filter reset, start sequence, then the device's SLAM reset: true when the start
    // sequence and the device reset both succeeded.
    bool reset() override;
    // The filter's pose `prediction` seconds ahead of now, with the device time of "imu".
    bool getPose(Pose& pose, double prediction) override;
    // The filter's pose at a host time (seconds); false with a trace line without an estimate.
    bool getPoseAt(Pose& pose, double hostTimestamp) override;
    // A copy of the newest device pose; false before the first one.
    bool getLastVSlamPose(Pose& pose) override;
    // Seconds added to every IMU sample's time for the fused pose it yields; nothing is sent to
    // the device.
    bool setPrediction(float seconds) override;

    // What the handlers do with one report or sample (public for the benchmark).
    void onEdgePose(const std::shared_ptr<FqSlam::pose>& report);
    void onImu(const Imu& imu);

protected:
    bool start_();

private:
    bool stopSequence();
    void answer(const fq::Pose& fused, Pose& pose) const;
    std::shared_ptr<fq::FusionFilter> filter() const;
    void setFilter(std::shared_ptr<fq::FusionFilter> filter);

    const FilterMaker m_makeFilter;
    mutable std::mutex m_pointerMutex;  // guards the two pointers below, never held across a call
    std::shared_ptr<fq::FusionFilter> m_fusionFilter;
    int m_imuCallbackId = -1;
    int m_edgePoseCallbackId = -1;
    std::shared_ptr<const Pose> m_lastVSlamPose;
    std::atomic<double> m_prediction{0.0};
    // Started and not stopped since: the destructor stops it.
    bool m_started = false;
};

}  // namespace wq
