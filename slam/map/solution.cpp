#include "slam/map/solution.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

std::set<Solution*> Solution::map_pointers;
std::int32_t Solution::map_count = 0;
std::mutex Solution::registry_mutex;

namespace {

const char* const kUnfoundI2d = "SOLUTION_I2DTOPOES_JAIPASTROUVER_LINDICE";

[[noreturn]] void fail_unfound(const std::vector<w::Range>& ranges, int i2d) {
    if (fq::log::is_enabled(fq::log::ERROR)) {
        if (ranges.empty())
            FQ_LOG(fq::log::ERROR) << " Unfound " << i2d << " in (no range)";
        else
            FQ_LOG(fq::log::ERROR) << " Unfound " << i2d << " in " << ranges.front().first << " -> "
                                   << ranges.back().end;
    }
    throw std::runtime_error(kUnfoundI2d);
}

void check_inside(bool inside, const char* what) {
    if (!inside) throw std::out_of_range(what);
}

template <typename Container>
void reserve_at_least(Container& c, std::size_t n) {
    if (c.capacity() < n) c.reserve(n);
}

// keyframe·ncam + c in 64 bits (no signed overflow for large keyframes), then reduced to the
// unsigned range index; the results are not checked against the range table.
template <typename Keyframes>
std::vector<unsigned> ranges_of_keyframes(const Keyframes& keyframes, std::size_t ncam) {
    std::vector<unsigned> out;
    const auto n = static_cast<std::int64_t>(ncam);
    out.reserve(keyframes.size() * ncam);
    for (const auto k : keyframes)
        for (std::int64_t c = 0; c < n; ++c) out.push_back(static_cast<unsigned>(std::int64_t(k) * n + c));
    return out;
}

}  // namespace

const w::Range& range_binary_search(const std::vector<w::Range>& ranges, std::int64_t lo, std::int64_t hi, int i2d) {
    // A negative i2d widened to 64 bits is larger than every bound, so it is never found.
    const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::int64_t>(i2d));
    if (lo < 0) lo = 0;
    hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(ranges.size()) - 1);
    while (lo <= hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const w::Range& r = ranges[static_cast<std::size_t>(mid)];
        if (key < r.end && key >= r.first) return r;
        if (key < r.end)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    fail_unfound(ranges, i2d);
}

void remove_doublon_and_sort(std::vector<unsigned>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

void Solution::register_map() {
    std::lock_guard<std::mutex> lock(registry_mutex);
    ++map_count;
    map_pointers.insert(this);
    if (fq::log::is_enabled(fq::log::DEV)) {
        Couleur c;
        FQ_LOG(fq::log::DEV) << c.bold() << c.red() << "Create a new map, total map count is : " << map_count
                             << c.reset();
    }
}

Solution::Solution() : map_mutex(std::make_shared<std::mutex>()) {
    cameras.cameras.reserve(4);
    register_map();
    update_version();
    nb_fixed_p3ds = 0;
    nb_fixed_poses = 0;
}

Solution::Solution(const Config& config) : Solution() {
    pre_allocate();
    assign_calibration(config);
}

Solution::Solution(const Solution& other) {
    register_map();
    *this = other;
}

Solution& Solution::operator=(const Solution& other) {
    if (this == &other) return *this;
    map_version = other.map_version;
    map_mutex = other.map_mutex;
    assign_content(other);
    return *this;
}

void Solution::assign_content(const Solution& other) {
    if (this == &other) return;
    ranges = other.ranges;
    cameras = other.cameras;
    p3ds = other.p3ds;
    poses = other.poses;
    velocities = other.velocities;
    imu_preintegrations = other.imu_preintegrations;
    imu_bias_preintegrations = other.imu_bias_preintegrations;
    gyro_bias_walk = other.gyro_bias_walk;
    accel_bias_walk = other.accel_bias_walk;
    gyro_biases = other.gyro_biases;
    accel_biases = other.accel_biases;
    gyro_bias_variances = other.gyro_bias_variances;
    accel_bias_variances = other.accel_bias_variances;
    gravity = other.gravity;
    odo_preintegrations = other.odo_preintegrations;
    p2ds = other.p2ds;
    descriptors = other.descriptors;
    i2d_to_i3d = other.i2d_to_i3d;
    i3d_to_i2d = other.i3d_to_i2d;
    unused_inlier3d_ = other.unused_inlier3d_;
    fixed_poses = other.fixed_poses;
    p3d_flags = other.p3d_flags;
    keyframe_link_counts = other.keyframe_link_counts;
    nb_fixed_p3ds = other.nb_fixed_p3ds;
    nb_fixed_poses = other.nb_fixed_poses;
    p3d_origin = other.p3d_origin;
    tof_factor_builder = other.tof_factor_builder;
    tof_optimized_callback = other.tof_optimized_callback;
    tof_camera = other.tof_camera;
    force_optimization = other.force_optimization;
    tof_keyframes = other.tof_keyframes;
    tof_pending = other.tof_pending;
    meshing_input = other.meshing_input;
    meshing_keyframe = other.meshing_keyframe;
    keyframe_signatures = other.keyframe_signatures;
    keyframe_images = other.keyframe_images;
}

Solution::~Solution() {
    // The count only grows; the set holds live maps, so no dangling address stays in it.
    std::lock_guard<std::mutex> lock(registry_mutex);
    map_pointers.erase(this);
}

void Solution::reset(const Config& config) {
    auto hooks = get_cpy_cb();
    *this = Solution();
    pre_allocate();
    assign_calibration(config);
    std::tie(tof_factor_builder, tof_optimized_callback, tof_camera) = std::move(hooks);
}

void Solution::assign_calibration(const Config& config) {
    // Without a calibration there is no rig to take: the map keeps the one it has.
    if (!config.fisheyes_calibration) return;
    cameras = convert_calibration(config.fisheyes_calibration);
}

void Solution::pre_allocate() {
    try {
        reserve_at_least(poses, 1024);
        const std::size_t P = poses.capacity();
        reserve_at_least(ranges, 2 * P);
        reserve_at_least(p3ds, 384 * P);
        const std::size_t R = ranges.capacity();
        reserve_at_least(p2ds, 384 * R);
        reserve_at_least(descriptors, 384 * R);
        reserve_at_least(i2d_to_i3d, p2ds.capacity());
        reserve_at_least(i3d_to_i2d, p3ds.capacity());
        for (auto& list : i3d_to_i2d) reserve_at_least(list, 20);
    } catch (const std::runtime_error& e) {
        FQ_LOG(fq::log::ERROR) << e.what();
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Pre-allocation of the map failed, need more RAM";
    }
}

void Solution::update_size() {
    if (p3ds.empty()) return;
    p3d_flags.resize(p3ds.size(), false);
}

void Solution::update_version() { map_version.set_version(1); }

std::tuple<Solution::TofFactorBuilder, Solution::TofOptimizedCallback, Solution::TofCamera> Solution::get_cpy_cb()
    const {
    return {tof_factor_builder, tof_optimized_callback, tof_camera};
}

std::tuple<Solution::TofFactorBuilder&, Solution::TofOptimizedCallback&, Solution::TofCamera&>
Solution::get_ref_cb() {
    return {tof_factor_builder, tof_optimized_callback, tof_camera};
}

CameraPose Solution::camera_pose(const fq::Transform_<double>& body, std::size_t camera) const {
    return camera_to_world(body, cameras.cameras[camera]);
}

CameraPose Solution::camera_pose(const w::Range& range) const {
    check_inside(range.pose < poses.size(), "Solution::camera_pose: pose index out of range");
    return camera_pose(poses[range.pose], static_cast<std::size_t>(range.camera));
}

bool Solution::has_p3d(std::size_t i2d) const { return i2d_to_i3d.at(i2d) != -1; }

const w::Range& Solution::i2d_to_range(int i2d) const {
    return range_binary_search(ranges, 0, static_cast<std::int64_t>(ranges.size()) - 1, i2d);
}

w::Range& Solution::i2d_to_range(int i2d) {
    return const_cast<w::Range&>(static_cast<const Solution&>(*this).i2d_to_range(i2d));
}

w::Range& Solution::keyframe_2_range(int keyframe, int camera) {
    return ranges[static_cast<std::size_t>(std::int64_t(keyframe) * std::int64_t(ncam()) + camera)];
}

const w::Range& Solution::keyframe_2_range(int keyframe, int camera) const {
    return ranges[static_cast<std::size_t>(std::int64_t(keyframe) * std::int64_t(ncam()) + camera)];
}

std::vector<unsigned> Solution::keyframes_to_ranges(const std::vector<unsigned>& keyframes) const {
    return ranges_of_keyframes(keyframes, ncam());
}

std::vector<unsigned> Solution::keyframes_to_ranges(const std::set<int>& keyframes) const {
    return ranges_of_keyframes(keyframes, ncam());
}

std::vector<std::vector<unsigned>> Solution::list_of_p3ds_poses() const {
    std::vector<std::vector<unsigned>> out(i3d_to_i2d.size());
    for (std::size_t j = 0; j < i3d_to_i2d.size(); ++j) {
        auto& list = out[j];
        list.reserve(i3d_to_i2d[j].size());
        for (const std::int32_t i2d : i3d_to_i2d[j]) list.push_back(static_cast<unsigned>(i2d_to_pose(i2d)));
        remove_doublon_and_sort(list);
    }
    return out;
}

std::vector<std::vector<unsigned>> Solution::list_of_poses_p3ds() const {
    std::vector<std::vector<unsigned>> out(poses.size());
    for (const w::Range& r : ranges) {
        auto& list = out.at(r.pose);
        check_inside(r.end <= i2d_to_i3d.size(), "Solution::list_of_poses_p3ds: range past the observations");
        for (std::uint64_t i = r.first; i < r.end; ++i)
            if (i2d_to_i3d[i] != -1) list.push_back(static_cast<unsigned>(i2d_to_i3d[i]));
    }
    for (auto& list : out) remove_doublon_and_sort(list);
    return out;
}

int Solution::add(const Eigen::Vector2f& p2d, const w::DescriptorFACD& d) {
    p2ds.push_back(p2d);
    descriptors.push_back(d);
    i2d_to_i3d.push_back(-1);
    return static_cast<int>(p2ds.size() - 1);
}

int Solution::add(const Eigen::Vector2f& p2d, const w::DescriptorFACD& d, int i3d) {
    const int i2d = add(p2d, d);
    add_2d_to_3d(i2d, i3d);
    return i2d;
}

int Solution::add(const Eigen::Vector3d& p3d) {
    p3ds.push_back(p3d);
    p3d_flags.resize(p3ds.size(), false);
    return static_cast<int>(p3ds.size() - 1);
}

void Solution::add_2d_to_3d(int i2d, int i3d) {
    check_inside(i2d >= 0 && std::size_t(i2d) < i2d_to_i3d.size(), "Solution::add_2d_to_3d: i2d out of range");
    check_inside(i3d >= 0 && std::size_t(i3d) < i3d_to_i2d.size(), "Solution::add_2d_to_3d: i3d out of range");
    i3d_to_i2d[i3d].push_back(i2d);
    i2d_to_i3d[i2d] = i3d;
}

void Solution::remove_2d_to_3d(int i2d, int i3d) {
    check_inside(i2d >= 0 && std::size_t(i2d) < i2d_to_i3d.size(), "Solution::remove_2d_to_3d: i2d out of range");
    check_inside(i3d >= 0 && std::size_t(i3d) < i3d_to_i2d.size(), "Solution::remove_2d_to_3d: i3d out of range");
    if (i2d_to_i3d[i2d] != i3d) {
        std::cout << " i2d  = " << i2d << std::endl;
        std::cout << " i3d1 = " << i2d_to_i3d[i2d] << std::endl;
        std::cout << " i3d2 = " << i3d << std::endl;
    }
    i2d_to_i3d[i2d] = -1;
    auto& list = i3d_to_i2d[i3d];
    list.erase(std::remove(list.begin(), list.end(), i2d), list.end());
}

void Solution::merge_p3d(int keep, int drop) {
    check_inside(keep >= 0 && std::size_t(keep) < i3d_to_i2d.size(), "Solution::merge_p3d: kept point out of range");
    check_inside(drop >= 0 && std::size_t(drop) < i3d_to_i2d.size(), "Solution::merge_p3d: dropped point out of range");
    // Each observation would find itself in keep's list and be unlinked.
    if (keep == drop) return;
    const std::vector<std::int32_t> moved = i3d_to_i2d[drop];
    auto& kept = i3d_to_i2d[keep];
    for (const std::int32_t d : moved) {
        const w::Range& r = i2d_to_range(d);
        const bool seen_there = std::any_of(kept.begin(), kept.end(), [&](std::int32_t i) {
            return i >= 0 && std::uint64_t(i) >= r.first && std::uint64_t(i) < r.end;
        });
        if (seen_there) {
            i2d_to_i3d.at(static_cast<std::size_t>(d)) = -1;
        } else {
            i2d_to_i3d.at(static_cast<std::size_t>(d)) = keep;
            kept.push_back(d);
        }
    }
    i3d_to_i2d[drop].clear();
}

void Solution::visit_range(const w::Range& range, bool inliers_only, double threshold, const ObservationFn& fn,
                           std::size_t min_observations) const {
    check_inside(range.pose < poses.size(), "Solution: range pose index out of range");
    check_inside(range.camera < cameras.size(), "Solution: range camera index out of range");
    check_inside(range.first <= range.end && range.end <= i2d_to_i3d.size() && range.end <= p2ds.size(),
                "Solution: range past the observations");
    const Camera& camera = cameras.cameras[range.camera];
    const w::PoseT& pose = poses[range.pose];
    CameraPose camera_pose;
    if (inliers_only) camera_pose = camera_to_world(pose, camera);
    for (std::uint64_t i = range.first; i < range.end; ++i) {
        const std::int32_t j = i2d_to_i3d[i];
        if (j == -1) continue;
        check_inside(j >= 0 && std::size_t(j) < p3ds.size(), "Solution: linked point out of range");
        if (inliers_only) {
            check_inside(std::size_t(j) < i3d_to_i2d.size(), "Solution: linked point without list");
            if (i3d_to_i2d[j].size() < min_observations) continue;
            const Residual res = residual(camera_pose, p3ds[j], p2ds[i]);
            if (!res.valid || !(threshold > res.squared_error)) continue;
        }
        w::Observation obs;
        obs.model = &camera.ucm;
        obs.pose = &pose;
        obs.camera = &camera;
        obs.p3d = &p3ds[j];
        obs.p2d = &p2ds[i];
        obs.camera_index = static_cast<std::int32_t>(range.camera);
        obs.pose_index = static_cast<std::int32_t>(range.pose);
        obs.i3d = j;
        fn(obs);
    }
}

void Solution::for_each_observation(ObservationFn fn) const {
    for (const w::Range& r : ranges) visit_range(r, false, 0.0, fn, 0);
}

void Solution::for_each_inlier(double threshold, ObservationFn fn, std::size_t min_observations) const {
    for (const w::Range& r : ranges) visit_range(r, true, threshold, fn, min_observations);
}

void Solution::for_each_inlier_in_id_ranges(std::vector<unsigned> range_ids, double threshold, ObservationFn fn,
                                            std::size_t min_observations) const {
    for (const unsigned id : range_ids)
        check_inside(id < ranges.size(), "Solution::for_each_inlier_in_id_ranges: range index out of range");
    for (const unsigned id : range_ids) visit_range(ranges[id], true, threshold, fn, min_observations);
}

void Solution::for_each_inlier_in_id_keyframes(const std::vector<unsigned>& keyframes, double threshold,
                                               ObservationFn fn, std::size_t min_observations) const {
    for_each_inlier_in_id_ranges(keyframes_to_ranges(keyframes), threshold, std::move(fn), min_observations);
}

void Solution::for_each_inlier_in_last_key_frames(int n, double threshold, ObservationFn fn,
                                                  std::size_t min_observations) const {
    if (ranges.empty()) return;
    const std::int64_t last = static_cast<std::int64_t>(ranges.back().pose);
    // n is taken off twice, as the callers' windows were tuned with it.
    const std::int64_t first = std::max<std::int64_t>(0, std::max<std::int64_t>(0, last - n) - n);
    for (const w::Range& r : ranges)
        if (static_cast<std::int64_t>(r.pose) >= first) visit_range(r, true, threshold, fn, min_observations);
}
