#include "slam/loopclosure/map_merging.h"

#include "slam/config/config.h"
#include "slam/frame/result.h"
#include "slam/geometry/frames.h"
#include "slam/geometry/rotation_angle.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/loop_closure_localization.h"
#include "slam/loopclosure/descriptors_index_manager.h"
#include "slam/loopclosure/keyframe_map_matching.h"
#include "slam/loopclosure/map_merging_solvers.h"
#include "slam/map/patches_index.h"
#include "slam/map/pose_graph.h"
#include "slam/optimization/bundle_adjustment.h"

#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

template <int Robust>
bool ErrorRT<Robust>::operator()(const fq::Transform_<double>& T, Eigen::Matrix<double, 6, 1>& r) const {
    r.head<3>() = T.R * other.t + T.t - reference.t;
    r.tail<3>() = w::rotation_to_angle((T.R * other.R).transpose() * reference.R);
    return true;
}

template struct ErrorRT<0>;
template struct ErrorRT<1>;

namespace {

constexpr double kCloseDistance = 2.0;  // map units
constexpr double kCloseAngle = 2.5;     // √2 × rotation angle, radians
constexpr std::size_t kMinMerged = 100;

template <class Solver, class F>
fq::Transform_<double> estimate(const std::vector<PosePair>& pairs) {
    fq::Transform_<double> T;
    Solver solver(-1.0, 20, 0.9999, 1e-16);
    for (const auto& [reference, other] : pairs) solver.add(F(other, reference), &T);
    solver.solve(map_merging::Ldlt(), lma::default_callbacks_for_solver());
    return T;
}

Config merge_config(const Solution& reference) {
    Config config;
    if (reference.ncam() > 0 && reference.cameras.cameras[0].ucm.model_d()) {
        config.width = static_cast<int>(reference.cameras.cameras[0].ucm.model_d()->width());
        config.height = static_cast<int>(reference.cameras.cameras[0].ucm.model_d()->height());
    }
    config.set_default_vslam_config(1.0, 1.0);
    return config;
}

bool close_in_rotation(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    const double c = ((a * b.transpose()).trace() - 1.0) / 2.0;
    if (c > 1.0) return true;
    if (c < -1.0) return false;
    return std::sqrt(2.0) * std::abs(std::acos(c)) < kCloseAngle;
}

// Pose pairs from the reference keyframes relocalised in other through its vocabulary index.
void search_pairs(const Solution& reference, const Solution& other, const Config& config,
                  std::vector<PosePair>& pairs) {
    const PoseGraph graph(other);
    fq::descriptors::DescriptorsIndexManager index(false);
    index.reset(other);
    const std::size_t c = reference.ncam();
    for (std::size_t i = 0; i < reference.poses.size() && c > 0; ++i) {
        const w::Range& first = reference.ranges.at(i * c);
        const w::Range& last = reference.ranges.at((i + 1) * c - 1);
        if (first.first > last.end || last.end > reference.descriptors.size())
            throw std::out_of_range("Keyframe " + std::to_string(i) + " ranges leave the map's descriptors.");
        const auto descriptors = fq::descriptors::descriptor_values(reference.descriptors.data() + first.first,
                                                                    reference.descriptors.data() + last.end);
        const auto nearest = index.find_nearest_keyframes(descriptors, 3);
        if (nearest.empty()) continue;
        std::vector<std::uint32_t> keyframes;
        for (const auto& [k, distance] : nearest) keyframes.push_back(std::uint32_t(k));
        for (const auto& cluster : cluster_key_frame(keyframes, graph)) {
            const LocalBase local = other.local2(std::vector<unsigned>(cluster.begin(), cluster.end()), config);
            ResultLoc result;
            result_load(result, reference, i * c, (i + 1) * c);
            fast_result_localization(result, local, config, false);
            if (result.nb_inliers > REQUIRED_LOC) pairs.emplace_back(reference.poses[i], result.pose);
        }
    }
}

// Appends other's keyframes, points and links to reference; other's indices shift by the counts
// before the append.
void append_map(Solution& reference, const Solution& other) {
    const std::uint64_t n_pose = reference.poses.size(), n_3d = reference.p3ds.size(), n_2d = reference.p2ds.size();
    reference.poses.insert(reference.poses.end(), other.poses.begin(), other.poses.end());
    for (const w::Range& r : other.ranges) reference.ranges.emplace_back(r.pose + n_pose, r.camera, r.first + n_2d, r.end + n_2d);
    reference.p3ds.insert(reference.p3ds.end(), other.p3ds.begin(), other.p3ds.end());
    reference.p2ds.insert(reference.p2ds.end(), other.p2ds.begin(), other.p2ds.end());
    reference.descriptors.insert(reference.descriptors.end(), other.descriptors.begin(), other.descriptors.end());
    reference.i2d_to_i3d.resize(reference.p2ds.size(), -1);
    reference.i3d_to_i2d.resize(reference.p3ds.size());
    for (std::size_t j = 0; j < other.i2d_to_i3d.size() && n_2d + j < reference.i2d_to_i3d.size(); ++j)
        reference.i2d_to_i3d[n_2d + j] = other.i2d_to_i3d[j] == -1 ? -1 : other.i2d_to_i3d[j] + std::int32_t(n_3d);
    for (std::size_t k = 0; k < other.i3d_to_i2d.size() && n_3d + k < reference.i3d_to_i2d.size(); ++k)
        for (const std::int32_t i2d : other.i3d_to_i2d[k]) reference.i3d_to_i2d[n_3d + k].push_back(i2d + std::int32_t(n_2d));
}

void resize_inertial(Solution& map) {
    const std::size_t n = map.poses.size();
    map.velocities.resize(n);
    map.imu_preintegrations.resize(n);
    map.imu_bias_preintegrations.resize(n);
    map.gyro_bias_walk.resize(n);
    map.accel_bias_walk.resize(n);
    map.gyro_biases.resize(n);
    map.accel_biases.resize(n);
    map.gyro_bias_variances.resize(n);
    map.accel_bias_variances.resize(n);
    map.odo_preintegrations.resize(n);
}

}  // namespace

fq::Transform_<double> estimate_transform(const std::vector<PosePair>& pairs) {
    return estimate<map_merging::PlainSolver, ErrorRT<0>>(pairs);
}

fq::Transform_<double> robust_estimate_transform(const std::vector<PosePair>& pairs) {
    return estimate<map_merging::RobustSolver, ErrorRT<1>>(pairs);
}

Solution merge_maps(std::vector<Solution>& maps, ResultLoc& other_result, ResultLoc& reference_result, bool search,
                    std::vector<fq::Transform_<double>>& transforms) {
    FQ_LOG(fq::log::DEBUG) << " Merge maps " << maps.size();
    const Solution empty;
    if (maps.empty()) return empty;
    const double start = w::now();
    Solution& reference = maps[0];
    const Config config = merge_config(reference);
    const bool both_valid = other_result.pose.time > 0 && reference_result.pose.time > 0;

    for (std::size_t m = 1; m < maps.size(); ++m) {
        std::vector<PosePair> pairs;
        if (search) search_pairs(reference, maps[m], config, pairs);
        if (pairs.empty() && !both_valid) {
            FQ_LOG(fq::log::WARNING) << "No contraintes ";
            return empty;
        }
        if (both_valid) pairs.emplace_back(reference_result.pose, other_result.pose);
        const fq::Transform_<double> T = pairs.size() > 5 ? robust_estimate_transform(pairs) : estimate_transform(pairs);
        maps[m].transform(T);
        transforms.push_back(T);
    }

    std::size_t merged = 0, total = 0;
    for (std::size_t m = 1; m < maps.size(); ++m) {
        const Solution& other = maps[m];
        const PoseGraph graph(other);
        std::vector<std::pair<int, int>> matches;
        for (std::size_t ia = 0; ia < reference.poses.size(); ++ia)
            for (std::size_t ib = 0; ib < other.poses.size(); ++ib) {
                const w::PoseT& a = reference.poses[ia];
                const w::PoseT& b = other.poses[ib];
                if (!close_in_rotation(a.R, b.R) || distance3D(a, b) >= kCloseDistance) continue;
                const std::vector<std::uint32_t> neighbours = graph.best_neighbours(ib, 3);
                const auto found = localize_kf_and_get_2D_3D_match(
                    reference, int(ia), other, std::vector<unsigned>(neighbours.begin(), neighbours.end()), config);
                matches.insert(matches.end(), found.begin(), found.end());
            }
        const std::size_t n_3d = reference.p3ds.size();
        append_map(reference, other);
        for (const auto& [u, v] : matches) {
            ++total;
            if (v < 0 || std::size_t(v) >= other.p3ds.size())
                throw std::out_of_range("merge_maps: matched point " + std::to_string(v) + " not in the map");
            if (!reference.has_p3d(std::size_t(u))) continue;
            reference.merge_p3d(reference.i2d_to_i3d[std::size_t(u)], std::int32_t(n_3d) + v);
            ++merged;
        }
    }
    FQ_LOG(fq::log::DEBUG) << " NB 3D MERGED : " << merged << " / " << total;
    if (merged < kMinMerged) {
        FQ_LOG(fq::log::WARNING) << " Not enough 3D points in common " << merged << " / " << total;
        return empty;
    }
    reference.fixed_poses.insert(0);
    optimise_all(reference, config);
    resize_inertial(reference);
    FQ_LOG(fq::log::DEBUG) << " time to merge maps : " << w::now() - start;
    return reference;
}

void quick_map_merge(Solution& map, PoseGraph& graph, const std::vector<std::vector<std::uint32_t>>& clusters,
                     const Config& config) {
    if (clusters.size() <= 1) return;
    std::vector<unsigned> A(clusters[0].begin(), clusters[0].end()), B(clusters[1].begin(), clusters[1].end());
    if (A.empty() || B.empty()) {
        FQ_LOG(fq::log::ERROR) << "empty cluster";
        return;
    }
    if (map.poses.at(A.back()).time > map.poses.at(B.back()).time) std::swap(A, B);
    std::cout << " Merge " << A << " which is older with " << B << std::endl;
    const double start = w::now();
    std::map<std::int32_t, std::set<std::int32_t>> fusion;
    for (const unsigned k : B) {
        w::PoseT pose = map.poses.at(k);
        const LocalBase local = map.local(pose, A, A, config, false);
        const MiniBase set = match_with_keyframe(map, k, local, pose, config);
        const PoseInliers inliers =
            raw_compute_pose(set, pose, config.nb_lm_iteration_compute_pose, 4.0 * config.COMPUTE_POSE_THRESHOLD, 5.0);
        const std::size_t n = inliers.p3ds.size() > config.min_inlier_to_be_re_localized ? inliers.p3ds.size() : 0;
        std::cout << "[" << k << "," << A << "] NB INLIERS " << n << std::endl;
        if (n <= 50) continue;
        for (std::size_t j = 0; j < inliers.i2ds.size() && j < inliers.i3ds.size(); ++j) {
            const std::uint32_t u = inliers.i2ds[j];
            const auto v = std::int32_t(inliers.i3ds[j]);
            const std::int32_t linked = map.has_p3d(u) ? map.i2d_to_i3d[u] : -1;
            std::cout << u << " " << v << " " << linked << std::endl;
            if (linked >= 0) fusion[v].insert(linked);
        }
    }
    if (fusion.empty()) return;
    auto shared_table = [&] {
        for (const unsigned a : A)
            for (const unsigned b : B)
                std::cout << "[" << a << "," << b << "] : " << graph.nb_shared(std::int32_t(a), std::int32_t(b))
                          << std::endl;
    };
    shared_table();
    std::cout << " === MERGE " << std::endl;
    for (const auto& [v, points] : fusion) {
        std::cout << v << " ->[ " << std::set<int>(points.begin(), points.end()) << "]" << std::endl;
        if (points.size() == 1) map.merge_p3d(v, *points.begin());
    }
    graph.reset();
    graph.update(map);
    shared_table();
    Config adjusted = config;
    adjusted.INCREMENTAL_THRESHOLD *= 4.0;
    optimise_all(map, adjusted);
    std::cout << " COMPUTATION TIME " << w::now() - start << std::endl;
}

float zenity_float(double) { return -1.0f; }
