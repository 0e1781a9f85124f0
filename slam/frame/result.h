// Result and ResultLoc: the per-frame records of the SLAM loop (features, matches, pose and the
// front-end state that travels with a frame), copied deeply except for the non-owning pointers.
#pragma once

#include "slam/cameras/multi_cameras.h"
#include "slam/config/config.h"
#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/core/imu_data.h"
#include "slam/core/range.h"
#include "slam/core/transform.h"
#include "slam/features/detect_output.h"
#include "slam/frame/local_base.h"
#include "slam/frame/more3d_points_result.h"
#include "slam/frame/timing_table.h"
#include "slam/frame/tracks.h"
#include "slam/impl/profiling/stopwatch.h"
#include "slam/preintegration/blocks.h"
#include "slam/preintegration/preintegrated_imu.h"
#include "slam/preintegration/preintegrated_imu_bias.h"
#include "slam/preintegration/preintegrated_odo.h"

#include <Eigen/Core>
#include <boost/circular_buffer.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace w {
struct PlanarSurface;
struct HPlan;
using PixelPair = std::pair<Eigen::Vector2f, Eigen::Vector2f>;
using PixelPairs = std::vector<PixelPair, Eigen::aligned_allocator<PixelPair>>;
using Points3dv = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using Points2dv = std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>>;
}  // namespace w

// confidence's clamp on its own: n − 20 within [0, 100]; NaN gives 0.
double inliers_to_confidence_(double n);

// Features, matches and pose of one frame set. tic and toc time nothing here.
class Result {
public:
    Result() = default;
    Result(const Result&) = default;
    Result& operator=(const Result&) = default;
    virtual ~Result();

    virtual void tic(const std::string& name);
    virtual void toc(const std::string& name);

    // The pose narrowed to float; the time is dropped.
    fq::Transform_<float> transform() const { return pose.transform<float>(); }
    // Where detectors append this result's features.
    DetectOutput containers() { return DetectOutput{&p2ds, &descriptors, &ranges}; }

    // Merges other's features, and the matches attached to them, into result: afterwards each
    // camera's features are ordered by row (the exact row, NaN last: the order the window
    // matchers need), then by column truncated to an int (ties keep result's order, then
    // other's), with one feature range and one match range per camera of result's feature
    // ranges. result's matches attach through their i2ds, other's by position (match k belongs
    // to feature k). Features of cameras beyond result's feature range count are dropped; a
    // result without feature ranges ends with no features and no matches. Throws
    // std::out_of_range, both results unchanged, when a range leaves its lists or an i2d names no
    // feature.
    static void concat(Result& result, const Result& other);

    std::uint64_t link_seq = 1;
    std::uint64_t link_handle = 0;  // mixed mode: the device result's handle, carried as is
    w::Frames frames;
    w::Points2f p2ds;  // detected features of all cameras
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;  // per camera, over p2ds
    w::Points3f matched_p3ds;
    std::vector<std::uint32_t> i3ds;  // map indices of the inlier points
    std::vector<std::uint32_t> i2ds;
    std::vector<w::Range> inlier_ranges;  // per camera
    fq::MultiCameras_<float> cameras;
    w::PoseT pose;           // body pose of the frame
    w::PoseT previous_pose;  // pose of the previous frame
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();       // linear, world frame
    Eigen::Vector3d last_velocity = Eigen::Vector3d::Zero();  // smoothed velocity of the bias update
    PreIntegratedIMU pre_int;
    std::int32_t reloc_mode = 0;  // as LocalBase::reloc_mode; 10 on a frame that followed a jump
    std::array<std::uint64_t, 2> map_id{};  // the local map the frame was localised against
    std::int32_t nb_matches = 0;
    float p3d_error_floor = 0.0f;
};

// The localisation result of one frame set and the front-end state carried from frame to frame.
// Copies are deep except opaque, plane_point_ids, planes, ground_plane and timings, which point at
// objects owned elsewhere and are copied as pointers: every copy times its steps in one table.
class ResultLoc : public Result {
public:
    // Called by the session's per-frame handler with this result before the pose is delivered;
    // empty by default. Copies of the result carry it.
    std::function<void(const ResultLoc&)> completion;

    static constexpr std::size_t kFramesHistory = 3;
    static constexpr std::size_t kImuHistory = 2500;

    ResultLoc();
    ResultLoc(const ResultLoc&) = default;
    ResultLoc& operator=(const ResultLoc&) = default;
    ~ResultLoc() override;

    // Without a timing table these do nothing.
    void tic(const std::string& name) override;
    void tic(const std::string& name, double t);  // t feeds the step's smoothed period
    void toc(const std::string& name) override;
    // Last lap of the step in seconds; -1 without a timing table.
    double dt(const std::string& name);

    // Quality tests against min = the Config's min_inlier_to_be_localized, extra = the inliers of
    // the extra stereo points: nb_inliers + extra ≥ min; nb_inliers ≥ min; nb_inliers ≥ 2·min.
    bool localized(const Config& config) const;
    bool is_localized_on_map(const Config& config) const;
    bool is_well_localized_on_map(const Config& config) const;
    // (nb_inliers > min ? nb_inliers + extra : 0) − 20, clamped to [0, 100].
    double confidence(const Config& config) const;

    // The same test as localized under the names the mapping uses.
    bool is_localized(const Config& config) const { return localized(config); }
    bool is_well_localized(const Config& config) const { return localized(config); }
    // nb_inliers ≥ min_inlier_to_be_re_localized.
    bool is_relocalized(const Config& config) const;
    // Features over all feature ranges, and all feature pixels.
    std::uint64_t total_detection() const;
    std::uint64_t nb_observation() const { return p2ds.size(); }
    // nb_inliers / total_detection: +∞ with inliers and no feature, NaN with neither.
    double ratio(const Config& config) const;
    // With tracking_mode: confidence > 65; without: ratio above the "ratio" key. Both also need
    // localized.
    bool enough_inliers(const Config& config) const;
    // False only when localized with a ratio above 1.75 times the "ratio" key.
    bool update_keyframes_is_required(const Config& config) const;
    // Against a reference map whose point indices are those below reference: no_reference tells
    // that no inlier is from it (the answer is then false). Otherwise true when localized and
    // either the ratio is below 1.25 times the "ratio" key or the inliers beyond the reference are
    // at least twice those inside.
    bool update_keyframes_is_required(const Config& config, std::uint64_t reference, bool& no_reference) const;
    // (inliers whose i3d is below reference, all inliers).
    std::pair<std::int32_t, std::int32_t> count_i3d_from_reference(std::uint64_t reference) const;
    // Fewer than 20 % and fewer than 35 of the inliers are from the reference map; false without
    // inliers.
    bool is_lost_from_reference(std::uint64_t reference) const;
    // Seconds since the last localised pose.
    double lost_since() const { return pose.time - lost_reference_pose.time; }
    bool lost_since_less_than(double d) const { return d > lost_since(); }
    bool lost_since_more_than(double d) const { return d < lost_since(); }
    // The feature pixels of one camera's feature range; std::out_of_range for a camera beyond
    // the ranges or a range beyond the pixels.
    w::Points2f::const_iterator begin(std::size_t camera) const;
    w::Points2f::const_iterator end(std::size_t camera) const;

    void set_frames(const w::Frames& frames_) { frames = frames_; }
    // The pose's rotation and translation at the given time; pose_set. Nothing else changes.
    ResultLoc& set_prediction(const w::PoseT& p, double time);
    // A default result with pose_set clear; with a pose, that pose (at the given time) and
    // pose_set.
    void reset();
    void reset(const w::PoseT& p);
    void reset(const w::PoseT& p, double time);
    // reset, keeping what survives from frame to frame: pose and velocity, the inertial, lost and
    // map state, the timing table, the hooks, reloc_mode, previous_pose, last_velocity and the
    // histories. Features, matches, counts, the configuration copy, tracks and more_result go.
    void reset_all_except_pose();

    // The coloured status line: red when not localized, green with enough_inliers, else yellow.
    std::string str_state(const Config& config) const;
    std::ostream& disp(const Config& config, std::ostream& os) const;
    // Logs str_state at DEV level when that level is enabled.
    void disp(const Config& config) const;

    // With tracking_mode, once per reset: makes tracks of the current features (initial case) or,
    // when features_deferred is set, detects new corners away from the features and the alive
    // tracks and makes tracks of them. Returns the number of new tracks or detections; 0 without
    // tracking_mode or when already run.
    std::int32_t detect_new_features();

    w::PixelPairs point_pairs;  // optical-flow pairs
    std::vector<w::Range> point_pair_ranges;
    Config config;  // the configuration in force for the frame
    std::uint8_t features_deferred = 0;  // detection left to detect_new_features
    std::uint8_t new_features_detected = 0;
    Tracks tracks;
    std::uint32_t link_id = 0;  // mixed mode: the device result's exchange code
    boost::circular_buffer<w::Frames> frames_buffer{kFramesHistory};
    w::PoseT prior_pose;           // starting point handed to localisation
    w::PoseT lost_reference_pose;  // reference of lost_since
    Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();
    boost::circular_buffer<ImuData> imu_buffer{kImuHistory};
    std::int32_t lost_count = 0;
    std::uint8_t device_static = 0;  // the IMU shows no motion
    double last_motion_time = 0.0;   // time of the last IMU sample that was not static
    std::uint8_t device_still = 0;   // the low-speed test passed
    More3dPointsResult more_result;
    std::vector<std::set<std::int32_t>> index_sets;
    std::uint32_t reference_size = 0;  // i3ds below it belong to the reference map
    std::uint16_t loc_status = 1;      // status of the last detect-and-localise call
    w::Descriptors new_descriptors;
    w::Points3f new_p3ds;
    std::vector<fqMat> images;
    std::int32_t local_map_size = 0;
    std::int32_t more_local_map_size = 0;
    std::int32_t keyframe_count = 0;
    std::vector<bool> feature_available;  // one per detected feature
    std::uint64_t nb_inliers = 0;
    std::uint8_t pose_set = 0;

    PreIntegratedIMU pre_int_imu;
    PreIntegratedOdo pre_int_odo;
    void* opaque = nullptr;  // not owned
    Bias3d gyro_bias;
    Bias3d accel_bias;
    PreIntegratedIMUnBias pre_int_bias;

    std::vector<std::set<std::uint64_t>>* plane_point_ids = nullptr;  // not owned
    std::vector<w::PlanarSurface>* planes = nullptr;                   // not owned
    std::uint8_t planes_flag = 0;

    ConstraintObjects objects;

    w::HPlan* ground_plane = nullptr;  // the loop's ground plane, not owned
    std::uint8_t map_initialized = 0;
    std::uint8_t map_flag = 0;
    std::uint64_t first_keyframe_p3d_count = 0;  // map points when the first keyframe was made

    ImuData imu_last;
    ImuData imu_prev;

    double gyro_norm = 0.0;  // above 10: motion too fast
    std::uint8_t map_jumped = 0;
    std::uint8_t jump_or_disjoint = 0;
    std::uint8_t pose_jumped = 0;
    std::int32_t jump_count = 0;
    // On the frame that jumped onto a map corrected by loop closure: the local map's
    // world_correction, which already moved the pose; the inertial layer moves its state by it.
    // Empty on every other frame.
    std::optional<fq::Transform_<double>> world_correction;
    double inlier_detection_ratio = 0.0;

    w::Points3dv aux_p3ds_a;
    w::Points2dv aux_p2ds;
    w::Points3dv aux_p3ds_b;

    // The session's map-update mutex, reached by the front end and the mapping side.
    std::function<void()> lock_map_update;
    std::function<void()> unlock_map_update;
    std::function<bool()> try_lock_map_update;

    // Per camera: pairs of the first and second matching passes, and a third list sized to the rig.
    std::vector<w::PixelPairs> matches_1;
    std::vector<w::PixelPairs> matches_2;
    std::vector<w::PixelPairs> matches_3;

    std::array<std::int16_t, 2> first_pass_matches{};   // first two cameras
    std::array<std::int16_t, 2> second_pass_matches{};  // first two cameras
    std::int16_t local_map_p3d_count = 0;
    std::int16_t local_map_pose_count = 0;
    std::uint32_t local_map_p2d_count = 0;
    std::int32_t map_index = 0;
    std::uint32_t map_stat = 0;

    std::vector<std::uint32_t> local_keyframes;
    w::Poses local_keyframe_poses;

    std::map<std::string, TicToc> timing;  // owned, copied deeply
    TimingTable* timings = nullptr;        // shared by every copy; must outlive them
};
