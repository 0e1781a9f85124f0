// The plane workers of SLAM on the device: stereo planes from the device's 3-D points and ToF
// planes from depth images placed at the device's poses, each on a worker thread of its own.
#pragma once

#include "sdk/core/worker_thread.h"
#include "sdk/slam/callback_maps.h"
#include "sdk/slam/edge_impl.h"

#include <wq/calibration.h>
#include <wq/pose.h>
#include <wq/tof_camera.h>

#include <fq/plane_manager.h>
#include <fq/slam_types.h>

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace FqSlam {
struct Slam3dPoints;
}

namespace wq {

// Interpolation between two buffered poses is refused across a gap of this many seconds or more.
inline constexpr double kMaxPoseGapSeconds = 0.01;

// The pose at host time t between the two poses of `poses` (oldest first) that bracket it: the
// search walks back from the newest pair to the first older pose not later than t. Empty with
// fewer than 2 poses, when t lies outside the pair, or when the pair is not 0 < gap < 0.01 s
// apart. Translation and confidence are linear in a = (t − older) / (newer − older), rotation
// the geodesic between the two; host time t, device time edgeTimestampUs, motion vectors zero.
std::optional<Pose> interpolatePoseAt(const boost::circular_buffer<Pose>& poses, double t,
                                      std::int64_t edgeTimestampUs);

// The library's float frame of a depth image at its host time. Metres in 32-bit floats (type 1)
// of exactly w·h·4 bytes share their pixels; millimetres in 16 bits (type 0) of exactly w·h·2
// bytes are converted into a new buffer. Anything else (IR, clouds, a byte count that does not
// match, no pixels, sizes beyond 32 bits) gives an empty pointer.
std::shared_ptr<fq::ToF> tofFrameOf(const DepthImage& image);

// Producers lock the queue mutex only to enqueue, then wake the worker; the worker takes the
// queue mutex only to dequeue, so the lock order is the worker mutex, then the queue mutex.
// Planes are published on the worker thread.
class EdgeImpl::StereoPlaneManagerWorker final : public WorkerThread {
public:
    static constexpr std::size_t kQueueCapacity = 3;
    using PlanesMap = CallbackMap<CallbackMaps::Planes>;

    // Publishes on `planes`, which must outlive the worker. The thread is not started.
    explicit StereoPlaneManagerWorker(PlanesMap& planes);
    ~StereoPlaneManagerWorker() override;

    // Queues the record, shared; a full ring drops its oldest record.
    void update3dPoints(std::shared_ptr<const FqSlam::Slam3dPoints> points);
    // One record through the plane manager; the new plane list is published when it changed.
    // False when nothing changed or the record was refused (point and identifier lists of
    // different lengths, one WARNING line).
    bool processPoints(const FqSlam::Slam3dPoints& points);

    std::size_t queued();

protected:
    void process() override;
    bool wakeUpCondition() override;

private:
    fq::PlaneManager m_planeManager;
    std::mutex m_queueMutex;
    boost::circular_buffer<std::shared_ptr<const FqSlam::Slam3dPoints>> m_queue;
    PlanesMap& m_planes;
};

// Three producers: depth images (they wake the worker) and poses (they do not: poses are only
// looked up when an image is processed). Each holds only its own mutex; the worker holds the
// depth queue mutex only to dequeue and the pose mutex only to interpolate.
class EdgeImpl::TofPlaneManagerWorker final : public WorkerThread {
public:
    static constexpr std::size_t kDepthCapacity = 10;
    static constexpr std::size_t kPoseCapacity = 100;
    using PlanesMap = CallbackMap<CallbackMaps::Planes>;

    // Publishes on `planes`, which must outlive the worker; the plane manager receives the
    // ToF camera's calibrations (its default intrinsics when they hold no usable model). Each
    // image is then taken through the model of its own resolution.
    TofPlaneManagerWorker(PlanesMap& planes, const std::vector<CalibrationEx>& calibrations);
    ~TofPlaneManagerWorker() override;

    // Queues the image, pixels shared; a full ring drops its oldest image. More than half full:
    // "warning: plane detection ToF queue is {}/{}." at debug level.
    void addDepthImage(std::shared_ptr<const DepthImage> image);
    void addPose(const Pose& pose);
    // One image placed at its time and through the plane manager with the calibration model of
    // the image's resolution; the new plane list is published when the manager reports planes.
    // False when the image was not a depth frame or could not be placed between two poses
    // (nothing run, nothing logged), or when the calibrations hold models but none of its
    // resolution (dropped, with one warning each time the frames turn to such a resolution).
    bool processDepthImage(const DepthImage& image);

    std::size_t queued();
    std::size_t poseCount();

protected:
    void process() override;
    bool wakeUpCondition() override;

private:
    // Hands the plane manager the model of a width × height image unless it holds it already;
    // false when there is none (the calibrations without any model keep the default intrinsics).
    bool useModelOf(std::uint64_t width, std::uint64_t height);

    fq::PlaneManager m_planeManager;
    std::vector<CalibrationEx> m_calibrations;
    bool m_hasModels = false;
    // The resolution whose model the plane manager holds, and the last one without a model.
    std::pair<std::uint64_t, std::uint64_t> m_modelSize{0, 0};
    std::pair<std::uint64_t, std::uint64_t> m_missingSize{0, 0};
    std::mutex m_depthMutex;
    boost::circular_buffer<std::shared_ptr<const DepthImage>> m_depthQueue;
    std::mutex m_poseMutex;
    boost::circular_buffer<Pose> m_poses;
    PlanesMap& m_planes;
};

}  // namespace wq
