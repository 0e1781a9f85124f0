#include "slam/planes/planes_manager.h"

#include "slam/impl/misc/logger.h"

#include <utility>

PlanesManager::IdMapping& PlanesManager::IdMapping::operator=(IdMapping&& other) noexcept {
    if (this == &other) return *this;
    clear();
    key_to_surface.swap(other.key_to_surface);
    surface_to_key.swap(other.surface_to_key);
    return *this;
}

std::uint64_t PlanesManager::IdMapping::add(std::int32_t surface) {
    const auto found = surface_to_key.find(surface);
    if (found != surface_to_key.end()) return found->second;
    const std::uint64_t key = surface_to_key.size();
    surface_to_key.emplace(surface, key);
    key_to_surface.emplace(key, surface);
    return key;
}

void PlanesManager::IdMapping::clear() {
    key_to_surface.clear();
    surface_to_key.clear();
}

PlanesManager& PlanesManager::operator=(PlanesManager&& other) noexcept {
    if (this == &other) return *this;
    tof_ids = std::move(other.tof_ids);
    stereo_ids = std::move(other.stereo_ids);
    tof_planes = std::move(other.tof_planes);
    stereo_planes = std::move(other.stereo_planes);
    tof_calibration_ = std::move(other.tof_calibration_);
    warned_.store(other.warned_.load());
    return *this;
}

void PlanesManager::warn_not_built() {
    if (!warned_.exchange(true)) FQ_LOG(fq::log::WARNING) << "plane detection is not built";
}

bool PlanesManager::update(const w::Points3f&, const std::vector<std::uint64_t>&) {
    warn_not_built();
    return false;
}

void PlanesManager::detect_tof(std::shared_ptr<w::Frame>, const w::PoseT&) {
    warn_not_built();
}

void PlanesManager::setToFCalibration(std::shared_ptr<CalibrationXModel> calibration) {
    tof_calibration_ = std::move(calibration);
}

void PlanesManager::reset_stereo() {
    stereo_planes.clear();
    stereo_ids.clear();
}

void PlanesManager::reset_tof() {
    tof_planes.clear();
    tof_ids.clear();
}
