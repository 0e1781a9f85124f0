// Solution, the map of the SLAM library: flat index-addressed arrays of keyframe-camera ranges,
// camera rig, 3-D points, keyframe poses and 2-D observations with their two-way links, the
// inertial state per keyframe, the header with the map identifier, and the surface hooks.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/descriptor_facd.h"
#include "slam/core/frame.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"
#include "slam/map/map_version.h"
#include "slam/map/tof_factors.h"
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
class LocalBase;
class PoseGraph;

namespace fq {
template <typename T>
class CameraModel_;
}

// Surface-reconstruction data the map only stores and hands back.
namespace sr {
struct Keyframe;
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

// The gravity direction the window adjustments estimate, in the map frame: a unit vector (the
// map's +y until estimated), the information of the estimate on its two tilts about the map's x
// and z axes (zero while nothing is known; in the window's weighting) and the time of the newest
// keyframe whose increments it holds (negative: none).
struct GravityEstimate {
    Eigen::Vector3d direction = Eigen::Vector3d::UnitY();
    Eigen::Matrix2d information = Eigen::Matrix2d::Zero();
    double time = -1.0;

    bool estimated() const { return time >= 0.0; }
};

class Solution {
public:
    using P3ds = AlignedVector<Eigen::Vector3d>;
    using P2ds = AlignedVector<Eigen::Vector2f>;
    using Descriptors = AlignedVector<w::DescriptorFACD>;
    using ObservationFn = std::function<void(const w::Observation&)>;
    using TofKeyframes = std::map<std::int32_t, std::shared_ptr<sr::Keyframe>>;
    // (map, covisibility graph, keyframes visited, free keyframes, ToF keyframe snapshot, ids to
    // optimise) → the factors of those ids. Runs with map_mutex held and must not take it; the
    // factors may point into the snapshot's keyframes, which outlive the solve.
    using TofFactorBuilder = std::function<std::pair<TofPlaneFactors, TofDepthFactors>(
        Solution&, const PoseGraph&, const std::vector<std::uint32_t>&, const std::set<int>&, TofKeyframes&,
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
    // Per-axis variances of those estimates ((rad/s)², (m/s²)²); an entry that is not positive and
    // finite means nothing is known beyond the start-up spread.
    AlignedVector<Bias3d> gyro_bias_variances;
    AlignedVector<Bias3d> accel_bias_variances;
    GravityEstimate gravity;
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
    // The ToF frame whose keyframe waits for the mapping, and that keyframe.
    std::shared_ptr<sr::Keyframe> meshing_input;
    std::shared_ptr<sr::Keyframe> meshing_keyframe;
    std::vector<std::array<float, 256>> keyframe_signatures;
    // The frame sets of the newest keyframes, oldest first, as (pose index, frame set): the
    // reference images of their observations. Pixels are shared; not written to map files.
    std::vector<std::pair<std::uint64_t, w::Frames>> keyframe_images;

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
    // Copies everything but the header and the mutex: the map keeps its identity for the readers
    // that hold or take its mutex. The caller holds this map's mutex when others read it.
    void assign_content(const Solution& other);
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

    // ---- Statistics, consistency checks and quality -------------------------------------------
    // None of these locks map_mutex. The "reprojection test" of an observation: its camera pose
    // from the range, residual() valid and the threshold strictly above the squared pixel error.

    // Observation count of the point; std::out_of_range naming the table and index when i3d is
    // past p3ds or i3d_to_i2d is not as long as p3ds.
    std::size_t count_p3d_inliers(std::size_t i3d) const;
    // Linked observations over all ranges passing the reprojection test; a link past the points
    // is logged at DEBUG and not counted.
    std::size_t accurate_count_inliers(double threshold) const;
    // Observations of one point passing the reprojection test.
    std::size_t accurate_count_p3d_inliers(std::size_t i3d, double threshold) const;
    // Times a point is linked again within one range; each case is printed to standard output.
    int count_multiple_3d_points() const;
    // Sum of per-keyframe observation counts above 1 over the points having one: NaN when no
    // keyframe sees a point twice.
    double ratio_2d_3d() const;
    // Best descriptor similarity between observation i2d and the point's observations; −1 when
    // the point has none.
    double compare_2d_3d(int i2d, int i3d) const;
    // Each prints one line to standard output and returns false at the first fault found.
    bool check_3d_association() const;
    bool check_link() const;
    bool check_size() const;
    // Quality 0-100 in the header: covisibility (up to 75) plus 25 when the graph is connected;
    // the pose count itself for 4 keyframes or fewer.
    void set_quality();
    int get_loop_quality() const;
    // The statistics report, one DEBUG message.
    void disp_info() const;
    // Distance between the first and the last keyframe; 0 without keyframes.
    double disp_distance() const;
    // Bytes of reserved capacity of the map's containers.
    std::size_t size_in_memory() const;

    // ---- Pruning, keyframe undo and whole-map edits ----------------------------------------------
    // Indices are checked before anything changes: std::out_of_range naming the table and index,
    // the map unchanged. The new-map operations leave the source as it is and return a map with
    // its own identifier and mutex.

    // Unlinks every linked observation of the keyframe's ranges.
    void disable_keyframe(std::size_t keyframe);
    // Unlinks, in ranges [first_range, end_range), every observation failing the reprojection test.
    void disable_bad_3d_points(std::size_t first_range, std::size_t end_range, double threshold);
    // Drops the newest keyframe's ranges, observations and pose, and cuts the points to nb_p3ds.
    // The remaining point lists may still name removed observations until partial_swap restores
    // them; p3d_flags, the bias vectors and imu_bias_preintegrations are not cut. Nothing happens
    // with fewer ranges than cameras or without pose; std::invalid_argument when nb_p3ds < 0.
    Solution& remove_last_keyframe(int nb_p3ds);
    // Only the linked observations with a squared error below 4; points keep their indices.
    Solution remove_useless_2d_points() const;
    // In place: drops points with fewer than two observations and renumbers the others.
    void remove_useless_3d_points();
    Solution remove_useless_keyframe(std::set<std::size_t> keyframes) const;
    // Prints " Keep keyframes: ..." and fixes every kept keyframe.
    Solution keep_some_keyframes(std::set<std::size_t> keyframes) const;
    // The keyframes in the given order; p3d_origin maps each new point to its index here.
    Solution extract_keyframes(const std::vector<unsigned>& keyframes) const;
    // Keyframe undo: partial_copy into an empty map before an insertion; to undo it,
    // remove_last_keyframe(points before) on the live map, then saved.partial_swap(live).
    void partial_copy(Solution& other) const;
    void partial_swap(Solution& other);
    // Every keyframe fixed; the fixed counts recorded; velocities and IMU terms per pose.
    void fix();
    // Links the point to the nearest matching observation in the newest keyframe's cameras (rigs
    // of more than two cameras); a match linked to another point merges the shorter list into
    // the longer.
    void propagate(int i3d, std::vector<int> skipped_cameras);
    void transform(const fq::Transform_<double>& T);
    // Rotation about the world origin.
    void rotate(const Eigen::Matrix3d& R);
    // Every point seen twice or more, re-triangulated from its first and last observation.
    void triangule_all();
    // Observations of points seen twice or more replaced by the points' projections.
    void reproject_all();

    // ---- Local maps -----------------------------------------------------------------------------
    // An empty keyframe list means the last 10 keyframes (local2: nothing). Every keyframe and
    // range index and every link followed is checked: std::out_of_range, nothing built.

    // The points of the keyframes seen at least min(loc_min_inlier_3d, poses) times, once per camera.
    LocalBase local(std::vector<unsigned> keyframes, const Config& config) const;
    // The same once per observation, without keyframe poses and map counts.
    LocalBase local2(std::vector<unsigned> keyframes, const Config& config) const;
    // Points projecting from the body pose into each camera's image widened by a quarter on every
    // side: up to B from the camera's own observations and B from the others' (B 384 in
    // track_mode, 512 otherwise).
    LocalBase local(const fq::Transform_<double>& pose, std::vector<unsigned> keyframes,
                    std::vector<unsigned> pose_keyframes, const Config& config, bool allow_duplicates) const;
    // As the pose-based local without duplicates, 384 from the own observations and up to 512 per
    // camera in all. The outlier sets take no part in the selection.
    LocalBase local_without_outlier(const std::vector<std::set<int>>& outliers, const fq::Transform_<double>& pose,
                                    std::vector<unsigned> keyframes, std::vector<unsigned> pose_keyframes,
                                    const Config& config) const;
    // The map's inertial estimates into a local map: the gravity direction, and the bias
    // estimates of the newest keyframe when both series hold one per keyframe (zero otherwise).
    void inertial_estimates_to(LocalBase& base) const;

private:
    void register_map();
    void visit_range(const w::Range& range, bool inliers_only, double threshold, const ObservationFn& fn,
                     std::size_t min_observations) const;
};

// The range of ranges[lo..hi] (inclusive) holding i2d; hi < lo goes straight to the failure.
const w::Range& range_binary_search(const std::vector<w::Range>& ranges, std::int64_t lo, std::int64_t hi, int i2d);
// Replaces the values by their distinct values in ascending order.
void remove_doublon_and_sort(std::vector<unsigned>& values);

// bytes / 2^20.
double bytesToMegabytes(std::size_t bytes);
// Bytes of reserved capacity: capacity × element size; a set counts its elements, and a vector
// of lists adds the capacity of every list.
std::size_t size_of(const std::set<std::int32_t>& values);
std::size_t size_of(const std::vector<std::vector<std::int32_t>>& lists);
template <typename T, typename Allocator>
std::size_t size_of(const std::vector<T, Allocator>& values) {
    return values.capacity() * sizeof(T);
}
