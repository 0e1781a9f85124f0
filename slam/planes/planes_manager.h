// PlanesManager: the plane detection manager of the SLAM loop and of fq::PlaneManager: the stereo
// and ToF plane maps with their stable output keys, ToF frames to world points, the ToF calibration.
#pragma once

#include "slam/cameras/legacy_ucm.h"
#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/core/transform.h"
#include "slam/geometry/mesh_projection.h"
#include "slam/planes/planar_surface.h"
#include "slam/planes/plane_detector_tof.h"
#include "slam/planes/planes_detector.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class CalibrationXModel;

namespace w {
using Points3f = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;
}

// No lock: the stereo members are used by one thread (the SLAM thread, or the stereo side of
// fq::PlaneManager) and the ToF members by another; the two never share a member.
// World frame y up; ToF depths are metres along the optical axis.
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

    // The default ToF model (polynomial distortion, 224 × 172, f 190, centre (112, 86), no
    // distortion) with the identity extrinsic.
    PlanesManager();
    PlanesManager(const PlanesManager&) = delete;
    PlanesManager& operator=(const PlanesManager&) = delete;
    // Takes over every member of the source, which stays valid for destruction.
    PlanesManager& operator=(PlanesManager&& other) noexcept;

    // Stereo detection on the points whose identifiers the last accepted call did not have;
    // points[i] belongs to ids[i]. False, nothing changed, for no identifier, no new one, or fewer
    // points than identifiers (one ERROR line).
    bool update(const w::Points3f& points, const std::vector<std::uint64_t>& ids);
    bool update(const w::PlanePoints3d& points, const std::vector<std::uint64_t>& ids);
    // ToF detection on a depth frame (float image, 1 to 1000 pixels each way) with the body pose
    // in the world at its time; rebuilds tof_points, tof_normals, tof_cloud and tof_planes. A
    // frame that cannot be read is logged (ERROR) and changes nothing.
    void detect_tof(std::shared_ptr<w::Frame> frame, const w::PoseT& pose);
    // Horizontal surfaces of world meshes (triangle centroids of faces within 0.1 of ±y) into the
    // ToF detector. Starts at the last mesh of the previous call; tof_planes is not changed.
    void detect_tof(const std::vector<fq::MeshXYZ>& meshes);
    // Camera 0's model and camera-to-body extrinsic, or the defaults (with a WARNING) for none.
    void setToFCalibration(std::shared_ptr<CalibrationXModel> calibration);

    // World points of every pixel of a float depth image with depth ≥ 0.001, taken at pose.
    // Writes the pose's rotation and translation to standard output first.
    std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>> ray_trace(const fqMat& depth,
                                                                                      const w::PoseT& pose);
    // The same over the ToF model's width × height floats, depths > 0.001.
    w::PlanePoints3d ray_trace(const float* depth, const w::PoseT& pose);

    // Empties the stereo detector, stereo_planes and stereo_ids; last_ids stays.
    void reset_stereo();
    // Restarts the ToF detector and empties tof_planes and tof_ids; calibration, tof_depth and
    // the ToF point lists stay.
    void reset_tof();

    std::vector<std::uint64_t> last_ids;
    w::PlanePoints3d tof_points;   // last frame: horizontal candidates, then vertical ones
    w::PlanePoints3d tof_normals;  // normals of tof_points
    w::PlanePoints3d tof_cloud;    // last frame: every pixel with a raw depth above 0.001
    w::PlanesDetector stereo_detector;
    w::PlaneDetectorTof tof_detector;
    fq::Transform_<double> tof_extrinsic;  // ToF sensor to body
    UCM tof_intrinsic;
    IdMapping tof_ids;
    IdMapping stereo_ids;
    std::map<std::uint64_t, w::PlanarSurface> tof_planes;
    std::map<std::uint64_t, w::PlanarSurface> stereo_planes;
    fqMat2 tof_depth;  // range-filtered copy of the last frame; kept while the size stays

private:
    // World point of pixel (row, column) at depth along the optical axis; T_world_sensor is the
    // sensor pose of the frame. NaN below 0.001.
    Eigen::Vector3f ray_trace(std::size_t row, std::size_t column, float depth,
                              const fq::Transform_<double>& T_world_sensor) const;

    // Pixel rays of the ToF model scaled to z = 1, one per pixel of a rows × cols frame, row-major:
    // the model's back-projection (iterative for distorted models) costs more than the rest of a
    // frame, and it depends on the model and the frame size only. Rebuilt when either changes.
    struct RayTable {
        int rows = 0, cols = 0;
        std::vector<double> model_values;  // the model's values the table was built from
        std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> rays;
    };
    // The table of the current model for a rows × cols frame (empty without a model).
    const RayTable& ray_table(int rows, int cols);
    // ray_trace of the private form above through a table entry: the same value.
    static Eigen::Vector3f ray_trace(const Eigen::Vector3d& ray_z1, float depth, const fq::Transform_<double>& T);

    std::unordered_set<std::uint64_t> last_id_set;  // the members of last_ids
    std::size_t mesh_index = 0;                     // first mesh detect_tof(meshes) reads
    RayTable tof_rays;
};
