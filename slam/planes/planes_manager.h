// PlanesManager: the plane detection manager of the SLAM loop: the stereo and ToF plane maps
// with their stable output keys, and the ToF camera calibration.
#pragma once

#include "slam/config/frame.h"
#include "slam/config/transform.h"
#include "slam/planes/planar_surface.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CalibrationXModel;

namespace w {
using Points3f = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;
}

// The stereo part is used by the SLAM thread, the ToF part by the loop's ToF plane worker only;
// the two never share a member. Not otherwise synchronised.
//
// Plane detection itself is not part of this build: update and detect_tof publish no plane and
// log one WARNING "plane detection is not built" per manager.
class PlanesManager {
public:
    // Gives every detector surface a key that stays the same from one update to the next: keys
    // run 0, 1, 2, ... in the order in which surface identifiers are first seen.
    struct IdMapping {
        std::map<std::uint64_t, std::int32_t> key_to_surface;
        std::map<std::int32_t, std::uint64_t> surface_to_key;

        IdMapping() = default;
        IdMapping(const IdMapping&) = default;
        IdMapping& operator=(const IdMapping&) = default;
        IdMapping(IdMapping&&) noexcept = default;
        // Clears this mapping, then exchanges both maps with the source's.
        IdMapping& operator=(IdMapping&& other) noexcept;

        // The key of a surface identifier, a new one when it is first seen.
        std::uint64_t add(std::int32_t surface);
        void clear();
    };

    PlanesManager() = default;
    PlanesManager(const PlanesManager&) = delete;
    PlanesManager& operator=(const PlanesManager&) = delete;
    // Takes over every member of the source, which stays valid for destruction.
    PlanesManager& operator=(PlanesManager&& other) noexcept;

    // Stereo detection on the local map's points and their map indices; updates stereo_planes.
    bool update(const w::Points3f& points, const std::vector<std::uint64_t>& indices);
    // ToF detection on a depth frame taken at pose; updates tof_planes.
    void detect_tof(std::shared_ptr<w::Frame> frame, const w::PoseT& pose);
    // Keeps the ToF camera model of the ToF detection.
    void setToFCalibration(std::shared_ptr<CalibrationXModel> calibration);
    const std::shared_ptr<CalibrationXModel>& tof_calibration() const { return tof_calibration_; }

    // Empties the stereo part (its planes and identifier mapping); the ToF part is untouched.
    void reset_stereo();
    // Restarts the ToF detector: empties the ToF planes and identifier mapping.
    void reset_tof();

    IdMapping tof_ids;
    IdMapping stereo_ids;
    std::map<std::uint64_t, w::PlanarSurface> tof_planes;
    std::map<std::uint64_t, w::PlanarSurface> stereo_planes;

private:
    void warn_not_built();

    std::shared_ptr<CalibrationXModel> tof_calibration_;
    // The SLAM thread (update) and the ToF worker (detect_tof) may both warn first.
    std::atomic<bool> warned_{false};
};
