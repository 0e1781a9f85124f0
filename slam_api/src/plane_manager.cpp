#include "fq/plane_manager.h"

#include "slam/planes/planes_manager.h"
#include "slam_api/src/api_conversions.h"

#include <mutex>

namespace fq {

// Lock order: stereo_mutex and tof_mutex are never held together.
class PlaneManager::PlaneManagerImpl {
public:
    PlanesManager manager;
    std::mutex stereo_mutex;  // the stereo members of manager
    std::mutex tof_mutex;     // the ToF members of manager
};

namespace {

std::shared_ptr<std::vector<Plane>> to_planes(const std::map<std::uint64_t, w::PlanarSurface>& surfaces) {
    auto out = std::make_shared<std::vector<Plane>>();
    out->reserve(surfaces.size());
    for (const auto& [key, surface] : surfaces) out->push_back(core_to_api(surface, key));
    return out;
}

}  // namespace

PlaneManager::PlaneManager() : impl(std::make_shared<PlaneManagerImpl>()) {}

void PlaneManager::setTofCalibration(const CalibrationModels& calibration) {
    impl->manager.setToFCalibration(api_to_core(calibration));
}

bool PlaneManager::updateStereoPlanes(const std::vector<Array<double, 3>>& points,
                                      const std::vector<std::uint64_t>& ids) {
    w::Points3f single;
    single.reserve(points.size());
    for (const Array<double, 3>& p : points) single.emplace_back(float(p[0]), float(p[1]), float(p[2]));
    std::lock_guard lock(impl->stereo_mutex);
    return impl->manager.update(single, ids);
}

bool PlaneManager::updateTofPlanes(const std::shared_ptr<ToF>& tof, const Pose& pose) {
    std::shared_ptr<w::Frame> frame;
    if (tof) {
        frame = std::make_shared<w::Frame>();
        frame->image = api_image(tof->height, tof->width, 5, tof->data, tof->size, "PlaneManager::updateTofPlanes");
        frame->time = tof->timestamp;
        // A short buffer is refused like a missing frame: the planes held are reported.
        if (tof->data && !frame->image.data) frame.reset();
    }
    const w::PoseT body = api_to_core(pose);
    std::lock_guard lock(impl->tof_mutex);
    impl->manager.detect_tof(std::move(frame), body);
    return !impl->manager.tof_detector.world_planes.empty();
}

std::shared_ptr<std::vector<Plane>> PlaneManager::stereoPlanes() const {
    std::lock_guard lock(impl->stereo_mutex);
    return to_planes(impl->manager.stereo_planes);
}

std::shared_ptr<std::vector<Plane>> PlaneManager::tofPlanes() const {
    std::lock_guard lock(impl->tof_mutex);
    return to_planes(impl->manager.tof_planes);
}

void PlaneManager::resetStereoPlanes() {
    std::lock_guard lock(impl->stereo_mutex);
    impl->manager.reset_stereo();
}

void PlaneManager::resetTofPlanes() {
    std::lock_guard lock(impl->tof_mutex);
    impl->manager.reset_tof();
}

}  // namespace fq
