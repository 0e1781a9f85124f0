// Solution, the map of the SLAM library: flat index-addressed arrays of keyframe-camera ranges,
// camera rig, 3-D points, keyframe poses and 2-D observations with their two-way links, the
// inertial state per keyframe, the header with the map identifier, and the surface hooks.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/config/range.h"
#include "slam/config/transform.h"
#include "slam/features/descriptor_facd.h"
#include "slam/map/map_version.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "slam/preintegration/preintegrated_odo.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

struct Config;
class PoseGraph;

namespace fq {
template <typename T>
class CameraModel_;
}

// Surface-reconstruction data the map only stores and hands back.
namespace sr {
struct Keyframe;
struct TofFactor;
struct MeshingInput;
struct MeshingKeyframe;
}  // namespace sr

namespace w {

// One linked observation handed to the iteration callbacks; the pointers refer into the map and
// are valid only during the call.
struct Observation {
    const UCM* model = nullptr;
    const PoseT* pose = nullptr;
    const Camera* camera = nullptr;
    const Eigen::Vector3d* p3d = nullptr;
    const Eigen::Vector2f* p2d = nullptr;
    std::int32_t camera_index = 0;
    std::int32_t pose_index = 0;
    std::int32_t i3d = 0;
};

}  // namespace w

template <typename T>
using AlignedVector = std::vector<T, Eigen::aligned_allocator<T>>;

class Solution {
public:
    using P3ds = AlignedVector<Eigen::Vector3d>;
    using P2ds = AlignedVector<Eigen::Vector2f>;
    using Descriptors = AlignedVector<w::DescriptorFACD>;
    using ObservationFn = std::function<void(const w::Observation&)>;
    using TofFactors = std::map<int, std::vector<std::shared_ptr<sr::TofFactor>>>;
    using TofKeyframes = std::map<std::int32_t, std::shared_ptr<sr::Keyframe>>;
    using TofFactorBuilder = std::function<std::pair<TofFactors, TofFactors>(
        Solution&, const PoseGraph&, const std::vector<int>&, const std::set<int>&, const TofKeyframes&,
        const std::map<int, int>&)>;
    using TofOptimizedCallback = std::function<void(const std::map<int, int>&)>;
    using TofCamera = std::shared_ptr<fq::CameraModel_<double>>;

    MapVersion map_version;
    std::vector<w::Range> ranges;
    MultiCameras cameras;
    P3ds p3ds;
    w::Poses poses;
    AlignedVector<Velocity> velocities;
    AlignedVector<PreIntegratedIMU> imu_preintegrations;
    AlignedVector<PreIntegratedIMUnBias> imu_bias_preintegrations;
    AlignedVector<Bias3d> gyro_bias_walk;
    AlignedVector<Bias3d> accel_bias_walk;
    AlignedVector<Bias3d> gyro_biases;
    AlignedVector<Bias3d> accel_biases;
    AlignedVector<PreIntegratedOdo> odo_preintegrations;
    P2ds p2ds;
    Descriptors descriptors;
    std::vector<std::int32_t> i2d_to_i3d;
    std::vector<std::vector<std::int32_t>> i3d_to_i2d;
    std::vector<std::int32_t> unused_inlier3d_;
    std::set<std::int32_t> fixed_poses;
    std::vector<bool> p3d_flags;
    std::vector<std::int32_t> keyframe_link_counts;
    std::uint64_t nb_fixed_p3ds = 0;
    std::uint64_t nb_fixed_poses = 0;
    std::map<std::int32_t, std::int32_t> p3d_origin;
    // Shared by every copy: locking any copy excludes all of them.
    std::shared_ptr<std::mutex> map_mutex;
    TofFactorBuilder tof_factor_builder;
    TofOptimizedCallback tof_optimized_callback;
    TofCamera tof_camera;
    bool force_optimization = false;
    TofKeyframes tof_keyframes;
    std::map<int, int> tof_pending;
    std::shared_ptr<sr::MeshingInput> meshing_input;
    std::shared_ptr<sr::MeshingKeyframe> meshing_keyframe;
    std::vector<std::array<float, 256>> keyframe_signatures;

    // Every map ever constructed is counted; the set holds the maps alive now.
    static std::set<Solution*> map_pointers;
    static std::int32_t map_count;
    static std::mutex registry_mutex;

    // Empty map with the calibration's rig (none when the configuration has no calibration),
    // a new identifier and mutex, and capacity reserved for about 1024 keyframes.
    explicit Solution(const Config& config);
    // Empty map without rig or reserved capacity, with a new identifier and mutex.
    Solution();
    // Shares the source's mutex and identifier.
    Solution(const Solution& other);
    // Copies everything, the header included, and takes the source's mutex.
    Solution& operator=(const Solution& other);
    ~Solution();

    // A fresh empty map (new identifier and mutex) with the configuration's rig; the three
    // surface hooks survive.
    void reset(const Config& config);
    void assign_calibration(const Config& config);
    // Reserves capacity only; a failure is logged and the map keeps what it got.
    void pre_allocate();
    void update_size();
    // Stamps the header: version 2, size 600, descriptor 1, new identifier and date.
    void update_version();
    std::tuple<TofFactorBuilder, TofOptimizedCallback, TofCamera> get_cpy_cb() const;
    std::tuple<TofFactorBuilder&, TofOptimizedCallback&, TofCamera&> get_ref_cb();

    std::size_t ncam() const { return cameras.size(); }

    CameraPose camera_pose(const fq::Transform_<double>& body, std::size_t camera) const;
    // std::out_of_range when the range's pose index is past the poses.
    CameraPose camera_pose(const w::Range& range) const;
    const fq::Transform_<double>& ext(const w::Range& range) const { return cameras.cameras[range.camera]; }
    const fq::Transform_<double>& Rt(std::size_t camera) const { return cameras.cameras[camera]; }
    const UCM& model(const w::Range& range) const { return cameras.cameras[range.camera].ucm; }
    const UCM& model(std::size_t camera) const { return cameras.cameras[camera].ucm; }

    // std::out_of_range past the table.
    bool has_p3d(std::size_t i2d) const;
    std::int32_t i3d_from_i2d(std::size_t i2d) const { return i2d_to_i3d[i2d]; }
    const Eigen::Vector3d& p3d_from_i2d(std::size_t i2d) const { return p3ds[i2d_to_i3d[i2d]]; }
    Eigen::Vector3d& p3d_from_i2d(std::size_t i2d) { return p3ds[i2d_to_i3d[i2d]]; }

    // The range whose run holds i2d, found by halving. A negative i2d or one held by no range:
    // ERROR line and std::runtime_error "SOLUTION_I2DTOPOES_JAIPASTROUVER_LINDICE".
    const w::Range& i2d_to_range(int i2d) const;
    w::Range& i2d_to_range(int i2d);
    int i2d_to_pose(int i2d) const { return static_cast<int>(i2d_to_range(i2d).pose); }
    w::Range& keyframe_2_range(int keyframe, int camera);
    const w::Range& keyframe_2_range(int keyframe, int camera) const;
    // keyframe·ncam + c for every keyframe (in order) and camera; not checked against the ranges.
    std::vector<unsigned> keyframes_to_ranges(const std::vector<unsigned>& keyframes) const;
    std::vector<unsigned> keyframes_to_ranges(const std::set<int>& keyframes) const;
    std::size_t last_id_pose() const { return ranges.empty() ? 0 : static_cast<std::size_t>(ranges.back().pose) + 1; }
    std::size_t nb_observation() const { return p2ds.size(); }
    // Per point, the pose indices observing it; per pose, the points it observes (sorted, distinct).
    std::vector<std::vector<unsigned>> list_of_p3ds_poses() const;
    std::vector<std::vector<unsigned>> list_of_poses_p3ds() const;

    int add(const Eigen::Vector2f& p2d, const w::DescriptorFACD& d);
    int add(const Eigen::Vector2f& p2d, const w::DescriptorFACD& d, int i3d);
    // Does not grow i3d_to_i2d: the caller appends the point's list before linking to it.
    int add(const Eigen::Vector3d& p3d);
    // Links without unlinking: an observation linked before stays in its old point's list too.
    void add_2d_to_3d(int i2d, int i3d);
    void remove_2d_to_3d(int i2d, int i3d);
    // Moves drop's observations to keep; one that falls in a keyframe-camera keep is already
    // seen in is unlinked instead. Merging a point with itself does nothing.
    void merge_p3d(int keep, int drop);

    // Linked observations; the inlier forms keep those whose point has at least min_observations
    // observations, that project validly and whose squared pixel error is below threshold.
    void for_each_observation(ObservationFn fn) const;
    void for_each_inlier(double threshold, ObservationFn fn, std::size_t min_observations) const;
    // Every listed range index is checked before anything is visited (std::out_of_range).
    void for_each_inlier_in_id_ranges(std::vector<unsigned> range_ids, double threshold, ObservationFn fn,
                                      std::size_t min_observations) const;
    void for_each_inlier_in_id_keyframes(const std::vector<unsigned>& keyframes, double threshold, ObservationFn fn,
                                         std::size_t min_observations) const;
    // Ranges whose pose index is at least L − 2n (L the last range's pose): 2n + 1 keyframes.
    void for_each_inlier_in_last_key_frames(int n, double threshold, ObservationFn fn,
                                            std::size_t min_observations) const;

    // Observations of point i3d that pass the reprojection test: a valid projection whose squared
    // pixel error is strictly below threshold. std::out_of_range for an i3d without link list.
    std::size_t accurate_count_p3d_inliers(std::size_t i3d, double threshold) const;

private:
    void register_map();
    void visit_range(const w::Range& range, bool inliers_only, double threshold, const ObservationFn& fn,
                     std::size_t min_observations) const;
};

// The range of ranges[lo..hi] (inclusive) holding i2d; hi < lo goes straight to the failure.
const w::Range& range_binary_search(const std::vector<w::Range>& ranges, std::int64_t lo, std::int64_t hi, int i2d);
// Replaces the values by their distinct values in ascending order.
void remove_doublon_and_sort(std::vector<unsigned>& values);
