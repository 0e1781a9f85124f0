/*
 * Detects planes on two worker threads, one fed with the device's 3-D points, the other with ToF
 * depth images and poses. The feeds only append to a buffer under a mutex; process takes one entry
 * out and does the heavy work with the queue unlocked. A depth image becomes a frame in metres in
 * tofFrameOf, gets the calibration of its size in useModelOf and is placed at the pose
 * interpolatePoseAt finds for its host time; it is dropped when one of these fails. Found planes
 * are sent to the callbacks on the worker's own thread.
 */
#include "sdk/slam/edge_plane_workers.h"

#include "sdk/core/logger.h"
#include "sdk/slam/conversions.h"
#include "transport/common/include/stereo.h"

#include <wq/rotation.h>

#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace wq {
namespace {

// Pixels of a w × h image when both fit the library's 32-bit sizes, else 0.
std::uint64_t pixelCount(std::uint64_t width, std::uint64_t height) {
    // With both sides at most 2147483647, neither the product nor four times it, the byte count
    // tofFrameOf needs, can overflow 64 bits.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > kMax || height > kMax) {
        return 0;
    }
    return width * height;
}

std::shared_ptr<const std::vector<Plane>> sdkPlanes(const std::vector<fq::Plane>& planes) {
    auto out = std::make_shared<std::vector<Plane>>();
    convert(*out, planes);
    return out;
}

}  // namespace

// Finds two neighbouring poses around `t` and blends them linearly; it never extrapolates. There
// is no result with fewer than two poses, for a time outside the buffer, or when the neighbours
// are kMaxPoseGapSeconds or more apart. The poses are expected oldest first.
std::optional<Pose> interpolatePoseAt(const boost::circular_buffer<Pose>& poses, double t,
                                      std::int64_t edgeTimestampUs) {
    if (poses.size() < 2) {
        return std::nullopt;
    }
    std::size_t newer = poses.size() - 1;
    std::size_t older = newer - 1;
    // Walks back from the newest pair, since depth images are usually recent. With poses at 1.00,
    // 1.02 and 1.04 s and t = 1.015, the pair moves from (1.02, 1.04) to (1.00, 1.02). The walk
    // ends at the first pair even if that is still too new; the range test below then refuses it.
    while (poses[older].hostTimestamp > t && older > 0) {
        --older;
        --newer;
    }
    const Pose& p0 = poses[older];
    const Pose& p1 = poses[newer];
    const double gap = p1.hostTimestamp - p0.hostTimestamp;
    // Written so that NaN times fail every test.
    if (!(gap > 0.0 && gap < kMaxPoseGapSeconds && p0.hostTimestamp <= t && t <= p1.hostTimestamp)) {
        return std::nullopt;
    }
    // The weight of the newer pose: 0 at p0 and 1 at p1. For t = 1.015 between 1.00 and 1.02 it is
    // 0.75. The gap was tested to be positive, so the division is defined.
    const double a = (t - p0.hostTimestamp) / gap;
    Pose pose;
    for (std::size_t i = 0; i < 3; ++i) {
        pose.translation[i] = (1.0 - a) * p0.translation[i] + a * p1.translation[i];
    }
    pose.rotation = rotLinearInterpolation(p0.rotation, p1.rotation, a);
    pose.quaternion = rotationToQuaternion(pose.rotation);
    pose.confidence = (1.0 - a) * p0.confidence + a * p1.confidence;
    pose.hostTimestamp = t;
    pose.edgeTimestampUs = edgeTimestampUs;
    return pose;
}

// Returns null for an empty or oversized image, missing data, another depth type, or a data size
// that doesn't match the pixel count exactly. A 640 × 480 image must bring 1228800 bytes as
// Depth_32 or 614400 as Depth_16.
std::shared_ptr<fq::ToF> tofFrameOf(const DepthImage& image) {
    const std::uint64_t pixels = pixelCount(image.width, image.height);
    if (pixels == 0 || !image.data) {
        return nullptr;
    }
    auto frame = std::make_shared<fq::ToF>();
    frame->width = static_cast<std::int32_t>(image.width);
    frame->height = static_cast<std::int32_t>(image.height);
    frame->timestamp = image.hostTimestamp;
    frame->size = pixels * 4;
    if (image.type == DepthImage::Type::Depth_32 && image.dataSize == pixels * 4) {
        // Shares the image's buffer without copying; the shared pointer keeps it alive as long as
        // the frame.
        frame->data = image.data;
        return frame;
    }
    if (image.type == DepthImage::Type::Depth_16 && image.dataSize == pixels * 2) {
        // The array deleter is needed because a shared_ptr to a single element would otherwise
        // free the array with plain delete.
        std::shared_ptr<std::uint8_t> metres(new std::uint8_t[pixels * 4], std::default_delete<std::uint8_t[]>());
        const std::uint8_t* in = image.data.get();
        auto* out = reinterpret_cast<float*>(metres.get());
        for (std::uint64_t i = 0; i < pixels; ++i) {
            std::uint16_t mm = 0;
            // Copied bytewise, so the input buffer needs no 16-bit alignment. A value of 1500 mm
            // is then written as 1.5 m.
            std::memcpy(&mm, in + 2 * i, sizeof mm);
            out[i] = static_cast<float>(mm) * 0.001f;
        }
        frame->data = std::move(metres);
        return frame;
    }
    return nullptr;
}

EdgeImpl::StereoPlaneManagerWorker::StereoPlaneManagerWorker(PlanesMap& planes)
    : WorkerThread("wq_edge_plane_stereo"), m_queue(kQueueCapacity), m_planes(planes) {}

// The thread has to end here, while the queue and the plane manager it uses still exist; members
// are destroyed before the base class's destructor runs.
EdgeImpl::StereoPlaneManagerWorker::~StereoPlaneManagerWorker() { stop(); }

void EdgeImpl::StereoPlaneManagerWorker::update3dPoints(std::shared_ptr<const FqSlam::Slam3dPoints> points) {
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(points));
    }
    // Called after the mutex is released, because wakeUpCondition takes the same mutex on the way
    // to the next entry.
    notifyWakeUp();
}

std::size_t EdgeImpl::StereoPlaneManagerWorker::queued() {
    std::lock_guard lock(m_queueMutex);
    return m_queue.size();
}

bool EdgeImpl::StereoPlaneManagerWorker::wakeUpCondition() {
    std::lock_guard lock(m_queueMutex);
    return !m_queue.empty();
}

// Handles one entry per call. The entry is moved out under the lock and processed after it, so
// update3dPoints isn't held up on the UVC frame thread while planes are computed.
void EdgeImpl::StereoPlaneManagerWorker::process() {
    std::shared_ptr<const FqSlam::Slam3dPoints> points;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_queue.empty()) {
            return;
        }
        points = std::move(m_queue.front());
        m_queue.pop_front();
    }
    if (points) {
        processPoints(*points);
    }
}

bool EdgeImpl::StereoPlaneManagerWorker::processPoints(const FqSlam::Slam3dPoints& points) {
    // Points and identifiers belong together by index, so lists of different lengths can't be
    // matched and the whole set is dropped.
    if (points.points.size() != points.ids.size()) {
        log::getLogger()->warn("stereo planes: {} points with {} identifiers dropped.", points.points.size(),
                               points.ids.size());
        return false;
    }
    std::vector<fq::Array<double, 3>> libraryPoints;
    convert(libraryPoints, points.points);
    if (!m_planeManager.updateStereoPlanes(libraryPoints, points.ids)) {
        return false;
    }
    m_planes.sendSignal(sdkPlanes(*m_planeManager.stereoPlanes()));
    return true;
}

EdgeImpl::TofPlaneManagerWorker::TofPlaneManagerWorker(PlanesMap& planes, const std::vector<CalibrationEx>& calibrations)
    : WorkerThread("wq_edge_plane_tof"),
      m_calibrations(calibrations),
      m_depthQueue(kDepthCapacity),
      m_poses(kPoseCapacity),
      m_planes(planes) {
    // One calibration with any kind of model is enough to make useModelOf look for a match to each
    // new frame size.
    for (const CalibrationEx& c : calibrations) {
        m_hasModels = m_hasModels || !c.ucm.empty() || !c.pdcm.empty() || !c.seucm.empty();
    }
    // The plane manager refuses a model with fewer values than its type needs (a camera without
    // any model converts to such a one); it then keeps its default ToF intrinsics.
    try {
        m_planeManager.setTofCalibration(convert(calibrations));
    } catch (const std::exception& e) {
        log::getLogger()->warn("ToF planes: calibration not usable ({}), default intrinsics used.", e.what());
    }
}

EdgeImpl::TofPlaneManagerWorker::~TofPlaneManagerWorker() { stop(); }

void EdgeImpl::TofPlaneManagerWorker::addDepthImage(std::shared_ptr<const DepthImage> image) {
    {
        std::lock_guard lock(m_depthMutex);
        m_depthQueue.push_back(std::move(image));
        if (m_depthQueue.size() > kDepthCapacity / 2) {
            log::getLogger()->debug("warning: plane detection ToF queue is {}/{}.", m_depthQueue.size(), kDepthCapacity);
        }
    }
    notifyWakeUp();
}

// Runs on the thread that delivers poses and wakes nobody: poses are only looked up when a depth
// image is processed. Once the circular buffer is full, each new pose pushes out the oldest.
void EdgeImpl::TofPlaneManagerWorker::addPose(const Pose& pose) {
    std::lock_guard lock(m_poseMutex);
    m_poses.push_back(pose);
}

std::size_t EdgeImpl::TofPlaneManagerWorker::queued() {
    std::lock_guard lock(m_depthMutex);
    return m_depthQueue.size();
}

std::size_t EdgeImpl::TofPlaneManagerWorker::poseCount() {
    std::lock_guard lock(m_poseMutex);
    return m_poses.size();
}

bool EdgeImpl::TofPlaneManagerWorker::wakeUpCondition() {
    std::lock_guard lock(m_depthMutex);
    return !m_depthQueue.empty();
}

// Takes out one image per call and releases the lock before the detection, so addDepthImage can go
// on queuing meanwhile.
void EdgeImpl::TofPlaneManagerWorker::process() {
    std::shared_ptr<const DepthImage> image;
    {
        std::lock_guard lock(m_depthMutex);
        if (m_depthQueue.empty()) {
            return;
        }
        image = std::move(m_depthQueue.front());
        m_depthQueue.pop_front();
    }
    if (image) {
        processDepthImage(*image);
    }
}

// Makes sure the plane manager's calibration fits the frame size; false means the frame must be
// dropped. The work is done only when the size changes, as frames of the size already set return
// at once.
bool EdgeImpl::TofPlaneManagerWorker::useModelOf(std::uint64_t width, std::uint64_t height) {
    const std::pair size{width, height};
    if (!m_hasModels || size == m_modelSize) {
        return true;
    }
    constexpr std::uint64_t kMaxSide = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    for (const CalibrationEx& calibration : m_calibrations) {
        if (width > kMaxSide || height > kMaxSide) {
            break;
        }
        fq::CalibrationModels set;
        // Converts the calibration for exactly this size. Empty values mean it has no model for
        // it, and the next calibration is tried; the first match wins.
        set.calibrations.push_back(convert_(calibration, static_cast<int>(width), static_cast<int>(height)));
        if (set.calibrations.back().values.empty()) {
            continue;
        }
        try {
            m_planeManager.setTofCalibration(set);
        } catch (const std::exception& e) {
            log::getLogger()->warn("ToF planes: calibration of {}x{} not usable ({}), frame dropped.", width, height,
                                   e.what());
            return false;
        }
        // Recorded only after the plane manager accepted the model, so a refused size is tried
        // again with the next frame. Clearing m_missingSize lets the warning below appear again if
        // an unknown size returns.
        m_modelSize = size;
        m_missingSize = {0, 0};
        return true;
    }
    // Warns once for a run of frames of the same unknown size instead of once per frame.
    if (size != m_missingSize) {
        log::getLogger()->warn("ToF planes: no calibration of {}x{}, frames of that size dropped.", width, height);
        m_missingSize = size;
    }
    return false;
}

// True means that the image reached the plane manager, even if the planes didn't change; only an
// update that reports success is sent to the callbacks.
bool EdgeImpl::TofPlaneManagerWorker::processDepthImage(const DepthImage& image) {
    const std::shared_ptr<fq::ToF> frame = tofFrameOf(image);
    if (!frame) {
        return false;
    }
    if (!useModelOf(image.width, image.height)) {
        return false;
    }
    std::optional<Pose> pose;
    {
        // The lock covers just the interpolation, which returns a pose of its own, so addPose
        // isn't blocked during the plane update.
        std::lock_guard lock(m_poseMutex);
        pose = interpolatePoseAt(m_poses, image.hostTimestamp, image.edgeTimestampUs);
    }
    if (!pose) {
        return false;
    }
    if (m_planeManager.updateTofPlanes(frame, convertTo<fq::Pose>(*pose))) {
        m_planes.sendSignal(sdkPlanes(*m_planeManager.tofPlanes()));
    }
    return true;
}

}  // namespace wq
