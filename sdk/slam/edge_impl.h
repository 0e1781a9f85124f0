// `wq::EdgeImpl`: the back-end of SLAM computed on the device: switches the device's 6-DoF
// tracking on and off over the edge channel, turns its pose reports, loss of tracking and 3-D
// points into the back-end's outputs, and detects planes on the host from those points and from
// ToF depth placed at the device's poses.
#pragma once

#include "sdk/slam/slam_base.h"

#include <memory>

namespace FqSlam {
struct pose;
struct stereo;
}  // namespace FqSlam

namespace wq {
struct DepthImage;
}

namespace wq {

// start, stop, reset and the two setters run on one application thread at a time. The pose and
// lost handlers run on the device's HID reader thread, the 3-D points forwarder on the UVC frame
// thread; none of them takes a lock of this back-end. The handlers registered on the channels
// refer to this object: the destructor of a started back-end stops it first, which removes them.
// The plane feeds refer to the worker they were registered for; a worker is replaced only after
// its feeds are unregistered.
class EdgeImpl : public SlamBase {
public:
    class StereoPlaneManagerWorker;
    class TofPlaneManagerWorker;

    explicit EdgeImpl(std::shared_ptr<DeviceDriver> driver);
    ~EdgeImpl() override;

    // IMU fusion mode 1, pose and lost handlers, the 3-D points forwarder when a local 3-D points
    // callback is registered now, then 6-DoF tracking on; the result of that switch. False with
    // "Cannot enable edge mode." when there is no edge channel or it refuses fusion mode 1.
    bool start() override;
    // Tracking off, handlers removed, then the IMU reports switched off unless someone else needs
    // them; the result of the switch-off.
    bool stop() override;
    // stop, start, then the device's SLAM reset; the result of that reset.
    bool reset() override;
    // The plane detection anew, with a new plane manager: the planes found so far are forgotten.
    // False, with an ERROR line, when called from that detection's own planes callback.
    bool clearStereoPlanes() override;
    bool clearTofPlanes() override;
    // The device's IMU fusion prediction and fisheye time offset (seconds; the channel keeps them
    // within 0..6.5535 s).
    virtual bool setPrediction(float seconds);
    bool setFishEyeTimestampOffset(float seconds);

    // What the handlers do with one report or frame (public for the benchmark).
    void onPose(const std::shared_ptr<FqSlam::pose>& report);
    void onLost();
    void on3dPoints(const std::shared_ptr<const FqSlam::stereo>& frame);

    // The plane workers, empty until their detection is first set up.
    StereoPlaneManagerWorker* stereoPlaneWorker() const { return m_stereoPlaneWorker.get(); }
    TofPlaneManagerWorker* tofPlaneWorker() const { return m_tofPlaneWorker.get(); }

protected:
    void initEdge();
    bool stopEdge();
    // Stereo, then ToF plane detection, each only when its planes registry holds a callback now.
    void initPlanes();
    void stopPlanes();
    // A pose report as an SDK pose: host time aligned by the time server ("edge"), device time,
    // translation, rotation and its quaternion, angular velocity, confidence byte / 100.
    Pose edgePose(const FqSlam::pose& report) const;

private:
    void initStereoPlanes();
    void initTofPlanes();
    void stopStereoPlanes();
    void stopTofPlanes();
    void unregisterTofPoseFeed();

    int m_tofPoseCallbackId = -1;
    int m_tofDepthCallbackId = -1;
    int m_edgePoseCallbackId = -1;
    int m_edgeLostCallbackId = -1;
    int m_3dPointsCallbackId = -1;
    // Destroyed in reverse order: the stereo worker first, then the ToF worker.
    std::unique_ptr<TofPlaneManagerWorker> m_tofPlaneWorker;
    int m_stereoPlaneCallbackId = -1;
    std::unique_ptr<StereoPlaneManagerWorker> m_stereoPlaneWorker;
    // Started and not stopped since: the destructor stops it.
    bool m_started = false;
};

}  // namespace wq
